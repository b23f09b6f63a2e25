// The exact eigenstate sin(level·πx)·sin(level·πy) on the grid, as
// wavebox-plot computes it.
import { makeGrid } from './grid.js';

// sin(level·π·k/n) for the n intervals of the grid, with level·k reduced
// modulo 2n first, so that any 32-bit level gives the grid's exact zeros and
// equal values (plot/picture.cpp).
function gridSine(level, k, n) {
  const period = 2 * n;  // in steps of π/n
  const parts = ((((level % period) + period) % period) * k) % period;
  const inHalf = parts % n;
  const folded = 2 * inHalf <= n ? inHalf : n - inHalf;
  if (folded === 0) return 0;
  const magnitude = Math.sin((Math.PI * folded) / n);
  return parts < n ? magnitude : -magnitude;
}

export function exactEigenstate(level, side) {
  const n = side - 1;
  return makeGrid(side, (ix, iy) => gridSine(level, ix, n) * gridSine(level, iy, n));
}
