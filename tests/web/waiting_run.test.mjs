// The page's two ways of running the program in Chromium: one waiting run
// a session, whose read of standard input waits for the next entry (where
// the browser can suspend WebAssembly on a promise), and the replay of
// every entry so far from the start (the feature hidden before the page
// loads). Both show the same dialogue, status and Result.txt as each other
// and as the native program; the time of a level-1 run and of the closing
// entry in each is printed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  launchBrowser, lines, nativeProgram, openSession, readsUnseenReason, runNative, serveSite, siteDir, skipReason,
} from './harness.mjs';

// Without the feature the page and its worker replay every entry.
const hideSuspending = (page) => page.evaluateOnNewDocument(() => {
  delete WebAssembly.Suspending;
});
const modes = [
  { name: 'waiting', beforeLoad: null },
  { name: 'replay', beforeLoad: hideSuspending },
];

// The entries typed one by one, then the chord (Ctrl+C or Ctrl+D) if any.
const dialogues = [
  { name: 'a level', entries: ['3', '1'] },
  { name: 'a word for the level', entries: ['x'] },
  { name: 'a word for the closing entry', entries: ['2', 'y'] },
  { name: 'Ctrl+D at the prompt', entries: [], chord: 'd' },
  { name: 'Ctrl+D at the closing prompt', entries: ['4'], chord: 'd' },
  { name: 'Ctrl+C at the prompt', entries: [], chord: 'c' },
  { name: 'Ctrl+C at the closing prompt', entries: ['5'], chord: 'c' },
];

const reason = skipReason();
const suite = reason ? (name, body) => test(name, { skip: reason }, () => {}) : describe;

suite('the waiting run and the replay in Chromium', () => {
  let server;
  let chromium;
  const timings = [];

  before(async () => {
    assert.ok(fs.existsSync(path.join(siteDir, 'wavebox.wasm')), `no ${siteDir}/wavebox.wasm: build the site first (make web)`);
    assert.ok(fs.existsSync(nativeProgram()), `no native wavebox at ${nativeProgram()} (set WAVEBOX_NATIVE)`);
    server = await serveSite(siteDir);
    chromium = await launchBrowser();
  });

  after(async () => {
    await chromium?.close();
    await server?.close();
    if (timings.length > 0) console.log(timings.join('\n'));
  });

  // What the animation shows at its first, second and last frame: the step
  // and the largest difference from the exact real part there, both read
  // from the run's snapshots (which a waiting run takes from its memory
  // alone, a replay from its exports).
  async function framesShown(page) {
    const shown = [];
    await page.focus('#step');
    for (const key of ['Home', 'ArrowRight', 'End']) {
      await page.keyboard.press(key);
      shown.push(await page.$eval('#step-out', (e) => e.textContent), await page.$eval('#drift-out', (e) => e.textContent));
    }
    return shown;
  }

  // The dialogue in one mode: each answer's way of running, the transcript
  // by stream, the status and exit line shown, and the downloaded file.
  async function dialogueIn(mode, dialogue) {
    const session = await openSession(chromium.browser, server.url, undefined, { beforeLoad: mode.beforeLoad });
    try {
      const runs = [await session.page.$eval('#timing', (e) => e.dataset.run)];
      for (const entry of dialogue.entries) {
        await session.enter(entry);
        runs.push(await session.page.$eval('#timing', (e) => e.dataset.run));
      }
      if (dialogue.chord) {
        await session.chord(dialogue.chord);
        runs.push(await session.page.$eval('#timing', (e) => e.dataset.run));
      }
      assert.equal(await session.state(), 'ended', 'the program has ended');
      assert.deepEqual(session.problems, []);
      const hasResult = await session.page.$eval('#maps-panel', (e) => !e.hidden);
      return {
        frames: hasResult ? await framesShown(session.page) : null,
        runs,
        out: await session.streamText('out'),
        err: await session.streamText('err'),
        typed: await session.streamText('in'),
        status: await session.shownStatus(),
        exit: await session.exitText(),
        result: hasResult ? await session.download() : null,
      };
    } finally {
      await session.close();
    }
  }

  for (const dialogue of dialogues) {
    const interrupts = dialogue.chord === 'c';
    const unseen = interrupts ? readsUnseenReason() : null;
    test(`${dialogue.name}: the same in the waiting run, the replay and the native program`, { skip: unseen ?? false }, async () => {
      const input = dialogue.entries.map((e) => `${e}\n`).join('');
      const native = interrupts
        ? await runNative(input, { interruptAtPrompt: true, env: { RTE_DISABLE_STACK_TRACE: '1' } })
        : await runNative(input, { env: { RTE_DISABLE_STACK_TRACE: '1' } });
      const [waiting, replay] = [await dialogueIn(modes[0], dialogue), await dialogueIn(modes[1], dialogue)];
      assert.deepEqual(new Set(waiting.runs), new Set(['waiting']), 'every answer came from the one waiting run');
      assert.deepEqual(new Set(replay.runs), new Set(['replay']), 'every answer came from a replay');
      for (const field of ['out', 'err', 'typed', 'status', 'exit']) {
        assert.equal(waiting[field], replay[field], `${field}: the waiting run against the replay`);
      }
      assert.deepEqual(waiting.result, replay.result, 'Result.txt: the waiting run against the replay');
      assert.deepEqual(waiting.frames, replay.frames, 'the animation: the waiting run against the replay');
      if (waiting.result !== null) assert.match(waiting.frames.at(-2), /^step 90000 of 90000$/, 'the last frame is the run\'s last step');
      assert.equal(waiting.out, lines(native.stdout), 'standard output against the native program');
      assert.equal(waiting.err, lines(native.stderr), 'standard error against the native program');
      assert.equal(waiting.status, native.status, 'the status against the native program');
      if (native.result === null) assert.equal(waiting.result, null, 'no Result.txt');
      else assert.ok(waiting.result?.equals(native.result), 'Result.txt against the native program');
    });
  }

  // The worker's own time of the level's entry (the whole integration) and
  // of the closing entry, once the engine is warm, in a few fresh sessions:
  // figures to read (the medians and extremes), not a check of speed.
  const rounds = 5;
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const figures = (values) => `${median(values).toFixed(1)} ms (${Math.min(...values).toFixed(1)}–${Math.max(...values).toFixed(1)})`;
  for (const mode of modes) {
    test(`${mode.name}: the time of a level-1 run and of the closing entry`, async (t) => {
      const level = [];
      const closing = [];
      for (let round = 0; round < rounds; round++) {
        const session = await openSession(chromium.browser, server.url, undefined, { beforeLoad: mode.beforeLoad });
        try {
          await session.warm();
          const workerMs = () => session.page.$eval('#timing', (e) => Number(e.dataset.workerMs));
          assert.equal(await session.enter('1'), 'waiting');
          level.push(await workerMs());
          assert.equal(await session.enter('1'), 'ended');
          closing.push(await workerMs());
          assert.equal(await session.shownStatus(), 0);
          assert.equal(await session.page.$eval('#timing', (e) => e.dataset.run), mode.name);
        } finally {
          await session.close();
        }
      }
      const line = `${mode.name.padEnd(7)}: level-1 run ${figures(level)}, closing entry ${figures(closing)} in the worker, medians of ${rounds} sessions`;
      timings.push(line);
      t.diagnostic(line);
    });
  }
});
