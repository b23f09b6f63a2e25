// The WASI host that the page and the Node tests run wavebox.wasm through
// answers every call the program imports (a missing one stops the program
// before its first instruction), and a whole run through it, the read-back
// look at Result.txt after the closing entry included, ends as the native
// program's does.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { nativeProgram, runNative } from './harness.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const site = process.env.WAVEBOX_SITE ?? join(root, 'build-web/site');
const wasmPath = join(site, 'wavebox.wasm');
const missing = !existsSync(wasmPath) ? `no ${wasmPath} (make web builds it)`
  : !existsSync(nativeProgram()) ? `no native wavebox at ${nativeProgram()}` : null;
const { WasiHost } = missing === null ? await import(pathToFileURL(join(site, 'wasi.js')).href) : {};
const { runWavebox } = missing === null ? await import(pathToFileURL(join(site, 'run.js')).href) : {};
const module = missing === null ? await WebAssembly.compile(readFileSync(wasmPath)) : null;

describe('the WASI host', { skip: missing ?? false }, () => {
  test('answers every call that wavebox.wasm imports', () => {
    const calls = new WasiHost().imports.wasi_snapshot_preview1;
    const absent = WebAssembly.Module.imports(module)
      .filter(({ module: from, name }) => from === 'wasi_snapshot_preview1' && typeof calls[name] !== 'function')
      .map(({ name }) => name);
    assert.deepEqual(absent, []);
  });

  test('runs the whole dialogue as the native program does', async () => {
    for (const input of ['1\n1\n', '3\nx\n']) {
      const web = await runWavebox(module, { input, endOfInput: true });
      const native = await runNative(input, { env: { RTE_DISABLE_STACK_TRACE: '1' } });
      assert.equal(web.trap, null, input);
      assert.equal(web.status, native.status, input);
      assert.deepEqual(Buffer.from(web.result ?? []), native.result ?? Buffer.alloc(0), input);
    }
  });
});
