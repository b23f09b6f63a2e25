// The fault sweep of the WebAssembly build under Node: the host calls of a
// few runs are recorded, then each run is made again with one call failing
// (a WASI error, or a read or write that moves one byte), and each run must
// keep the invariants of the native sweep (tests/sweep/fault_sweep.cpp):
// status 0 only with the three lines and the 121 records; any other status
// with the line of that number, a reason line only right before its
// diagnostic; no file changed but Result.txt and the run's own files, and
// none ends inside a record. Every 8th call of each kind and its last, in
// every check-web; WEB_SWEEP_EVERY=1 fails every call, and
// WEB_SWEEP_CASE=SCENARIO/ENTRY:N:KIND runs that case alone and shows it.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const site = process.env.WAVEBOX_SITE ?? join(root, 'build-web/site');
const wasmPath = join(site, 'wavebox.wasm');
const missing = existsSync(wasmPath) ? null : `no ${wasmPath} (make web builds it)`;
const { WasiHost, NeedsInput } = missing === null
  ? await import(pathToFileURL(join(site, 'wasi.js')).href) : {};
const module = missing === null ? await WebAssembly.compile(readFileSync(wasmPath)) : null;
const every = Number(process.env.WEB_SWEEP_EVERY ?? 8);
const alone = process.env.WEB_SWEEP_CASE ?? null;

const encoder = new TextEncoder();
const decoder = new TextDecoder();
const dialogue = ' Energy level?\r\n Result is saved as Result.txt\r\n Press any key to continue\r\n';
const oldResult = ' an older result file\'s record, kept long\r\n'.repeat(150);
const changeable = new Set(['Result.txt', 'print.txt', 'unit0.txt', 'diagnostics.log']);

const scenarios = [
  { name: 'normal', input: '1\n1\n' },
  { name: 'bad-entry', input: 'x\n' },
  { name: 'bad-closing-entry', input: '2\ny\n', level: 2 },
  { name: 'environment', input: '', files: { 'input.txt': '1\n1\n' }, console: 'print.txt',
    unit0: 'unit0.txt',
    env: { RTE_PRINT: 'print.txt', RTE_READ: 'input.txt', RTE_DIAGNOSTIC_LOG_FILE: 'diagnostics.log',
      RTEUNIT0: 'unit0.txt' } },
  { name: 'environment-bad-entry', input: '', files: { 'input.txt': 'x\n' }, console: 'print.txt',
    unit0: 'unit0.txt',
    env: { RTE_PRINT: 'print.txt', RTE_READ: 'input.txt', RTE_DIAGNOSTIC_LOG_FILE: 'diagnostics.log',
      RTEUNIT0: 'unit0.txt' } },
  { name: 'existing-result', input: '1\n1\n', files: { 'Result.txt': oldResult } },
];

// WASI's numbers for the failures each host call can really give; "short"
// moves one byte of a read or write.
const wasi = { again: 6, badf: 8, intr: 27, inval: 28, io: 29, nomem: 48, nospc: 51, perm: 63,
  access: 2, spipe: 70, fbig: 22, mfile: 33 };
const failures = {
  fd_read: ['io', 'intr', 'again', 'badf', 'short'],
  fd_write: ['io', 'nospc', 'intr', 'again', 'badf', 'fbig', 'short'],
  path_open: ['access', 'nospc', 'intr', 'nomem', 'mfile', 'io', 'perm'],
  fd_close: ['io', 'intr', 'badf'],
  fd_seek: ['badf', 'inval', 'spipe'],
  fd_filestat_get: ['io', 'badf', 'nomem'],
  fd_filestat_set_size: ['io', 'perm', 'intr', 'fbig', 'badf'],
  path_filestat_get: ['access', 'io', 'nomem'],
  path_unlink_file: ['access', 'io', 'perm'],
  fd_fdstat_get: ['badf', 'io'],
  fd_renumber: ['badf', 'intr'],
  fd_pread: ['io', 'intr', 'again', 'badf', 'short'],
};
// The calls on descriptors and names that no fault is made in: the
// preopened folder's, which the C library asks for before main runs.
const unswept = new Set(['fd_prestat_get', 'fd_prestat_dir_name']);
const takesDescriptor = (name) => name.startsWith('fd_');

// One run: the plan fails call `call` of `entry` with `kind`; `record`
// collects every call as { entry, fd }.
function run(scenario, { entry = null, call = 0, kind = null, record = null } = {}) {
  const host = new WasiHost({ input: scenario.input, endOfInput: true, env: scenario.env ?? {} });
  for (const [name, text] of Object.entries(scenario.files ?? {})) {
    host.putFile(name, encoder.encode(text));
  }
  const before = snapshot(host);
  const calls = host.imports.wasi_snapshot_preview1;
  const counts = {};
  if (record !== null) {
    // Every call the run makes is recorded, so that a call on a file
    // missing from the failures shows.
    for (const name of Object.keys(calls).filter((n) => !(n in failures))) {
      const real = calls[name];
      calls[name] = (...args) => {
        record.push({ entry: name, fd: -1 });
        return real(...args);
      };
    }
  }
  for (const name of Object.keys(failures)) {
    const real = calls[name];
    calls[name] = (...args) => {
      counts[name] = (counts[name] ?? 0) + 1;
      record?.push({ entry: name, fd: takesDescriptor(name) ? args[0] : -1 });
      if (name !== entry || counts[name] !== call) return real(...args);
      if (kind !== 'short') return wasi[kind];
      // One byte of the first buffer moves.
      const [, iovs, count] = args;
      const view = host.view();
      const length = view.getUint32(iovs + 4, true);
      if (count < 1 || length < 2) return real(...args);
      view.setUint32(iovs + 4, 1, true);
      const answer = real(args[0], iovs, 1, ...args.slice(3));
      view.setUint32(iovs + 4, length, true);
      return answer;
    };
  }
  const instance = new WebAssembly.Instance(module, host.imports);
  let status = null;
  let broken = null;
  try {
    status = host.start(instance) & 0xff;
  } catch (error) {
    if (error instanceof NeedsInput) broken = 'waits for more input';
    else if (error instanceof WebAssembly.RuntimeError || error instanceof RangeError) {
      broken = `crashed: ${error.message}`;
    } else throw error;
  }
  const text = (stream) => host.console.transcript.filter((part) => part.stream === stream)
    .map((part) => part.text).join('');
  return { status, broken, out: text('out'), err: text('err'), before, after: snapshot(host) };
}

function snapshot(host) {
  return new Map([...host.files.keys()].map((name) => [name, decoder.decode(host.file(name))]));
}

const wholeRecords = (text) => text === '' || text.endsWith('\r\n');
const recordPrefix = (text, reference) => wholeRecords(text) && reference.startsWith(text);
const severe = (line) => line.startsWith('runmsg: severe (');
const reason = (line) => line.startsWith('runmsg: ') && !/^runmsg: (severe|error|info)/.test(line);

// What one run broke, as a list of lines.
function brokenInvariants(scenario, plan, done, reference) {
  if (done.broken !== null) return [done.broken];
  const broken = [];
  const consoleText = scenario.console ? (done.after.get(scenario.console) ?? '') : done.out;
  const lines = (done.err + (scenario.unit0 ? (done.after.get(scenario.unit0) ?? '') : ''))
    .split('\n').filter((line) => line !== '').map((line) => line.replace(/\r+$/, ''));
  if (done.status === 0) {
    if (consoleText !== dialogue) broken.push('status 0 without the three lines');
    if (done.after.get('Result.txt') !== reference) broken.push('status 0 without the 121 records');
    if (lines.length > 0) broken.push(`status 0 after: ${lines[0]}`);
  } else {
    lines.forEach((line, i) => {
      if (reason(line) && !severe(lines[i + 1] ?? '')) broken.push(`a reason line alone: ${line}`);
    });
    const last = lines.filter(severe).at(-1);
    const fdOfStandardError = plan.fd === 2 && !scenario.unit0;
    if (last === undefined && !fdOfStandardError) broken.push(`status ${done.status} without a diagnostic line`);
    if (last !== undefined && Number(last.slice('runmsg: severe ('.length).split(')')[0]) % 256 !== done.status) {
      broken.push(`status ${done.status} after the line ${last}`);
    }
    if (!recordPrefix(consoleText, dialogue)) broken.push('the console output is not whole lines of the dialogue');
  }
  for (const [name, bytes] of done.after) {
    if (done.before.get(name) === bytes) continue;
    if (!changeable.has(name)) broken.push(`the file ${name} changed`);
    else if (name === 'Result.txt' && !recordPrefix(bytes, reference)) {
      broken.push(`Result.txt (${bytes.length} bytes) is not whole records of the reference`);
    } else if (!wholeRecords(bytes)) broken.push(`the file ${name} ends inside a record`);
  }
  for (const name of done.before.keys()) {
    if (!done.after.has(name) && name !== 'Result.txt') broken.push(`${name} is gone`);
  }
  return broken;
}

describe('the fault sweep of wavebox.wasm', { skip: missing ?? false }, () => {
  test(`every ${every === 1 ? '' : `${every}th `}host call of each run fails in turn with each of its errors`, () => {
    const references = {};
    const reference = (level) => {
      references[level] ??= run({ name: 'reference', input: `${level}\n1\n` }).after.get('Result.txt');
      return references[level];
    };
    assert.equal(reference(1).length, 4961, 'a run without a fault gives the 121 records');
    let cases = 0;
    const found = [];
    for (const scenario of scenarios) {
      const record = [];
      const recorded = run(scenario, { record });
      assert.deepEqual(brokenInvariants(scenario, {}, recorded, reference(scenario.level ?? 1)), [],
        `the ${scenario.name} run without a fault`);
      const byEntry = {};
      for (const made of record) (byEntry[made.entry] ??= []).push(made);
      const onFiles = Object.keys(byEntry).filter((name) => /^(fd|path)_/.test(name) && !unswept.has(name));
      assert.deepEqual(onFiles.filter((name) => !(name in failures)), [],
        `the ${scenario.name} run's calls on descriptors and names that the sweep fails`);
      for (const [entry, made] of Object.entries(byEntry).filter(([name]) => name in failures)) {
        made.forEach(({ fd }, i) => {
          const call = i + 1;
          const chosen = (kind) => (alone === null
            ? call % every === 1 % every || call === made.length
            : alone === `${scenario.name}/${entry}:${call}:${kind}`);
          for (const kind of failures[entry].filter(chosen)) {
            cases += 1;
            const plan = { entry, call, kind, fd };
            const done = run(scenario, plan);
            if (alone !== null) {
              console.log(`status ${done.status}\n--- output:\n${done.out}--- error:\n${done.err}---`);
            }
            const broken = brokenInvariants(scenario, plan, done, reference(scenario.level ?? 1));
            if (broken.length > 0) found.push(`${scenario.name}/${entry}:${call}:${kind}: ${broken.join('; ')}`);
          }
        });
      }
    }
    console.log(`fault sweep of wavebox.wasm: ${cases} cases, ${found.length} broke an invariant`);
    for (const line of found) {
      console.log(`BROKEN ${line}\n  alone: WEB_SWEEP_CASE=${line.split(':').slice(0, 3).join(':')} node --test tests/web/fault_sweep.test.mjs`);
    }
    assert.deepEqual(found, []);
  });
});
