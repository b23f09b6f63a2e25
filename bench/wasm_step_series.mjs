// Level-1 runs of wavebox.wasm under Node, one or more builds taken in turn
// in one series: the whole run and the integration inside it, in ms.
//
//   node bench/wasm_step_series.mjs [--runs N] [--warmup N] [--level N]
//                                   [--form NAME] SITE [SITE ...]
//
// Each SITE is a folder with wavebox.wasm and wasi.js (build-web/site, or a
// copy of an earlier build's). Every module is compiled once and warmed up
// (the engine compiles a hot function in its fast tier only after a while),
// then each round runs every build once, in alternating order, so that the
// noise of a shared machine falls on all of them alike. The whole run is
// taken from the instance's creation to its exit; the integration from the
// read of the level to the opening of Result.txt, as the program's calls to
// its host show them (the initial state, a few microseconds, falls inside).
// --form sets WAVEBOX_STEP_PATH (plain, simd128); without it the run weighs
// the forms itself. Pin it to one core: taskset -c N node bench/...
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

function parse(argv) {
  const options = { runs: 40, warmup: 10, level: 1, form: null, sites: [] };
  for (let i = 0; i < argv.length; i++) {
    const flag = argv[i];
    if (flag === '--runs' || flag === '--warmup' || flag === '--level') {
      options[flag.slice(2)] = Number(argv[++i]);
    } else if (flag === '--form') {
      options.form = argv[++i];
    } else if (flag.startsWith('--')) {
      throw new Error(`unknown option ${flag}`);
    } else {
      options.sites.push(resolve(flag));
    }
  }
  if (options.sites.length === 0) throw new Error('no SITE given (build-web/site, say)');
  return options;
}

async function load(site) {
  const { WasiHost } = await import(pathToFileURL(join(site, 'wasi.js')).href);
  const module = await WebAssembly.compile(readFileSync(join(site, 'wavebox.wasm')));
  return { site, WasiHost, module, whole: [], integration: [] };
}

// One run; returns the whole run's and the integration's milliseconds.
async function runOnce(build, { level, form }) {
  const env = form === null ? {} : { WAVEBOX_STEP_PATH: form };
  const host = new build.WasiHost({ input: `${level}\n1\n`, env });
  const calls = host.imports.wasi_snapshot_preview1;
  let lastRead = null;
  let opened = null;
  const { fd_read: read, path_open: open } = calls;
  calls.fd_read = (...args) => {
    const status = read(...args);
    if (opened === null) lastRead = performance.now();
    return status;
  };
  calls.path_open = (...args) => {
    if (opened === null) opened = performance.now();
    return open(...args);
  };
  const started = performance.now();
  const instance = await WebAssembly.instantiate(build.module, host.imports);
  const code = host.start(instance);
  const ended = performance.now();
  if (code !== 0 || lastRead === null || opened === null) {
    throw new Error(`${build.site}: the run ended with ${code} or never read or opened`);
  }
  return { whole: ended - started, integration: opened - lastRead };
}

const quantile = (sorted, q) => {
  const at = (sorted.length - 1) * q;
  const low = Math.floor(at);
  return sorted[low] + (sorted[Math.min(low + 1, sorted.length - 1)] - sorted[low]) * (at - low);
};

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const f = (v) => v.toFixed(2);
  return `${f(quantile(sorted, 0.5))} (${f(quantile(sorted, 0.25))}-${f(quantile(sorted, 0.75))}, least ${f(sorted[0])})`;
}

const options = parse(process.argv.slice(2));
const builds = [];
for (const site of options.sites) builds.push(await load(site));
for (let i = 0; i < options.warmup; i++) {
  for (const build of builds) await runOnce(build, options);
}
for (let round = 0; round < options.runs; round++) {
  const order = round % 2 === 0 ? builds : [...builds].reverse();
  for (const build of order) {
    const { whole, integration } = await runOnce(build, options);
    build.whole.push(whole);
    build.integration.push(integration);
  }
}
console.log(`node ${process.version}, level ${options.level}, form ${options.form ?? 'chosen'}, ` +
  `${options.runs} rounds; medians in ms (quartiles, least)`);
for (const build of builds) {
  console.log(`${build.site}\n  integration ${summary(build.integration)}\n  whole run   ${summary(build.whole)}`);
}
if (builds.length > 1) {
  const ratios = builds[1].integration.map((v, i) => v / builds[0].integration[i]);
  console.log(`integration, second / first, per round: ${summary(ratios)}`);
}
