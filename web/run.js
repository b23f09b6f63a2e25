// Runs of wavebox.wasm with the console input typed so far: what the
// console showed, whether the program waits for more, its exit status,
// Result.txt and the snapshots of the integration. A replay runs the
// program from the start with every entry; a waiting run, where the engine
// can suspend WebAssembly on a promise, runs it once and waits in its read.
import { NeedsInput, ProcessExit, WasiHost } from './wasi.js';

// The snapshots the program took, copied out of its memory: `place` says
// where its steps and values lie, `header` its level, grid side, step count
// and the count of snapshots; null before the run has taken its parameters.
function copySnapshots(memory, place, { level, side, stepCount, count }) {
  if (side === 0) return null;
  return {
    level,
    side,
    stepCount,
    steps: new Int32Array(memory, place.steps, count).slice(),
    real: new Float32Array(memory, place.values, count * side * side).slice(),
  };
}

// The snapshots of a run that has ended or given up waiting, asked of its
// exports.
function snapshotsOf(exports) {
  return copySnapshots(
    exports.memory.buffer,
    { steps: exports.wavebox_snapshot_steps(), values: exports.wavebox_snapshot_values() },
    {
      level: exports.wavebox_snapshot_level(),
      side: exports.wavebox_snapshot_side(),
      stepCount: exports.wavebox_snapshot_step_count(),
      count: exports.wavebox_snapshot_count(),
    },
  );
}

// A trap, or the engine's stack exhausted by the program: a crash.
const isCrash = (error) => error instanceof WebAssembly.RuntimeError || error instanceof RangeError;

// What a run shows once it waits or has ended; mode: 'replay' or 'waiting'.
function answerOf(host, snapshots, { mode, code = null, waiting = false, trap = null, elapsedMs }) {
  return {
    mode,
    console: host.console.transcript,
    waiting,
    // A shell on Linux sees the low byte of the program's status.
    status: code === null ? null : code & 0xff,
    code,
    result: host.file('Result.txt'),
    snapshots,
    elapsedMs,
    trap,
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
    } else if (isCrash(error)) {
      trap = error.message;
    } else {
      throw error;
    }
  }
  const elapsedMs = performance.now() - started;
  return answerOf(host, snapshotsOf(instance.exports), { mode: 'replay', code, waiting, trap, elapsedMs });
}

// Where a run's snapshots lie in its memory: the program's static data,
// at the same place in every instance of the module, so asked of one that
// never runs. A running instance's exports are not called for them: each
// call ends with the C library's exit steps (the atexit functions, the
// streams flushed), which would run while the program still waits. (The
// console event's export ends the run before its call can return.)
async function snapshotPlace(module) {
  const host = new WasiHost();
  const probe = await WebAssembly.instantiate(module, host.imports);
  host.bind(probe);
  return { steps: probe.exports.wavebox_snapshot_steps(), values: probe.exports.wavebox_snapshot_values() };
}

// The snapshots as snapshotsOf reads them, from memory alone: the four
// numbers of app/snapshots_web.cpp's Snapshots lie just before its steps.
function snapshotsAt(memory, place) {
  const [level, side, stepCount, count] = new Int32Array(memory, place.steps - 16, 4);
  return copySnapshots(memory, place, { level, side, stepCount, count });
}

// One run of the program for a whole session: it reads standard input as
// the console program does, and its read waits until the next entry, or a
// console event, is given. Each `give` answers, once the program waits
// again or has ended, as runWavebox would for the input so far.
export class WaitingRun {
  constructor(module, { env = {} } = {}) {
    this.module = module;
    this.host = new WasiHost({ env });
    this.input = '';
    this.ended = false;
    this.wake = null;
    this.answered = null;
    this.started = 0;
  }

  // Whether `input` goes on from what this run was given, so that the
  // waiting run can take the rest.
  continues(input) {
    return !this.ended && this.wake !== null && input.startsWith(this.input);
  }

  // The input so far (what this run was given, and more), whether it has
  // ended, and the console event to deliver if the program waits again.
  give({ input = '', endOfInput = false, event = null } = {}) {
    const answer = new Promise((resolve, reject) => {
      this.answered = { resolve, reject };
    });
    this.started = performance.now();
    this.host.console.add(input.slice(this.input.length));
    this.input = input;
    if (endOfInput) this.host.console.endOfInput = true;
    this.host.event = event;
    if (this.wake === null) {
      this.begin().catch((error) => this.answered?.reject(error));
    } else {
      const wake = this.wake;
      this.wake = null;
      wake();
    }
    return answer;
  }

  answer(facts) {
    const { resolve } = this.answered;
    this.answered = null;
    const snapshots = snapshotsAt(this.host.instance.exports.memory.buffer, this.place);
    const elapsedMs = performance.now() - this.started;
    resolve(answerOf(this.host, snapshots, { mode: 'waiting', ...facts, elapsedMs }));
  }

  // A read suspends the program (its answer a promise) only where it
  // would wait: standard input with nothing typed.
  read(hostRead, fd, iovs, count, out) {
    if (fd === 0 && this.host.console.exhausted()) return this.readWhenTyped(hostRead, fd, iovs, count, out);
    return hostRead(fd, iovs, count, out);
  }

  // The read of standard input waits while nothing is typed; a console
  // event is delivered as a signal handler runs on top of the waiting
  // read, and ends the run.
  async readWhenTyped(hostRead, fd, iovs, count, out) {
    while (this.host.console.exhausted()) {
      if (this.host.event !== null) {
        const event = this.host.event;
        this.host.event = null;
        this.host.instance.exports.wavebox_console_event(event);
        continue;
      }
      await new Promise((resolve) => {
        this.wake = resolve;
        this.answer({ waiting: true });
      });
    }
    return hostRead(fd, iovs, count, out);
  }

  async begin() {
    this.place = await snapshotPlace(this.module);
    const calls = this.host.imports.wasi_snapshot_preview1;
    const hostRead = calls.fd_read;
    const imports = {
      wasi_snapshot_preview1: {
        ...calls,
        fd_read: new WebAssembly.Suspending((...args) => this.read(hostRead, ...args)),
      },
    };
    const instance = await WebAssembly.instantiate(this.module, imports);
    this.host.bind(instance);
    const facts = {};
    try {
      await WebAssembly.promising(instance.exports._start)();
      facts.code = 0;
    } catch (error) {
      if (error instanceof ProcessExit) facts.code = error.code >>> 0;
      else if (isCrash(error)) facts.trap = error.message;
      else throw error;
    }
    this.ended = true;
    this.answer(facts);
  }
}
