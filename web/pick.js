// The cell of the heat maps under the pointer, or moved to with the arrow
// keys while the maps have the focus: marked in every panel, and its
// indices, coordinates and values told under the maps.
import { cellAt, drawPanels } from './canvas.js';
import { formatNumber } from './format.js';

const withMinus = (text) => text.replaceAll('-', '\u2212');
const HINT = 'Point at a cell, or focus the maps and use the arrow keys, to read its values.';

function tell(page) {
  const { ui, result } = page;
  const { picked, panels, texts } = result;
  if (!picked) {
    ui.cellOut.textContent = HINT;
    return;
  }
  const [ix, iy] = picked;
  const n = panels[0].values.length - 1;
  const [, exact, difference] = panels.map((p) => p.values[ix][iy]);
  ui.cellOut.textContent = `x ${ix}, y ${iy} (x = ${formatNumber(ix / n, 3)}, y = ${formatNumber(iy / n, 3)}): `
    + `file ${texts[ix][iy] || 'none'}, exact ${withMinus(formatNumber(exact, 7))}, `
    + `file − exact ${withMinus(formatNumber(difference, 4))}`;
  ui.cellOut.dataset.cell = `${ix},${iy}`;
}

// The maps drawn again with the cell marked, and the cell told.
export function showPicked(page) {
  const { ui, result } = page;
  if (!result.panels || ui.mapsPanel.hidden) return;
  result.layout = drawPanels(ui.maps, result.panels, result.picked);
  tell(page);
}

function pick(page, cell) {
  const now = page.result.picked;
  if (cell?.[0] === now?.[0] && cell?.[1] === now?.[1]) return;
  page.result.picked = cell;
  showPicked(page);
}

const moves = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] };

export function wirePicking(page) {
  const { maps } = page.ui;
  const pointAt = (event) => {
    if (!page.result.layout) return;
    const box = maps.getBoundingClientRect();
    const cell = cellAt(maps, page.result.layout, event.clientX - box.left, event.clientY - box.top);
    if (cell || document.activeElement !== maps) pick(page, cell);
  };
  maps.addEventListener('pointermove', pointAt);
  maps.addEventListener('pointerdown', pointAt);
  maps.addEventListener('pointerleave', () => {
    if (document.activeElement !== maps) pick(page, null);
  });
  maps.addEventListener('focus', () => {
    const side = page.result.panels?.[0].values.length ?? 0;
    const middle = Math.floor(side / 2);
    if (side > 0 && !page.result.picked) pick(page, [middle, middle]);
  });
  maps.addEventListener('blur', () => pick(page, null));
  maps.addEventListener('keydown', (event) => {
    const move = moves[event.key];
    const { picked, panels } = page.result;
    if (!move || !picked || event.altKey || event.ctrlKey || event.metaKey) return;
    event.preventDefault();
    const last = panels[0].values.length - 1;
    pick(page, [Math.min(last, Math.max(0, picked[0] + move[0])), Math.min(last, Math.max(0, picked[1] + move[1]))]);
  });
}
