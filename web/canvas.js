// Panels drawn on a canvas: the cells of a grid in colour, their axes and
// the colour bar with its ticks and label, and the cell picked by the pointer
// or the keyboard.
import { cellColour } from './colours.js';
import { formatNumber } from './format.js';

// Colour-bar ticks at a 1, 2 or 5 step, as gnuplot picks them.
function ticks(scale) {
  const raw = (2 * scale) / 5;
  const power = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= raw * 0.999);
  const count = Math.floor((scale * (1 + 1e-9)) / step);
  const list = [];
  for (let k = -count; k <= count; ++k) list.push(k * step);
  return { list, step };
}

// A minus sign, not a hyphen: beside a tick mark a hyphen reads as a second one.
const withMinus = (text) => text.replaceAll('-', '\u2212');
const superscript = (n) => String(n).replace('-', '⁻').replace(/\d/g, (d) => '⁰¹²³⁴⁵⁶⁷⁸⁹'[d]);

// The ticks' texts, and the power of ten they are given in when plain
// decimals would not fit beside the bar (0 for none).
function tickTexts(scale) {
  const { list, step } = ticks(scale);
  const largest = Math.max(...list.map(Math.abs));
  const power = step < 0.01 || step >= 1000 ? Math.floor(Math.log10(largest)) : 0;
  return { list, power, texts: list.map((t) => withMinus(formatNumber(t / 10 ** power, 3))) };
}

// One panel's geometry in CSS pixels: the cells, their axes and the bar.
const PANEL = { width: 380, height: 354, left: 40, top: 48, cell: 24, barGap: 12, barWidth: 14 };
const INK = '#26282e';
const FAMILY = 'system-ui, -apple-system, "Segoe UI", Roboto, sans-serif';
// Text is drawn at least this large in CSS pixels, however small the canvas is shown.
const SMALLEST_TEXT = 12;

function prepareCanvas(canvas, width, height) {
  const ratio = Math.max(1, window.devicePixelRatio || 1);
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  canvas.style.aspectRatio = `${width} / ${height}`;
  const ctx = canvas.getContext('2d');
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, height);
  return ctx;
}

// `grow` scales text in canvas pixels up to SMALLEST_TEXT CSS pixels.
function fitText(ctx, text, x, y, maxWidth, grow, weight = '') {
  let size = 13 * grow;
  do {
    ctx.font = `${weight} ${size}px ${FAMILY}`;
  } while (ctx.measureText(text).width > maxWidth && --size > 8);
  ctx.fillText(text, x, y, maxWidth);
}

function drawPanel(ctx, origin, panel, grow, picked) {
  const { left, top, cell, barGap, barWidth } = PANEL;
  const FONT = `${SMALLEST_TEXT * grow}px ${FAMILY}`;
  const side = panel.values.length;
  const plot = side * cell;
  const x0 = origin + left;
  ctx.fillStyle = INK;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'alphabetic';
  fitText(ctx, panel.name, x0 + plot / 2, 18, PANEL.width - 20, grow, '600');
  ctx.fillStyle = '#5b606b';
  fitText(ctx, panel.range, x0 + plot / 2, 36, PANEL.width - 20, grow);

  // NaN cells show the grey behind them, as in gnuplot's picture.
  ctx.fillStyle = cellColour(NaN, 1);
  ctx.fillRect(x0, top, plot, plot);
  for (let ix = 0; ix < side; ++ix) {
    for (let iy = 0; iy < side; ++iy) {
      const v = panel.values[ix][iy];
      if (Number.isNaN(v)) continue;
      ctx.fillStyle = cellColour(v, panel.scale);
      ctx.fillRect(x0 + ix * cell, top + (side - 1 - iy) * cell, cell + 0.5, cell + 0.5);
    }
  }
  ctx.strokeStyle = '#9aa0aa';
  ctx.lineWidth = 1;
  ctx.strokeRect(x0 + 0.5, top + 0.5, plot - 1, plot - 1);
  if (picked) {
    const [px, py] = picked;
    const cx = x0 + px * cell;
    const cy = top + (side - 1 - py) * cell;
    ctx.lineWidth = 2;
    ctx.strokeStyle = '#ffffff';
    ctx.strokeRect(cx + 2, cy + 2, cell - 4, cell - 4);
    ctx.strokeStyle = INK;
    ctx.strokeRect(cx, cy, cell, cell);
    ctx.lineWidth = 1;
  }

  ctx.fillStyle = INK;
  ctx.font = FONT;
  ctx.textBaseline = 'top';
  for (let k = 0; k < side; k += 2) {
    ctx.fillText(String(k), x0 + (k + 0.5) * cell, top + plot + 5);
  }
  ctx.textAlign = 'right';
  ctx.textBaseline = 'middle';
  for (let k = 0; k < side; k += 2) {
    ctx.fillText(String(k), x0 - 6, top + (side - k - 0.5) * cell);
  }
  ctx.textAlign = 'center';
  ctx.textBaseline = 'top';
  ctx.fillStyle = '#5b606b';
  ctx.fillText('x index', x0 + plot / 2, top + plot + 5 + 17 * grow);
  ctx.save();
  ctx.translate(origin + 2, top + plot / 2);
  ctx.rotate(-Math.PI / 2);
  ctx.fillText('y index', 0, 0);
  ctx.restore();

  const bx = x0 + plot + barGap;
  for (let row = 0; row < plot; ++row) {
    ctx.fillStyle = cellColour(panel.scale * (1 - (2 * (row + 0.5)) / plot), panel.scale);
    ctx.fillRect(bx, top + row, barWidth, 1.5);
  }
  ctx.strokeStyle = '#9aa0aa';
  ctx.strokeRect(bx + 0.5, top + 0.5, barWidth - 1, plot - 1);
  ctx.fillStyle = INK;
  ctx.textAlign = 'left';
  ctx.textBaseline = 'middle';
  ctx.font = FONT;
  const labelX = bx + barWidth + 7;
  const { list, power, texts } = tickTexts(panel.scale);
  list.forEach((t, i) => {
    const y = top + ((panel.scale - t) / (2 * panel.scale)) * plot;
    ctx.fillRect(bx + barWidth, Math.round(y) - 0.5, 4, 1);
    ctx.fillText(texts[i], labelX, y, origin + PANEL.width - labelX - 1);
  });

  // What the bar measures, under it, with the power of ten its ticks are in.
  ctx.fillStyle = '#5b606b';
  ctx.textBaseline = 'top';
  const room = origin + PANEL.width - bx - 1;
  ctx.fillText(panel.barLabel ?? 'Re ψ', bx, top + plot + 5, room);
  if (power !== 0) ctx.fillText(`×10${superscript(power)}`, bx, top + plot + 5 + 17 * grow, room);
}

// Side by side where there is room, else one under another; `picked` is
// the cell [ix, iy] to mark in every panel, or null. Returns where the
// panels are, for cellAt.
export function drawPanels(canvas, panels, picked = null) {
  const room = canvas.parentElement.clientWidth;
  const across = room > 0 && room < 720 ? 1 : panels.length;
  const down = Math.ceil(panels.length / across);
  if (panels.length > 1) canvas.style.maxWidth = across === 1 ? `${PANEL.width}px` : '';
  const width = PANEL.width * across;
  const ctx = prepareCanvas(canvas, width, PANEL.height * down);
  const shown = canvas.clientWidth;
  const grow = shown > 0 ? Math.max(1, width / shown) : 1;
  panels.forEach((panel, i) => {
    ctx.save();
    ctx.translate(0, Math.floor(i / across) * PANEL.height);
    drawPanel(ctx, (i % across) * PANEL.width, panel, grow, picked);
    ctx.restore();
  });
  return { across, width, side: panels[0].values.length };
}

// The cell [ix, iy] under a point given in CSS pixels from the canvas's
// corner, or null off the cells.
export function cellAt(canvas, layout, x, y) {
  const scale = layout.width / canvas.clientWidth;
  const px = x * scale;
  const py = y * scale;
  const origin = Math.floor(px / PANEL.width) * PANEL.width;
  const top = Math.floor(py / PANEL.height) * PANEL.height + PANEL.top;
  const ix = Math.floor((px - origin - PANEL.left) / PANEL.cell);
  const row = Math.floor((py - top) / PANEL.cell);
  const { side } = layout;
  if (ix < 0 || ix >= side || row < 0 || row >= side || px >= layout.width) return null;
  return [ix, side - 1 - row];
}
