// The titles and panels of wavebox-plot --level's picture (plot/picture.cpp)
// for a result: the file, the exact eigenstate and their difference.
import { exactEigenstate } from './eigenstate.js';
import { formatNumber } from './format.js';
import { makeGrid } from './grid.js';

function extentOf(grid) {
  const e = { min: 0, max: 0, largestFinite: 0, any: false, nanCells: 0 };
  for (const column of grid) {
    for (const v of column) {
      if (Number.isNaN(v)) {
        ++e.nanCells;
        continue;
      }
      if (Number.isFinite(v)) e.largestFinite = Math.max(e.largestFinite, Math.abs(v));
      if (!e.any || v < e.min) e.min = v;
      if (!e.any || v > e.max) e.max = v;
      e.any = true;
    }
  }
  return e;
}

function rangeText(e, digits) {
  let text = e.any ? `${formatNumber(e.min, digits)} to ${formatNumber(e.max, digits)}` : 'no values';
  if (e.nanCells > 0) text += `, ${e.nanCells} NaN ${e.nanCells === 1 ? 'cell' : 'cells'} (grey)`;
  return text;
}

const scaleFor = (largest) => (largest > 0 ? largest : 1);

function levelText(level) {
  const n = level === 1 ? '' : level === -1 ? '-' : String(level);
  return `sin(${n}πx)·sin(${n}πy)`;
}

// The file beside the exact eigenstate of `level` and their difference; a
// panel title is split into its name and its range to fit a narrower panel.
export function makePicture(file, level) {
  const fileExtent = extentOf(file);
  const exact = exactEigenstate(level, file.length);
  let largest = -1;
  let at = [0, 0];
  const difference = makeGrid(file.length, (ix, iy) => {
    const d = file[ix][iy] - exact[ix][iy];
    if (Math.abs(d) > largest) {
      largest = Math.abs(d);
      at = [ix, iy];
    }
    return d;
  });
  const exactExtent = extentOf(exact);
  const differenceExtent = extentOf(difference);
  const shared = scaleFor(Math.max(fileExtent.largestFinite, exactExtent.largestFinite));
  // The drift line in phrases, each of which should wrap as a whole.
  const drift = [`level ${level}:`];
  if (largest < 0) {
    drift.push('largest |file − exact| =', 'none, every difference is NaN');
  } else {
    drift.push(`largest |file − exact| = ${formatNumber(largest, 4)}`, `at x ${at[0]}, y ${at[1]}`);
    if (differenceExtent.nanCells > 0) drift.push(`(${differenceExtent.nanCells} NaN left out)`);
  }
  return {
    title: [['Result.txt'], drift],
    panels: [
      { name: 'file', range: rangeText(fileExtent, 7), values: file, scale: shared, barLabel: 'Re ψ' },
      { name: `exact ${levelText(level)}`, range: rangeText(exactExtent, 7), values: exact, scale: shared, barLabel: 'Re ψ' },
      { name: 'file − exact', range: rangeText(differenceExtent, 4), values: difference, scale: scaleFor(differenceExtent.largestFinite), barLabel: 'Δ Re ψ' },
    ],
    fileScale: shared,
    largest: largest < 0 ? null : { value: largest, at },
    nanCells: differenceExtent.nanCells,
  };
}
