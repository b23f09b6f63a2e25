// The grid of Result.txt: its size and a value per cell, indexed [ix][iy].

export const GRID = 11;

export function makeGrid(cell) {
  return Array.from({ length: GRID }, (_, ix) => Array.from({ length: GRID }, (_, iy) => cell(ix, iy)));
}
