// The page's WASI host takes the names a run's folder cannot take as Linux
// does: the folder itself opened for the console's output, a name longer
// than a file name may be, a name in a sub-folder. wavebox.wasm through it
// ends with the native program's diagnostic and status.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { nativeProgram, runNative, siteDir } from './harness.mjs';

const wasmPath = path.join(siteDir, 'wavebox.wasm');
const missing = !fs.existsSync(wasmPath) ? `no ${wasmPath} (make web builds it)`
  : !fs.existsSync(nativeProgram()) ? `no native wavebox at ${nativeProgram()}` : null;
const { runWavebox } = missing === null ? await import(pathToFileURL(path.join(siteDir, 'run.js')).href) : {};
const module = missing === null ? await WebAssembly.compile(fs.readFileSync(wasmPath)) : null;

const names = [
  ['the folder itself', '.'],
  ['the folder as ./', './'],
  ['a name of 300 characters', 'x'.repeat(300)],
  ['a name in a sub-folder', 'sub/print.txt'],
];

// A diagnostic's line, where the native program names the folder of its
// own the harness ran it in, and the web one its folder "/".
const diagnostic = (text) => text.split('\n')[0].replace(/file \/\S*?wavebox-native-[^/]+\//, 'file /');

describe('the page host\'s folder', { skip: missing ?? false }, () => {
  for (const [name, print] of names) {
    test(`the console's output sent to ${name}: the native diagnostic and status`, async () => {
      const env = { RTE_PRINT: print };
      const web = await runWavebox(module, { input: '1\n1\n', endOfInput: true, env });
      const native = await runNative('1\n1\n', { env: { RTE_DISABLE_STACK_TRACE: '1', ...env } });
      const stderr = web.console.filter((part) => part.stream === 'err').map((part) => part.text).join('');
      assert.notEqual(native.status, 0, 'the native program refuses the name');
      assert.equal(web.status, native.status, 'exit status');
      assert.equal(diagnostic(stderr), diagnostic(native.stderr), 'the diagnostic');
      assert.equal(web.result, null, 'no Result.txt');
    });
  }
});
