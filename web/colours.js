// The colour of a value on wavebox-plot's diverging scale.

// The scale of wavebox-plot (plot/palette.h): positions -1..1, linear in RGB
// between the stops; NaN keeps a grey of its own.
const PALETTE = [
  [-1.0, [5, 48, 97]],
  [-0.5, [67, 147, 195]],
  [0.0, [247, 247, 247]],
  [0.5, [214, 96, 77]],
  [1.0, [103, 0, 31]],
];
const NAN_COLOUR = [140, 140, 140];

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
