// The grid of Result.txt, side x side points as the program's run has it: a
// value per cell, indexed [ix][iy].

export function makeGrid(side, cell) {
  return Array.from({ length: side }, (_, ix) => Array.from({ length: side }, (_, iy) => cell(ix, iy)));
}
