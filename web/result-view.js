// The result panel: Result.txt's download link, its heat maps, why they
// differ, and its table. Its state is page.result.
import { setFrames, stopAnimation } from './animation.js';
import { showPicked } from './pick.js';
import { makePicture } from './picture.js';
import { parseResult } from './result-file.js';
import { whyTheyDiffer } from './why.js';

// Nothing shown yet; `picked` is the cell [ix, iy] the maps mark, `layout` where their panels are.
export const noResult = () => ({ bytes: null, downloadUrl: null, panels: null, texts: null, picked: null, layout: null });

// A replayed run gives the same file again: keep the picture and the animation as they are.
export function sameBytes(a, b) {
  return b !== null && a.length === b.length && a.every((byte, i) => byte === b[i]);
}

function fillTable(table, texts) {
  const side = texts.length;
  const head = document.createElement('tr');
  const corner = document.createElement('th');
  corner.scope = 'col';
  corner.textContent = 'y \\ x';
  head.append(corner);
  for (let ix = 0; ix < side; ++ix) {
    const th = document.createElement('th');
    th.scope = 'col';
    th.textContent = `x ${ix}`;
    head.append(th);
  }
  table.tHead.replaceChildren(head);
  const rows = [];
  for (let iy = side - 1; iy >= 0; --iy) {
    const tr = document.createElement('tr');
    const th = document.createElement('th');
    th.scope = 'row';
    th.textContent = `y ${iy}`;
    tr.append(th);
    for (let ix = 0; ix < side; ++ix) {
      const td = document.createElement('td');
      td.textContent = texts[ix][iy];
      tr.append(td);
    }
    rows.push(tr);
  }
  table.tBodies[0].replaceChildren(...rows);
}

// The title's lines, each a block whose phrases wrap as wholes.
function fillTitle(element, lines) {
  element.replaceChildren(...lines.map((phrases) => {
    const line = document.createElement('span');
    line.className = 'title-line';
    phrases.forEach((text, i) => {
      const phrase = document.createElement('span');
      phrase.className = 'phrase';
      phrase.textContent = text;
      if (i > 0) line.append(' ');
      line.append(phrase);
    });
    return line;
  }));
}

// The first snapshot as a grid, when it is the initial state.
function firstFrame(snapshots) {
  if (snapshots.steps.length === 0 || snapshots.steps[0] !== 0) return null;
  const { side, real } = snapshots;
  return Array.from({ length: side }, (_, ix) => Array.from({ length: side }, (_, iy) => real[ix * side + iy]));
}

// Result.txt and the snapshots of the run that wrote it, which tell its grid
// and level: a run writes the file only after it has taken its parameters.
export function showResult(page, bytes, snapshots) {
  const { ui, result } = page;
  if (result.downloadUrl) URL.revokeObjectURL(result.downloadUrl);
  result.bytes = bytes;
  result.downloadUrl = URL.createObjectURL(new Blob([bytes], { type: 'text/plain' }));
  ui.download.href = result.downloadUrl;
  ui.download.textContent = `Download Result.txt (${bytes.length} bytes)`;
  ui.download.dataset.bytes = String(bytes.length);
  ui.download.hidden = false;

  const parsed = parseResult(bytes, snapshots.side);
  // The level the program itself read, for the exact eigenstate.
  const picture = makePicture(parsed.values, snapshots.level);
  fillTitle(ui.mapTitle, picture.title);
  result.panels = picture.panels;
  result.texts = parsed.texts;
  result.picked = null;
  ui.why.textContent = whyTheyDiffer(picture, snapshots.level, firstFrame(snapshots));
  ui.why.dataset.largest = picture.largest ? String(picture.largest.value) : '';
  ui.maps.setAttribute('aria-label', `Heat maps: ${picture.panels.map((p) => `${p.name}: ${p.range}`).join('; ')}. The values are in the table below.`);
  fillTable(ui.table, parsed.texts);
  ui.mapsPanel.hidden = false;
  ui.mapsPanel.dataset.records = String(parsed.records);
  showPicked(page);

  setFrames(page, snapshots, picture.fileScale);
}

export function clearResult(page) {
  page.ui.mapsPanel.hidden = true;
  page.ui.download.hidden = true;
  stopAnimation(page);
  page.result.bytes = null;
}

// The heat maps again, for the room the panel has now.
export function redrawResult(page) {
  showPicked(page);
}
