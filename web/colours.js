// The colour of a value on wavebox-plot's diverging scale.

// The scale's stops at positions -1..1, linear in RGB between them, and the
// grey NaN keeps: the build writes them from plot/palette.txt.
import { NAN_COLOUR, PALETTE } from './palette.js';

function paletteColour(position) {
  if (!(position > -1)) position = -1;
  if (position > 1) position = 1;
  for (let i = 1; i < PALETTE.length; ++i) {
    const [lowAt, low] = PALETTE[i - 1];
    const [highAt, high] = PALETTE[i];
    if (position <= highAt) {
      const f = (position - lowAt) / (highAt - lowAt);
      return low.map((from, k) => Math.round(from + (high[k] - from) * f));
    }
  }
  return PALETTE[PALETTE.length - 1][1];
}

// The CSS colour of `value` on a scale whose ends are -scale and scale.
export function cellColour(value, scale) {
  const rgb = Number.isNaN(value) ? NAN_COLOUR : paletteColour(value / scale);
  return `rgb(${rgb[0]},${rgb[1]},${rgb[2]})`;
}
