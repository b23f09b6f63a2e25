// The exact eigenstate sin(level·πx)·sin(level·πy) on the grid, as
// wavebox-plot computes it.
import { makeGrid } from './grid.js';

// sin(level·π·k/10) with level·k reduced modulo 20 first, so that any 32-bit
// level gives the grid's exact zeros and equal values (plot/picture.cpp).
function gridSine(level, k) {
  const tenths = ((((level % 20) + 20) % 20) * k) % 20;
  const inHalf = tenths % 10;
  const folded = inHalf <= 5 ? inHalf : 10 - inHalf;
  if (folded === 0) return 0;
  const magnitude = Math.sin((Math.PI * folded) / 10);
  return tenths < 10 ? magnitude : -magnitude;
}

export const exactEigenstate = (level) => makeGrid((ix, iy) => gridSine(level, ix) * gridSine(level, iy));
