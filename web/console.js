// The console's dialogue with the program in its worker: the typed input
// so far, what each run showed, and the states loading, running, waiting,
// ended and failed. Its state is page.session.
import { hex32 } from './format.js';
import { clearResult, sameBytes, showResult } from './result-view.js';
import { canSuspend } from './suspending.js';

// Nothing typed, no run yet; `queued` holds what was typed ahead and not
// yet sent: pasted lines, entries and chords given while a run was busy,
// each as { text, end } or { event }.
export const freshSession = () => ({ input: '', endOfInput: false, running: false, waiting: false, shown: '', sentAt: 0, queued: [] });

const lineText = (text) => text.replace(/\r*\n/g, '\n');

export function setState(ui, state) {
  document.body.dataset.state = state;
  const busy = state === 'running' || state === 'loading';
  ui.busy.hidden = !busy;
  ui.console.setAttribute('aria-busy', String(busy));
  const canType = state === 'waiting';
  ui.form.hidden = state === 'ended' || state === 'failed';
  // While a run is busy the field takes keys, as a terminal takes type-ahead.
  ui.entry.disabled = !canType && state !== 'running';
  ui.entry.readOnly = !canType && state !== 'running';
  ui.ctrlC.disabled = !canType;
  ui.ctrlD.disabled = !canType;
  // Nothing is left to interrupt or end once the program has ended.
  const over = state === 'ended' || state === 'failed';
  ui.ctrlC.hidden = over;
  ui.ctrlD.hidden = over;
}

// The input so far for the run, and `event` for the console event to
// deliver when it waits (null for none).
export function post(page, event = null) {
  const { session } = page;
  session.running = true;
  session.sentAt = performance.now();
  setState(page.ui, 'running');
  page.worker.postMessage({
    type: 'run', input: session.input, endOfInput: session.endOfInput, event, wait: canSuspend(),
  });
}

function renderTranscript(transcript, consoleParts) {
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
  transcript.replaceChildren(fragment);
  const first = transcript.querySelector('.diagnostic');
  transcript.scrollTop = first ? first.offsetTop - transcript.offsetTop - 40 : transcript.scrollHeight;
  return whole;
}

// What a run ended with, as the worker answers it.
export function onAnswer(page, answer) {
  const { ui, session } = page;
  const pageMs = performance.now() - session.sentAt;
  session.running = false;
  const whole = renderTranscript(ui.transcript, answer.console);
  const fresh = whole.startsWith(session.shown) ? whole.slice(session.shown.length) : whole;
  session.shown = whole;
  session.waiting = answer.waiting;
  ui.timing.dataset.run = answer.mode;

  if (answer.result && !sameBytes(answer.result, page.result.bytes)) showResult(page, answer.result, answer.snapshots);
  if (answer.snapshots) {
    ui.timing.textContent = `Run in the worker: ${answer.elapsedMs.toFixed(1)} ms (${pageMs.toFixed(1)} ms as the page saw it).`;
    ui.timing.dataset.workerMs = String(answer.elapsedMs);
    ui.timing.dataset.pageMs = String(pageMs);
  }

  let said = fresh.trim();
  if (answer.waiting && session.queued.length > 0) {
    sendQueued(page);
    return;
  }
  session.queued = [];
  if (answer.waiting) {
    ui.exit.hidden = true;
    ui.newRun.hidden = true;
    setState(ui, 'waiting');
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
    setState(ui, 'ended');
    ui.newRun.focus();
    said += `\n${ending}`;
  }
  ui.announce.textContent = said;
}

// The worker's engine has run the step often enough to have its fast code:
// the timing shown from now on is a warm run's.
export function warmedUp(page) {
  page.ui.timing.dataset.warm = 'true';
}

export function failed(page, message) {
  const { ui } = page;
  page.session.running = false;
  ui.exit.textContent = `wavebox could not be started: ${message}`;
  ui.exit.className = 'exit bad';
  ui.exit.hidden = false;
  ui.announce.textContent = ui.exit.textContent;
  setState(ui, 'failed');
}

export function newRun(page) {
  const { ui, session } = page;
  session.input = '';
  session.endOfInput = false;
  session.shown = '';
  session.queued = [];
  ui.entry.value = '';
  ui.exit.hidden = true;
  ui.newRun.hidden = true;
  clearResult(page);
  post(page);
}

// Whether the console takes input now: the program waits for it, or a run
// is busy and the input waits for the program's next read.
const takesInput = (session) => session.running || session.waiting;

// What was typed ahead, handed on at once as a terminal hands on its
// queue: the program reads the lines one a read, up to the input's end,
// and gets a control-C after them once it has read them all (nothing after
// it is ever read). One run, however many lines were pasted.
function sendQueued(page) {
  const { session } = page;
  let event = null;
  for (const next of session.queued.splice(0)) {
    if (next.event !== undefined) {
      event = next.event;
      break;
    }
    if (!next.end || next.text !== '') session.input += `${next.text}\n`;
    if (next.end) {
      session.endOfInput = true;
      break;
    }
  }
  post(page, event);
}

// The entry field's line sent, or kept for the next read while a run is
// busy; with `end` the input ends after it.
export function submitEntry(page, end) {
  const { ui, session } = page;
  if (!takesInput(session)) return;
  const text = ui.entry.value;
  ui.entry.value = '';
  typeAhead(session, [{ text, end }]);
  if (!session.running) sendQueued(page);
}

// Entries typed ahead of the program's next read; none after the input's end.
function typeAhead(session, entries) {
  for (const entry of entries) {
    if (session.queued.some((queued) => queued.end)) return;
    session.queued.push(entry);
  }
}

// Pasted text at the field's caret. Each line break ends an entry, as it
// does in a terminal: the first line, with the field's text around the
// caret, answers this read (or, while a run is busy, the next), each next
// line the read after it; a last line without a break stays in the field.
// Returns whether the paste was taken.
export function pasteText(page, text) {
  const { ui, session } = page;
  const pieces = text.split(/\r\n|\r|\n/);
  if (pieces.length === 1 || !takesInput(session)) return false;
  const { value, selectionStart, selectionEnd } = ui.entry;
  const before = value.slice(0, selectionStart ?? value.length);
  const afterCaret = value.slice(selectionEnd ?? value.length);
  const rest = pieces.pop();
  pieces[0] = before + pieces[0] + afterCaret;
  ui.entry.value = rest;
  typeAhead(session, pieces.map((line) => ({ text: line, end: false })));
  if (!session.running) sendQueued(page);
  return true;
}

// Control-C while the program waits; while a run is busy it reaches the
// program at its next read, and drops what was typed ahead of it, as a
// terminal's does.
export function interrupt(page) {
  const { session } = page;
  if (!takesInput(session)) return;
  if (session.running) session.queued = [{ event: 0 }];
  else post(page, 0);
}
