// The page's worker: compiles wavebox.wasm once and runs it from the start
// for every message, so that the page never waits on the integration.
import { runWavebox } from './run.js';

const compiled = fetch(new URL('wavebox.wasm', import.meta.url))
  .then((response) => {
    if (!response.ok) throw new Error(`wavebox.wasm: ${response.status} ${response.statusText}`);
    return response.arrayBuffer();
  })
  .then((bytes) => WebAssembly.compile(bytes));

self.onmessage = async ({ data }) => {
  if (data?.type !== 'run') return;
  try {
    const module = await compiled;
    const answer = await runWavebox(module, data);
    const transfer = [answer.result?.buffer, answer.snapshots?.steps.buffer,
      answer.snapshots?.real.buffer].filter(Boolean);
    self.postMessage({ type: 'done', ...answer }, transfer);
  } catch (error) {
    self.postMessage({ type: 'error', message: String(error?.message ?? error) });
  }
};
