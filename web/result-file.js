// Result.txt's records read into a grid of values and a grid of their texts.
import { makeGrid } from './grid.js';

// Records: ix in columns 1-12, iy in 13-24, the value in 25-39; `side` is
// the grid's.
export function parseResult(bytes, side) {
  const text = new TextDecoder('latin1').decode(bytes);
  const values = makeGrid(side, () => NaN);
  const texts = makeGrid(side, () => '');
  let records = 0;
  for (const line of text.split('\r\n')) {
    if (line.length < 39) continue;
    const ix = Number(line.slice(0, 12));
    const iy = Number(line.slice(12, 24));
    if (!(ix >= 0 && ix < side && iy >= 0 && iy < side)) continue;
    const field = line.slice(24, 39).trim();
    values[ix][iy] = /nan/i.test(field) ? NaN : /inf/i.test(field) ? (field.startsWith('-') ? -Infinity : Infinity) : Number(field);
    texts[ix][iy] = field;
    ++records;
  }
  return { values, texts, records };
}
