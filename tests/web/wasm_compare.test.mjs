// wavebox.wasm under Node through the page's own WASI host, against the
// native Linux program: Result.txt for the recorded levels and for random
// ones (the simd128 form also against the native plain form), and the
// console, diagnostics and status of a table of dialogues.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { dialogues, randomLevels, seed } from './compare_cases.mjs';
import { nativeProgram, readsUnseenReason, runNative } from './harness.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const site = process.env.WAVEBOX_SITE ?? join(root, 'build-web/site');
const wasmPath = join(site, 'wavebox.wasm');
const native = nativeProgram();

const missing = !existsSync(wasmPath) ? `no ${wasmPath} (make web builds it)`
  : !existsSync(native) ? `no native wavebox at ${native} (make build-dev, or WAVEBOX_NATIVE)` : null;

const { runWavebox } = missing === null
  ? await import(pathToFileURL(join(site, 'run.js')).href) : {};
// The recorded digests of the native test suite, as the web build writes
// them beside the site from the same table.
const { resultDigests } = missing === null
  ? await import(pathToFileURL(join(site, '../tables/result_digests.js')).href) : {};
const module = missing === null ? await WebAssembly.compile(readFileSync(wasmPath)) : null;

// The web run's streams as the native program's would read: standard
// output and error apart, the typed lines left out.
function streamsOf(run) {
  const text = (stream) => run.console.filter((part) => part.stream === stream)
    .map((part) => part.text).join('');
  return { stdout: text('out'), stderr: text('err') };
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

describe('wavebox.wasm', { skip: missing ?? false }, () => {
  // The form of the step chosen by speed, then each form forced.
  for (const form of [null, 'plain', 'simd128']) {
    const env = form === null ? {} : { WAVEBOX_STEP_PATH: form };
    test(`gives the recorded Result.txt for every recorded level, ${form ?? 'chosen form'}`, async () => {
      assert.ok(resultDigests.length >= 6, 'the digest table was read');
      for (const { level, sha256: digest } of resultDigests) {
        const web = await runWavebox(module, { input: `${level}\n1\n`, env });
        assert.equal(web.status, 0, `level ${level}`);
        assert.equal(sha256(web.result), digest, `level ${level}`);
      }
    });
  }

  test(`gives the native Result.txt for 200 random levels (WAVEBOX_SEED=${seed})`, async () => {
    for (const level of randomLevels(seed, 200)) {
      const input = `${level}\n1\n`;
      const web = await runWavebox(module, { input });
      const ours = await runNative(input);
      assert.equal(ours.status, 0, `native, level ${level}`);
      assert.equal(web.status, 0, `web, level ${level}`);
      assert.ok(Buffer.from(web.result).equals(ours.result), `level ${level}: Result.txt differs`);
    }
  });

  // The WebAssembly SIMD form, forced, against the plain form of the native
  // program, which follows every formula cell by cell: the same bits on the
  // run's first step, which reads the initial boundary, and on every step
  // after it, where the form writes both grids and copies nothing. Every
  // other level is taken from -200..200: above a few thousand a run's steps
  // are too small to move a cell's single-precision value, so only such
  // levels show a wrong or stale cell.
  test(`gives the native plain form's Result.txt in the simd128 form for 300 random levels (WAVEBOX_SEED=${seed})`, async () => {
    const levels = [...randomLevels(seed + 1, 300)].map((level, i) => (i % 2 === 0 ? level % 201 : level));
    for (const level of levels) {
      const input = `${level}\n1\n`;
      const web = await runWavebox(module, { input, env: { WAVEBOX_STEP_PATH: 'simd128' } });
      const ours = await runNative(input, { env: { WAVEBOX_STEP_PATH: 'plain' } });
      assert.equal(ours.status, 0, `native, level ${level}`);
      assert.equal(web.status, 0, `web, level ${level}`);
      assert.ok(Buffer.from(web.result).equals(ours.result), `level ${level}: Result.txt differs`);
    }
  });

  // The native program reads a pipe, the web one a console; a diagnostic's
  // first line, the messages and the status are the same.
  for (const [name, input] of dialogues) {
    test(`shows what the native program shows: ${name}`, async () => {
      const web = await runWavebox(module, { input, endOfInput: true });
      const ours = await runNative(input);
      const streams = streamsOf(web);
      assert.equal(web.waiting, false);
      assert.equal(web.status, ours.status, 'exit status');
      assert.equal(streams.stdout, ours.stdout, 'standard output');
      // The native program adds a traceback below a diagnostic's line;
      // WebAssembly cannot read its own stack, so the web one has none.
      const firstLine = (text) => text.split('\n')[0];
      assert.equal(firstLine(streams.stderr), firstLine(ours.stderr), 'the diagnostic');
      assert.equal(streams.stderr === '', ours.stderr === '', 'a diagnostic at all');
      if (ours.result === null) {
        assert.equal(web.result, null, 'no Result.txt');
      } else {
        assert.ok(Buffer.from(web.result).equals(ours.result), 'Result.txt');
      }
    });
  }

  test('waits for input it has not been given, and takes the run up again with it', async () => {
    const first = await runWavebox(module, { input: '' });
    assert.equal(first.waiting, true);
    assert.deepEqual(first.console, [{ stream: 'out', text: ' Energy level?\r\n' }]);
    const second = await runWavebox(module, { input: '1\n' });
    assert.equal(second.waiting, true);
    assert.equal(second.result.length, 4961);
    const last = await runWavebox(module, { input: '1\n2\n' });
    assert.equal(last.status, 0);
    assert.deepEqual(last.console.map((part) => part.stream), ['out', 'in', 'out', 'in']);
  });

  test('ends as the native program does on a control-C at the prompt', { skip: readsUnseenReason() ?? false }, async () => {
    const web = await runWavebox(module, { input: '', event: 0 });
    const ours = await runNative('', { interruptAtPrompt: true });
    assert.equal(ours.status, 130);
    assert.equal(web.status, ours.status);
    assert.equal(streamsOf(web).stderr, ours.stderr);
  });

  test('tells the grid side and the step count of its run with the snapshots, none before it took them', async () => {
    const waiting = await runWavebox(module, { input: '' });
    assert.equal(waiting.snapshots, null, 'no snapshots at the first prompt');
    const { snapshots, result } = await runWavebox(module, { input: '2\n1\n' });
    assert.equal(snapshots.side, 11);
    assert.equal(snapshots.stepCount, 90000);
    assert.equal(snapshots.steps.at(-1), snapshots.stepCount, 'the last frame is the last step');
    assert.equal(snapshots.real.length, snapshots.steps.length * snapshots.side ** 2);
    const records = new TextDecoder().decode(result).split('\r\n').filter(Boolean);
    assert.equal(records.length, snapshots.side ** 2, 'a record per grid point');
  });

  test('takes snapshots at steps 0, 900, ..., 90000, the last one the result, and tells the level', async () => {
    const web = await runWavebox(module, { input: '3\n1\n' });
    const { level, steps, real } = web.snapshots;
    assert.equal(level, 3, 'the level the run read');
    assert.deepEqual([...steps], Array.from({ length: 101 }, (_, i) => i * 900));
    const initial = real.subarray(0, 121);
    assert.ok(Math.abs(initial[5 * 11 + 5] - Math.sin(1.5 * Math.PI) ** 2) < 1e-6);
    // Each line of Result.txt holds ix, iy and the real part of the last frame.
    const lines = new TextDecoder().decode(web.result).split('\r\n').filter(Boolean);
    assert.equal(lines.length, 121);
    const last = real.subarray(100 * 121);
    lines.forEach((line, i) => {
      const value = Number(line.trim().split(/\s+/)[2]);
      assert.ok(Math.abs(value - last[i]) <= 1e-6 * Math.max(1, Math.abs(value)), line);
    });
  });
});
