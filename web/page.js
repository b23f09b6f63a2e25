// The page's side of wavebox in the browser: the dialogue with the program in
// its worker, and the result drawn as wavebox-plot --level draws it.

const GRID = 11;
const STEPS = 90000;

// The diverging scale of wavebox-plot (plot/palette.h): positions -1..1,
// linear in RGB between the stops; NaN keeps a grey of its own.
const PALETTE = [
  [-1.0, [5, 48, 97]],
  [-0.5, [67, 147, 195]],
  [0.0, [247, 247, 247]],
  [0.5, [214, 96, 77]],
  [1.0, [103, 0, 31]],
];
const NAN_COLOUR = [140, 140, 140];

function paletteColour(position) {
  if (!(position > -1)) position = -1;
  if (position > 1) position = 1;
  for (let i = 1; i < PALETTE.length; ++i) {
    const [lowAt, low] = PALETTE[i - 1];
    const [highAt, high] = PALETTE[i];
    if (position <= highAt) {
      const f = (position - lowAt) / (highAt - lowAt);
      return low.map((from, k) => Math.round(from + (high[k] - from) * f));
    }
  }
  return PALETTE[PALETTE.length - 1][1];
}

function cellColour(value, scale) {
  const rgb = Number.isNaN(value) ? NAN_COLOUR : paletteColour(value / scale);
  return `rgb(${rgb[0]},${rgb[1]},${rgb[2]})`;
}

// C's %.<digits>g, as wavebox-plot writes its numbers.
function formatNumber(value, digits) {
  if (Number.isNaN(value)) return 'NaN';
  if (!Number.isFinite(value)) return value > 0 ? 'Infinity' : '-Infinity';
  if (value === 0) return Object.is(value, -0) ? '-0' : '0';
  const [mantissa, exp] = value.toExponential(digits - 1).split('e');
  const exponent = Number(exp);
  const trim = (text) => (text.includes('.') ? text.replace(/\.?0+$/, '') : text);
  if (exponent < -4 || exponent >= digits) {
    const sign = exponent < 0 ? '-' : '+';
    return `${trim(mantissa)}e${sign}${String(Math.abs(exponent)).padStart(2, '0')}`;
  }
  return trim(value.toFixed(Math.max(0, digits - 1 - exponent)));
}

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

function makeGrid(cell) {
  return Array.from({ length: GRID }, (_, ix) => Array.from({ length: GRID }, (_, iy) => cell(ix, iy)));
}

const exactEigenstate = (level) => makeGrid((ix, iy) => gridSine(level, ix) * gridSine(level, iy));

// Result.txt's records: ix in columns 1-12, iy in 13-24, the value in 25-39.
function parseResult(bytes) {
  const text = new TextDecoder('latin1').decode(bytes);
  const values = makeGrid(() => NaN);
  const texts = makeGrid(() => '');
  let records = 0;
  for (const line of text.split('\r\n')) {
    if (line.length < 39) continue;
    const ix = Number(line.slice(0, 12));
    const iy = Number(line.slice(12, 24));
    if (!(ix >= 0 && ix < GRID && iy >= 0 && iy < GRID)) continue;
    const field = line.slice(24, 39).trim();
    values[ix][iy] = /nan/i.test(field) ? NaN : /inf/i.test(field) ? (field.startsWith('-') ? -Infinity : Infinity) : Number(field);
    texts[ix][iy] = field;
    ++records;
  }
  return { values, texts, records };
}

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

// The titles and panels of wavebox-plot's picture (plot/picture.cpp); a panel
// title is split into its name and its range to fit a narrower panel.
function makePicture(file, level) {
  const fileExtent = extentOf(file);
  if (level === null) {
    return {
      title: ['Result.txt', `real part after one period: ${rangeText(fileExtent, 7)}`],
      panels: [{ name: 'file', range: rangeText(fileExtent, 7), values: file, scale: scaleFor(fileExtent.largestFinite) }],
      fileScale: scaleFor(fileExtent.largestFinite),
    };
  }
  const exact = exactEigenstate(level);
  let largest = -1;
  let at = [0, 0];
  const difference = makeGrid((ix, iy) => {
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
  let drift = `level ${level}: largest |file − exact| = `;
  drift += largest < 0 ? 'none, every difference is NaN' : `${formatNumber(largest, 4)} at x ${at[0]}, y ${at[1]}`;
  if (largest >= 0 && differenceExtent.nanCells > 0) drift += ` (${differenceExtent.nanCells} NaN left out)`;
  return {
    title: ['Result.txt', drift],
    panels: [
      { name: 'file', range: rangeText(fileExtent, 7), values: file, scale: shared },
      { name: `exact ${levelText(level)}`, range: rangeText(exactExtent, 7), values: exact, scale: shared },
      { name: 'file − exact', range: rangeText(differenceExtent, 4), values: difference, scale: scaleFor(differenceExtent.largestFinite) },
    ],
    fileScale: shared,
  };
}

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
PANEL.plot = GRID * PANEL.cell;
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
  const { left, top, cell, plot, barGap, barWidth } = PANEL;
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
  for (let ix = 0; ix < GRID; ++ix) {
    for (let iy = 0; iy < GRID; ++iy) {
      const v = panel.values[ix][iy];
      if (Number.isNaN(v)) continue;
      ctx.fillStyle = cellColour(v, panel.scale);
      ctx.fillRect(x0 + ix * cell, top + (GRID - 1 - iy) * cell, cell + 0.5, cell + 0.5);
    }
  }
  ctx.strokeStyle = '#9aa0aa';
  ctx.lineWidth = 1;
  ctx.strokeRect(x0 + 0.5, top + 0.5, plot - 1, plot - 1);

  ctx.fillStyle = INK;
  ctx.font = FONT;
  ctx.textBaseline = 'top';
  for (let k = 0; k < GRID; k += 2) {
    ctx.fillText(String(k), x0 + (k + 0.5) * cell, top + plot + 5);
  }
  ctx.textAlign = 'right';
  ctx.textBaseline = 'middle';
  for (let k = 0; k < GRID; k += 2) {
    ctx.fillText(String(k), x0 - 6, top + (GRID - k - 0.5) * cell);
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
function drawPanels(canvas, panels) {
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

// --- The page ---------------------------------------------------------------

const $ = (id) => document.getElementById(id);
const ui = {
  console: $('console'), transcript: $('transcript'), form: $('entry-form'), entry: $('entry'),
  exit: $('exit'), busy: $('busy'), announce: $('announce'), timing: $('timing'),
  ctrlC: $('ctrl-c'), ctrlD: $('ctrl-d'), newRun: $('new-run'),
  mapsPanel: $('maps-panel'), mapTitle: $('map-title'), maps: $('maps'), download: $('download'),
  table: $('values'), animationPanel: $('animation-panel'), animation: $('animation'),
  play: $('play'), step: $('step'), stepOut: $('step-out'),
};

const session = { input: '', endOfInput: false, running: false, waiting: false, shown: '', sentAt: 0 };
let downloadUrl = null;
let resultBytes = null;
let worker = null;
let shownPanels = null;

const lineText = (text) => text.replace(/\r*\n/g, '\n');

function setState(state) {
  document.body.dataset.state = state;
  const busy = state === 'running' || state === 'loading';
  ui.busy.hidden = !busy;
  ui.console.setAttribute('aria-busy', String(busy));
  const canType = state === 'waiting';
  ui.form.hidden = state === 'ended' || state === 'failed';
  ui.entry.disabled = !canType && state !== 'running';
  ui.entry.readOnly = !canType;
  ui.ctrlC.disabled = !canType;
  ui.ctrlD.disabled = !canType;
}

function post(event = null) {
  session.running = true;
  session.sentAt = performance.now();
  setState('running');
  worker.postMessage({ type: 'run', input: session.input, endOfInput: session.endOfInput, event });
}

function renderTranscript(consoleParts) {
  const fragment = document.createDocumentFragment();
  let whole = '';
  for (const part of consoleParts) {
    let text = lineText(part.text);
    if (part.stream === 'in' && !text.endsWith('\n')) text += '\n';
    // A diagnostic's own line stands out from the traceback under it.
    const pieces = part.stream === 'err' ? text.split(/(?<=\n)/) : [text];
    for (const piece of pieces) {
      const span = document.createElement('span');
      span.className = `stream-${part.stream}`;
      if (part.stream === 'err' && /^\S+: (severe|error)/.test(piece)) span.classList.add('diagnostic');
      span.textContent = piece;
      fragment.append(span);
    }
    whole += text;
  }
  ui.transcript.replaceChildren(fragment);
  const first = ui.transcript.querySelector('.diagnostic');
  ui.transcript.scrollTop = first ? first.offsetTop - ui.transcript.offsetTop - 40 : ui.transcript.scrollHeight;
  return whole;
}

// A replayed run gives the same file again: keep the picture and the animation as they are.
function sameBytes(a, b) {
  return b !== null && a.length === b.length && a.every((byte, i) => byte === b[i]);
}

function hex32(code) {
  return `0x${(code >>> 0).toString(16).toUpperCase().padStart(8, '0')}`;
}

function showResult(bytes, snapshots) {
  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  resultBytes = bytes;
  downloadUrl = URL.createObjectURL(new Blob([bytes], { type: 'text/plain' }));
  ui.download.href = downloadUrl;
  ui.download.textContent = `Download Result.txt (${bytes.length} bytes)`;
  ui.download.dataset.bytes = String(bytes.length);

  const parsed = parseResult(bytes);
  // The level the program itself read, for the exact eigenstate.
  const picture = makePicture(parsed.values, snapshots ? snapshots.level : null);
  ui.mapTitle.replaceChildren(...picture.title.flatMap((line, i) => (i ? [document.createElement('br'), line] : [line])));
  drawPanels(ui.maps, picture.panels);
  shownPanels = picture.panels;
  ui.maps.setAttribute('aria-label', `Heat maps: ${picture.panels.map((p) => `${p.name}: ${p.range}`).join('; ')}. The values are in the table below.`);
  fillTable(parsed.texts);
  ui.mapsPanel.hidden = false;
  ui.mapsPanel.dataset.records = String(parsed.records);

  animation.setFrames(snapshots, picture.fileScale);
}

function fillTable(texts) {
  const head = document.createElement('tr');
  const corner = document.createElement('th');
  corner.scope = 'col';
  corner.textContent = 'y \\ x';
  head.append(corner);
  for (let ix = 0; ix < GRID; ++ix) {
    const th = document.createElement('th');
    th.scope = 'col';
    th.textContent = `x ${ix}`;
    head.append(th);
  }
  ui.table.tHead.replaceChildren(head);
  const rows = [];
  for (let iy = GRID - 1; iy >= 0; --iy) {
    const tr = document.createElement('tr');
    const th = document.createElement('th');
    th.scope = 'row';
    th.textContent = `y ${iy}`;
    tr.append(th);
    for (let ix = 0; ix < GRID; ++ix) {
      const td = document.createElement('td');
      td.textContent = texts[ix][iy];
      tr.append(td);
    }
    rows.push(tr);
  }
  ui.table.tBodies[0].replaceChildren(...rows);
}

function clearResult() {
  ui.mapsPanel.hidden = true;
  animation.stop();
  resultBytes = null;
}

function onAnswer(answer) {
  const pageMs = performance.now() - session.sentAt;
  session.running = false;
  const whole = renderTranscript(answer.console);
  const fresh = whole.startsWith(session.shown) ? whole.slice(session.shown.length) : whole;
  session.shown = whole;
  session.waiting = answer.waiting;

  if (answer.result && !sameBytes(answer.result, resultBytes)) showResult(answer.result, answer.snapshots);
  if (answer.snapshots) {
    ui.timing.textContent = `Run in the worker: ${answer.elapsedMs.toFixed(1)} ms (${pageMs.toFixed(1)} ms as the page saw it).`;
    ui.timing.dataset.workerMs = String(answer.elapsedMs);
    ui.timing.dataset.pageMs = String(pageMs);
  }

  let said = fresh.trim();
  if (answer.waiting) {
    ui.exit.hidden = true;
    ui.newRun.hidden = true;
    setState('waiting');
    ui.entry.focus();
  } else {
    const ending = answer.trap
      ? `The program crashed: ${answer.trap}`
      : `The program ended: exit status ${answer.status}, code ${hex32(answer.code)}${answer.status === 0 ? ' (success)' : ''}`;
    ui.exit.textContent = ending;
    ui.exit.className = `exit ${answer.status === 0 && !answer.trap ? 'ok' : 'bad'}`;
    ui.exit.dataset.status = answer.status === null ? '' : String(answer.status);
    ui.exit.hidden = false;
    ui.newRun.hidden = false;
    setState('ended');
    ui.newRun.focus();
    said += `\n${ending}`;
  }
  ui.announce.textContent = said;
}

function failed(message) {
  session.running = false;
  ui.exit.textContent = `wavebox could not be started: ${message}`;
  ui.exit.className = 'exit bad';
  ui.exit.hidden = false;
  ui.announce.textContent = ui.exit.textContent;
  setState('failed');
}

function newRun() {
  session.input = '';
  session.endOfInput = false;
  session.shown = '';
  ui.entry.value = '';
  ui.exit.hidden = true;
  ui.newRun.hidden = true;
  clearResult();
  post();
}

function submitEntry(end) {
  if (session.running || !session.waiting) return;
  const text = ui.entry.value;
  if (!end || text !== '') session.input += `${text}\n`;
  if (end) session.endOfInput = true;
  ui.entry.value = '';
  post();
}

function interrupt() {
  if (session.running || !session.waiting) return;
  post(0);
}

// --- The animation of one period --------------------------------------------

const animation = (() => {
  let frames = null;
  let steps = null;
  let scale = 1;
  let playing = false;
  let timer = 0;
  let last = 0;
  const frameMs = 40;

  function frameGrid(f) {
    const base = f * GRID * GRID;
    return makeGrid((ix, iy) => frames[base + ix * GRID + iy]);
  }

  function show(f) {
    const step = steps[f];
    drawPanels(ui.animation, [{ name: `real part at step ${step}`, range: `${formatNumber((step / STEPS) * 100, 3)} % of the period`, values: frameGrid(f), scale }]);
    ui.step.value = String(f);
    ui.stepOut.textContent = `step ${step} of ${STEPS}`;
    ui.step.setAttribute('aria-valuetext', `step ${step} of ${STEPS}`);
  }

  function tick(now) {
    if (!playing) return;
    if (now - last >= frameMs) {
      last = now;
      const next = (Number(ui.step.value) + 1) % steps.length;
      show(next);
    }
    timer = requestAnimationFrame(tick);
  }

  function setPlaying(on) {
    playing = on && frames !== null;
    ui.play.textContent = playing ? 'Pause' : 'Play';
    ui.play.setAttribute('aria-pressed', String(playing));
    cancelAnimationFrame(timer);
    if (playing) timer = requestAnimationFrame(tick);
  }

  ui.play.addEventListener('click', () => setPlaying(!playing));
  ui.step.addEventListener('input', () => {
    setPlaying(false);
    show(Number(ui.step.value));
  });

  return {
    setFrames(snapshots, fileScale) {
      if (!snapshots || snapshots.steps.length === 0) {
        frames = null;
        ui.animationPanel.classList.remove('has-frames');
        return;
      }
      frames = snapshots.real;
      steps = snapshots.steps;
      scale = fileScale;
      ui.step.max = String(steps.length - 1);
      ui.animationPanel.classList.add('has-frames');
      setPlaying(false);
      show(steps.length - 1);
    },
    stop() {
      setPlaying(false);
      frames = null;
      ui.animationPanel.classList.remove('has-frames');
    },
  };
})();

// --- Wiring -----------------------------------------------------------------

ui.form.addEventListener('submit', (event) => {
  event.preventDefault();
  submitEntry(false);
});
ui.entry.addEventListener('keydown', (event) => {
  if (!event.ctrlKey || event.altKey || event.metaKey) return;
  const key = event.key.toLowerCase();
  if (key === 'd') {
    event.preventDefault();
    submitEntry(true);
  } else if (key === 'c' && ui.entry.selectionStart === ui.entry.selectionEnd) {
    event.preventDefault();
    interrupt();
  }
});
ui.ctrlC.addEventListener('click', () => {
  interrupt();
});
ui.ctrlD.addEventListener('click', () => submitEntry(true));
ui.newRun.addEventListener('click', newRun);

new ResizeObserver(() => {
  if (shownPanels && !ui.mapsPanel.hidden) drawPanels(ui.maps, shownPanels);
}).observe(ui.mapsPanel);

function start() {
  try {
    worker = new Worker('worker.js', { type: 'module' });
  } catch (error) {
    failed(String(error.message || error));
    return;
  }
  worker.addEventListener('message', (event) => {
    const message = event.data;
    if (message.type === 'done') onAnswer(message);
    else if (message.type === 'error') failed(message.message);
  });
  worker.addEventListener('error', (event) => {
    event.preventDefault();
    failed(event.message || 'the worker could not be loaded');
  });
  post();
}

start();
