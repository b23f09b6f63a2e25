// The page's worker: compiles wavebox.wasm once and runs it for the page,
// so that the page never waits on the integration. Where the engine can
// suspend WebAssembly on a promise (and the page says the browser can), one
// waiting run takes the whole session's entries as they come; elsewhere
// each message runs the program from the start with every entry so far.
import { WaitingRun, runWavebox } from './run.js';
import { canSuspend } from './suspending.js';

const compiled = fetch(new URL('wavebox.wasm', import.meta.url))
  .then((response) => {
    if (!response.ok) throw new Error(`wavebox.wasm: ${response.status} ${response.statusText}`);
    return response.arrayBuffer();
  })
  .then((bytes) => WebAssembly.compile(bytes));

// The engine compiles the step's loop in its fast form only once the loop
// has run for a while: a first whole run takes several times as long as the
// next ones. Three silent runs while the user types the first entry give the
// user's first run the fast code. They only warm: what they end with does
// not matter. The page is told once they are done.
let warmedUp = false;
async function warmUp(module) {
  if (warmedUp) return;
  warmedUp = true;
  for (let i = 0; i < 3; i++) await runWavebox(module, { input: '1\n1\n' });
  self.postMessage({ type: 'warm' });
}

// The session's waiting run, while it waits for the page's next entry.
let live = null;

// The answer to one message: the waiting run goes on where the input goes
// on from what it was given; any other input starts the program again.
function run(module, data) {
  if (!data.wait || !canSuspend()) return runWavebox(module, data);
  if (live === null || !live.continues(data.input)) live = new WaitingRun(module, data);
  return live.give(data);
}

self.onmessage = async ({ data }) => {
  if (data?.type !== 'run') return;
  try {
    const module = await compiled;
    const answer = await run(module, data);
    const transfer = [answer.result?.buffer, answer.snapshots?.steps.buffer,
      answer.snapshots?.real.buffer].filter(Boolean);
    self.postMessage({ type: 'done', ...answer }, transfer);
    if (answer.waiting) warmUp(module).catch(() => {});
  } catch (error) {
    self.postMessage({ type: 'error', message: String(error?.message ?? error) });
  }
};
