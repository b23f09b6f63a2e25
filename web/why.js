// The sentences beside the heat maps on why the file and the exact
// eigenstate differ, with the largest difference this run shows.
import { formatNumber } from './format.js';

const withMinus = (text) => text.replaceAll('-', '\u2212');

// The largest |first frame − exact| over the cells that are numbers, or 0.
function startOffset(first, exact) {
  let largest = 0;
  exact.forEach((column, ix) => column.forEach((v, iy) => {
    const d = Math.abs(first[ix][iy] - v);
    if (d > largest) largest = d;
  }));
  return largest;
}

// picture: makePicture's; level: the run's; first: the grid of the first
// snapshot (the initial state), or null.
export function whyTheyDiffer(picture, level, first) {
  const { largest, nanCells } = picture;
  if (nanCells > 0 && level === 0) {
    return 'At level 0 the wave number k is 0, so the period 2π/k² and with it every time step is infinite: '
      + 'each interior value becomes NaN (grey), and only the boundary keeps its zeros, where file and exact agree.';
  }
  let text = 'Why file and exact differ: forward Euler multiplies every mode of this equation by a factor a little '
    + 'larger than 1 at each step, so the state grows a little every step and the growth adds up; and the grid’s '
    + 'eigenstate turns a little slower than the exact one, so after one period its phase falls short of a full turn.';
  if (largest === null) return `${text} Every difference is NaN in this run.`;
  text += ` In this run the largest |file − exact| is ${withMinus(formatNumber(largest.value, 3))}, at x ${largest.at[0]}, y ${largest.at[1]}`;
  text += nanCells > 0 ? ` (${nanCells} NaN cells left out).` : '.';
  const offset = first ? startOffset(first, picture.panels[1].values) : 0;
  if (offset > 0 && offset >= largest.value / 2) {
    text += ` Here the start is already off by up to ${withMinus(formatNumber(offset, 3))}: the program computes `
      + 'sin(nπx) from π and coordinates in single precision, and the larger |n|, the larger that error.';
  } else {
    text += ' Under the animation, the difference at the frame shown swells twice in the period, more the second '
      + 'time, as the lag grows.';
  }
  return text;
}
