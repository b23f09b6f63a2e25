// Panels drawn on a canvas: the cells of a grid in colour, their axes and
// the colour bar with its ticks.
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
  return list;
}

// One panel's geometry in CSS pixels: the cells, their axes and the bar.
const PANEL = { width: 380, height: 354, left: 40, top: 48, cell: 24, barGap: 12, barWidth: 14 };
const INK = '#26282e';
const FONT = '12px system-ui, -apple-system, "Segoe UI", Roboto, sans-serif';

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

function fitText(ctx, text, x, y, maxWidth, weight = '') {
  let size = 13;
  do {
    ctx.font = `${weight} ${size}px system-ui, -apple-system, "Segoe UI", Roboto, sans-serif`;
  } while (ctx.measureText(text).width > maxWidth && --size > 8);
  ctx.fillText(text, x, y, maxWidth);
}

function drawPanel(ctx, origin, panel) {
  const { left, top, cell, barGap, barWidth } = PANEL;
  const side = panel.values.length;
  const plot = side * cell;
  const x0 = origin + left;
  ctx.fillStyle = INK;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'alphabetic';
  fitText(ctx, panel.name, x0 + plot / 2, 18, PANEL.width - 20, '600');
  ctx.fillStyle = '#5b606b';
  fitText(ctx, panel.range, x0 + plot / 2, 36, PANEL.width - 20);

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
  ctx.fillText('x index', x0 + plot / 2, top + plot + 22);
  ctx.save();
  ctx.translate(origin + 14, top + plot / 2);
  ctx.rotate(-Math.PI / 2);
  ctx.fillText('y index', 0, -6);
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
  for (const t of ticks(panel.scale)) {
    const y = top + ((panel.scale - t) / (2 * panel.scale)) * plot;
    ctx.fillRect(bx + barWidth, Math.round(y) - 0.5, 4, 1);
    ctx.fillText(formatNumber(t, 3), bx + barWidth + 6, y);
  }
}

// Side by side where there is room, else one under another.
export function drawPanels(canvas, panels) {
  const room = canvas.parentElement.clientWidth;
  const across = room > 0 && room < 720 ? 1 : panels.length;
  const down = Math.ceil(panels.length / across);
  const ctx = prepareCanvas(canvas, PANEL.width * across, PANEL.height * down);
  panels.forEach((panel, i) => {
    ctx.save();
    ctx.translate(0, Math.floor(i / across) * PANEL.height);
    drawPanel(ctx, (i % across) * PANEL.width, panel);
    ctx.restore();
  });
  if (panels.length > 1) canvas.style.maxWidth = across === 1 ? `${PANEL.width}px` : '';
}
