// One run of wavebox.wasm from the start with the console input typed so
// far: what the console showed, whether the program waits for more, its
// exit status, Result.txt and the snapshots of the integration.
import { NeedsInput, WasiHost } from './wasi.js';

// The snapshots the program took, and the level, grid side and step count
// of its run, copied out of its memory; null before the run has taken its
// parameters.
function snapshotsOf(exports) {
  const side = exports.wavebox_snapshot_side();
  if (side === 0) return null;
  const count = exports.wavebox_snapshot_count();
  const memory = exports.memory.buffer;
  return {
    level: exports.wavebox_snapshot_level(),
    side,
    stepCount: exports.wavebox_snapshot_step_count(),
    steps: new Int32Array(memory, exports.wavebox_snapshot_steps(), count).slice(),
    real: new Float32Array(memory, exports.wavebox_snapshot_values(), count * side * side).slice(),
  };
}

// module: the compiled wavebox.wasm; the rest as WasiHost takes it.
export async function runWavebox(module, { input = '', endOfInput = false, event = null, env = {} } = {}) {
  const host = new WasiHost({ input, endOfInput, event, env });
  const started = performance.now();
  const instance = await WebAssembly.instantiate(module, host.imports);
  let code = null;
  let waiting = false;
  let trap = null;
  try {
    code = host.start(instance);
  } catch (error) {
    if (error instanceof NeedsInput) {
      waiting = true;
    } else if (error instanceof WebAssembly.RuntimeError || error instanceof RangeError) {
      // A trap, or the engine's stack exhausted by the program: a crash.
      trap = error.message;
    } else {
      throw error;
    }
  }
  const elapsedMs = performance.now() - started;
  return {
    console: host.console.transcript,
    waiting,
    // A shell on Linux sees the low byte of the program's status.
    status: code === null ? null : code & 0xff,
    code,
    result: host.file('Result.txt'),
    snapshots: snapshotsOf(instance.exports),
    elapsedMs,
    trap,
  };
}
