// The page's side of wavebox in the browser: the page's one state, the
// controls wired to the console, the result and the animation, and the
// program's worker started.
import { redrawFrame, setPlaying, showSliderStep, stillAnimation } from './animation.js';
import { failed, freshSession, interrupt, newRun, onAnswer, pasteText, post, submitEntry, warmedUp } from './console.js';
import { keepForOffline } from './offline.js';
import { wirePicking } from './pick.js';
import { noResult, redrawResult } from './result-view.js';

const $ = (id) => document.getElementById(id);
const ui = {
  console: $('console'), transcript: $('transcript'), form: $('entry-form'), entry: $('entry'),
  exit: $('exit'), busy: $('busy'), announce: $('announce'), timing: $('timing'),
  ctrlC: $('ctrl-c'), ctrlD: $('ctrl-d'), newRun: $('new-run'),
  mapsPanel: $('maps-panel'), mapTitle: $('map-title'), maps: $('maps'), download: $('download'),
  table: $('values'), animationPanel: $('animation-panel'), animation: $('animation'),
  play: $('play'), step: $('step'), stepOut: $('step-out'), driftOut: $('drift-out'),
  cellOut: $('cell-out'), why: $('why'),
};

// Everything the page's modules change, handed to each of them.
const page = { ui, worker: null, session: freshSession(), result: noResult(), animation: stillAnimation() };

ui.play.addEventListener('click', () => setPlaying(page, !page.animation.playing));
ui.step.addEventListener('input', () => showSliderStep(page));
ui.form.addEventListener('submit', (event) => {
  event.preventDefault();
  submitEntry(page, false);
});
ui.entry.addEventListener('keydown', (event) => {
  if (!event.ctrlKey || event.altKey || event.metaKey) return;
  const key = event.key.toLowerCase();
  if (key === 'd') {
    event.preventDefault();
    submitEntry(page, true);
  } else if (key === 'c' && ui.entry.selectionStart === ui.entry.selectionEnd) {
    event.preventDefault();
    interrupt(page);
  }
});
ui.entry.addEventListener('paste', (event) => {
  if (pasteText(page, event.clipboardData?.getData('text/plain') ?? '')) event.preventDefault();
});
ui.ctrlC.addEventListener('click', () => {
  interrupt(page);
});
ui.ctrlD.addEventListener('click', () => submitEntry(page, true));
ui.newRun.addEventListener('click', () => newRun(page));

new ResizeObserver(() => redrawResult(page)).observe(ui.mapsPanel);
new ResizeObserver(() => redrawFrame(page)).observe(ui.animationPanel);
wirePicking(page);

function start() {
  try {
    page.worker = new Worker('worker.js', { type: 'module' });
  } catch (error) {
    failed(page, String(error.message || error));
    return;
  }
  page.worker.addEventListener('message', (event) => {
    const message = event.data;
    if (message.type === 'done') onAnswer(page, message);
    else if (message.type === 'warm') warmedUp(page);
    else if (message.type === 'error') failed(page, message.message);
  });
  page.worker.addEventListener('error', (event) => {
    event.preventDefault();
    failed(page, event.message || 'the worker could not be loaded');
  });
  post(page);
}

start();
keepForOffline();
