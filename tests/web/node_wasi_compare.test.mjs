// wavebox.wasm as the standard WASI command it is, run by Node's own
// node:wasi (preview1) with a temporary folder as its working folder and
// real files for its standard streams, against the native Linux program:
// Result.txt, standard output, standard error and the status, for the
// recorded levels in each form of the step, random levels and every entry
// that ends the input's use. Waiting for input and control-C need a host
// that can stop the run in its read: those stay with the page's own host
// (wasm_compare.test.mjs, waiting_run.test.mjs).
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { dialogues, randomLevels, seed } from './compare_cases.mjs';
import { nativeProgram, runNative, siteDir, tempDir } from './harness.mjs';

const wasmPath = path.join(siteDir, 'wavebox.wasm');
const missing = !fs.existsSync(wasmPath) ? `no ${wasmPath} (make web builds it)`
  : !fs.existsSync(nativeProgram()) ? `no native wavebox at ${nativeProgram()} (make build-dev, or WAVEBOX_NATIVE)` : null;

// Node 20 says once, as it loads node:wasi, that WASI is experimental;
// that line alone is left out of the test's output.
async function importWasi() {
  const emitWarning = process.emitWarning;
  process.emitWarning = (warning, ...rest) => {
    if (!/^WASI is an experimental feature/.test(String(warning?.message ?? warning))) emitWarning.call(process, warning, ...rest);
  };
  try {
    return (await import('node:wasi')).WASI;
  } finally {
    process.emitWarning = emitWarning;
  }
}

const WASI = missing === null ? await importWasi() : null;
const module = missing === null ? await WebAssembly.compile(fs.readFileSync(wasmPath)) : null;
const { resultDigests } = missing === null
  ? await import(pathToFileURL(path.join(siteDir, '../tables/result_digests.js')).href) : {};

// One run under node:wasi: the input in a file for standard input, standard
// output and error into files, all three beside (not in) the working
// folder, which starts empty. Its streams as text, its status's low byte
// as a shell sees it, and Result.txt (null when none was written).
async function runNodeWasi(input, env = {}) {
  const streams = tempDir('wavebox-node-wasi-streams-');
  const folder = tempDir('wavebox-node-wasi-folder-');
  const file = (name) => path.join(streams, name);
  fs.writeFileSync(file('in'), input);
  const descriptors = [fs.openSync(file('in'), 'r'), fs.openSync(file('out'), 'w'), fs.openSync(file('err'), 'w')];
  try {
    const wasi = new WASI({
      version: 'preview1', args: ['wavebox'], env, preopens: { '/': folder }, returnOnExit: true,
      stdin: descriptors[0], stdout: descriptors[1], stderr: descriptors[2],
    });
    const instance = await WebAssembly.instantiate(module, wasi.getImportObject());
    const code = wasi.start(instance);
    const resultPath = path.join(folder, 'Result.txt');
    return {
      status: code & 0xff,
      stdout: fs.readFileSync(file('out'), 'latin1'),
      stderr: fs.readFileSync(file('err'), 'latin1'),
      result: fs.existsSync(resultPath) ? fs.readFileSync(resultPath) : null,
      files: fs.readdirSync(folder).sort(),
    };
  } finally {
    for (const fd of descriptors) fs.closeSync(fd);
    fs.rmSync(streams, { recursive: true, force: true });
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// The native program without its traceback, which WebAssembly cannot read.
const native = (input, env = {}) => runNative(input, { env: { RTE_DISABLE_STACK_TRACE: '1', ...env } });

// Everything a run shows, the two runs side by side.
function assertSameRun(wasm, ours, what) {
  assert.equal(wasm.status, ours.status, `${what}: exit status`);
  assert.equal(wasm.stdout, ours.stdout, `${what}: standard output`);
  assert.equal(wasm.stderr, ours.stderr, `${what}: standard error`);
  if (ours.result === null) assert.equal(wasm.result, null, `${what}: no Result.txt`);
  else assert.ok(wasm.result?.equals(ours.result), `${what}: Result.txt`);
  assert.deepEqual(wasm.files, ours.result === null ? [] : ['Result.txt'], `${what}: the working folder's files`);
}

describe('wavebox.wasm under node:wasi', { skip: missing ?? false }, () => {
  for (const form of [null, 'plain', 'simd128']) {
    const env = form === null ? {} : { WAVEBOX_STEP_PATH: form };
    test(`gives the recorded Result.txt for every recorded level, ${form ?? 'chosen form'}`, async () => {
      assert.ok(resultDigests.length >= 6, 'the digest table was read');
      for (const { level, sha256: digest } of resultDigests) {
        const wasm = await runNodeWasi(`${level}\n1\n`, env);
        assert.equal(wasm.status, 0, `level ${level}`);
        assert.equal(sha256(wasm.result), digest, `level ${level}`);
      }
    });
  }

  test(`runs as the native program for 200 random levels (WAVEBOX_SEED=${seed})`, async () => {
    for (const level of randomLevels(seed, 200)) {
      const input = `${level}\n1\n`;
      assertSameRun(await runNodeWasi(input), await native(input), `level ${level}`);
    }
  });

  // The simd128 form, forced, against the native plain form, as the page's
  // host is compared in wasm_compare.test.mjs.
  test(`runs as the native plain form in the simd128 form for 300 random levels (WAVEBOX_SEED=${seed})`, async () => {
    const levels = [...randomLevels(seed + 1, 300)].map((level, i) => (i % 2 === 0 ? level % 201 : level));
    for (const level of levels) {
      const input = `${level}\n1\n`;
      const wasm = await runNodeWasi(input, { WAVEBOX_STEP_PATH: 'simd128' });
      assertSameRun(wasm, await native(input, { WAVEBOX_STEP_PATH: 'plain' }), `level ${level}`);
    }
  });

  for (const [name, input] of dialogues) {
    test(`shows what the native program shows: ${name}`, async () => {
      assertSameRun(await runNodeWasi(input), await native(input), JSON.stringify(input));
    });
  }
});
