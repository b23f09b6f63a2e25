// wavebox's web page in headless Chromium and Firefox, each dialogue
// checked against the native program run with the same entries.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import {
  eachEngine, launchBrowser, lines, nativeProgram, openSession, readsUnseenReason, runNative, serveSite, siteDir, tempDir,
} from './harness.mjs';

// The entries typed one by one; `end` presses Ctrl+D after them.
const dialogues = [
  ...['1', '3', '0', '-7', '2147483647', '-2147483648', '10', '5'].map((level) => ({ name: `level ${level}`, entries: [level, '1'] })),
  { name: 'level 1.5 (truncated)', entries: ['1.5', '1'] },
  { name: 'a word for the level', entries: ['x'] },
  { name: 'an empty input ended with Ctrl+D', entries: [], end: true },
  { name: 'a level past 32 bits', entries: ['2147483648'] },
  { name: 'a word for the closing entry', entries: ['2', 'y'] },
];

// The file's value fields in the table's order: rows y 10..0, columns x 0..10.
function tableOrder(result) {
  const fields = [];
  const records = lines(result.toString('latin1')).split('\n').filter((r) => r !== '');
  for (let iy = 10; iy >= 0; --iy) {
    for (let ix = 0; ix < 11; ++ix) fields.push(records[ix * 11 + iy].slice(24, 39).trim());
  }
  return fields;
}

// What the heat-map canvas holds: its distinct colours and its pixels of
// the NaN grey, [red, green, blue].
function canvasSummary(page, nanGrey) {
  return page.$eval('#maps', (canvas, [red, green, blue]) => {
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    const colours = new Set();
    let grey = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] === 0) continue;
      colours.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
      if (data[i] === red && data[i + 1] === green && data[i + 2] === blue) ++grey;
    }
    return { colours: colours.size, grey };
  }, nanGrey);
}

// In each engine; one that is missing is one skipped test that says why.
eachEngine('wavebox page', (engine) => {
  let server;
  let launched;
  let nanGrey;
  const rows = [];

  before(async () => {
    for (const file of ['index.html', 'page.js', 'page.css', 'worker.js', 'palette.js', 'wavebox.wasm']) {
      assert.ok(fs.existsSync(path.join(siteDir, file)), `${siteDir}/${file} is missing: build the site first (make web)`);
    }
    // The grey the page keeps for NaN, from the palette it shares with wavebox-plot.
    ({ NAN_COLOUR: nanGrey } = await import(pathToFileURL(path.join(siteDir, 'palette.js')).href));
    assert.ok(fs.existsSync(nativeProgram()), `no native wavebox at ${nativeProgram()} (set WAVEBOX_NATIVE)`);
    server = await serveSite(siteDir);
    launched = await launchBrowser(engine);
  });

  after(async () => {
    await launched?.close();
    await server?.close();
    if (rows.length > 0) {
      const table = ['entries                | native | page | Result.txt', ...rows];
      console.log(table.join('\n'));
    }
  });

  for (const dialogue of dialogues) {
    test(`${dialogue.name}: the same dialogue, status and Result.txt as the native program`, async (t) => {
      // The web build cannot read its own stack: its diagnostics come
      // without the traceback, as the native ones do with RTE_DISABLE_STACK_TRACE.
      const input = dialogue.entries.map((e) => `${e}\n`).join('');
      const native = await runNative(input, { env: { RTE_DISABLE_STACK_TRACE: '1' } });
      const withTraceback = await runNative(input);
      const session = await openSession(launched.browser, server.url);
      try {
        for (const entry of dialogue.entries) await session.enter(entry);
        if (dialogue.end) await session.chord('d');
        assert.equal(await session.state(), 'ended', 'the program has ended');
        assert.equal(await session.streamText('out'), lines(native.stdout));
        const err = await session.streamText('err');
        assert.equal(err, lines(native.stderr), 'the diagnostic');
        assert.equal(err.split('\n')[0], lines(withTraceback.stderr).split('\n')[0], 'the line above the native traceback');
        const status = await session.shownStatus();
        assert.equal(status, native.status, 'the exit status shown');
        const code = /code 0x([0-9A-F]{8})/.exec(await session.exitText());
        assert.ok(code && (parseInt(code[1], 16) & 0xff) === status, 'the 32-bit code in hex, its low byte the status');

        let equal = 'none written';
        if (native.result) {
          const bytes = await session.download();
          equal = bytes.equals(native.result) ? `equal, ${bytes.length} bytes` : 'DIFFERENT';
          assert.equal(bytes.length, 4961);
          assert.ok(bytes.equals(native.result), 'the downloaded Result.txt equals the native one byte for byte');
          assert.deepEqual(await session.page.$$eval('#values td', (cells) => cells.map((c) => c.textContent)), tableOrder(native.result));
          const drawn = await canvasSummary(session.page, nanGrey);
          assert.ok(drawn.colours > 20, `the heat maps are drawn (${drawn.colours} colours)`);
          const nanInFile = /NaN/.test(native.result.toString('latin1'));
          assert.equal(drawn.grey > 0, nanInFile, `NaN grey shown exactly when the file holds NaN (${drawn.grey} grey pixels)`);
        } else {
          assert.equal(await session.page.$eval('#maps-panel', (e) => e.hidden), true, 'no result shown');
        }
        assert.deepEqual(session.problems, []);
        const row = `${JSON.stringify(dialogue.entries).padEnd(22)} | ${String(native.status).padStart(6)} | ${String(status).padStart(4)} | ${equal}`;
        rows.push(row);
        t.diagnostic(row);
      } finally {
        await session.close();
      }
    });
  }

  test('Ctrl+C at the prompt ends the run as SIGINT ends the native one', { skip: readsUnseenReason() ?? false }, async () => {
    const native = await runNative('', { interruptAtPrompt: true });
    assert.equal(native.status, 130);
    const session = await openSession(launched.browser, server.url);
    try {
      assert.equal(await session.chord('c'), 'ended');
      assert.equal(await session.shownStatus(), 130);
      assert.equal(await session.streamText('err'), lines(native.stderr));
      assert.equal(await session.streamText('out'), lines(native.stdout));
    } finally {
      await session.close();
    }
  });

  test('keyboard alone runs the dialogue; every control has a name; nothing is fetched from elsewhere', async (t) => {
    const session = await openSession(launched.browser, server.url);
    const { page } = session;
    try {
      assert.equal(await page.evaluate(() => document.activeElement.id), 'entry', 'the entry field has the focus at the prompt');
      await page.keyboard.type('2');
      await page.keyboard.press('Enter');
      assert.equal(await session.settle(), 'waiting');
      assert.match(await page.$eval('#announce', (e) => e.textContent), /Result is saved as Result\.txt/, 'the live region tells the new lines');

      // Accessible names as Chromium computes them for assistive technology;
      // Firefox hands its tree to no protocol that puppeteer-core speaks.
      const noTree = engine.browser === 'chrome' ? false : `${engine.name} gives no accessibility tree over WebDriver BiDi`;
      await t.test('every control has an accessible name', { skip: noTree }, async () => {
        const cdp = await page.createCDPSession();
        const { nodes } = await cdp.send('Accessibility.getFullAXTree');
        const named = new Set(['button', 'textbox', 'slider', 'link', 'image', 'table', 'DisclosureTriangle', 'checkbox', 'combobox']);
        const controls = nodes.filter((n) => !n.ignored && named.has(n.role?.value));
        const unnamed = controls.filter((n) => !n.name?.value?.trim()).map((n) => n.role.value);
        assert.ok(controls.length >= 9, `${controls.length} controls seen: ${controls.map((n) => n.role.value).join(', ')}`);
        assert.deepEqual(unnamed, [], 'controls without an accessible name');
        assert.ok(nodes.some((n) => n.role?.value === 'log'), 'the transcript is a log');
      });

      // Up to the table's summary, the page's last control: a Tab beyond it
      // leaves the document for the browser's own controls, and Firefox then
      // no longer presses a focused button for the keyboard's Enter.
      const order = [];
      for (let i = 0; i < 12 && order.at(-1) !== 'summary'; ++i) {
        await page.keyboard.press('Tab');
        order.push(await page.evaluate(() => document.activeElement.id || document.activeElement.tagName.toLowerCase()));
      }
      const reached = ['ctrl-c', 'ctrl-d', 'download', 'play', 'step', 'maps', 'summary'].map((id) => order.indexOf(id));
      assert.ok(reached.every((at, i) => at >= 0 && (i === 0 || at > reached[i - 1])), `focus order after the entry: ${order.join(', ')}`);

      // The animation from the keyboard: the slider's ends, then Play.
      const stepShown = () => page.$eval('#step-out', (e) => e.textContent);
      await page.focus('#step');
      await page.keyboard.press('Home');
      assert.equal(await stepShown(), 'step 0 of 90000');
      await page.keyboard.press('ArrowRight');
      assert.equal(await stepShown(), 'step 900 of 90000');
      await page.focus('#play');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => !/^step (0|900) /.test(document.getElementById('step-out').textContent), { timeout: 5000 });
      await page.keyboard.press('Enter');
      assert.equal(await page.$eval('#play', (b) => b.getAttribute('aria-pressed')), 'false', 'Pause stops it');

      const table = await page.$('#table-details');
      await page.focus('#table-details summary');
      await page.keyboard.press('Enter');
      assert.equal(await table.evaluate((d) => d.open), true, 'Enter opens the table');

      await page.focus('#entry');
      await page.keyboard.type('1');
      await page.keyboard.press('Enter');
      assert.equal(await session.settle(), 'ended');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'new-run', 'the end offers a new run');
      assert.match(await page.$eval('#announce', (e) => e.textContent), /exit status 0/);
      await page.keyboard.press('Enter');
      assert.equal(await session.settle(), 'waiting');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'entry');
      assert.equal(await session.streamText('in'), '', 'the new run starts afresh');

      const origin = new URL(server.url).origin;
      const outside = session.requested.filter((u) => !u.startsWith(origin) && !/^(blob|data):/.test(u));
      assert.deepEqual(outside, [], 'requests beyond the site');
      assert.deepEqual(session.problems, []);
    } finally {
      await session.close();
    }
  });

  test('a level-1 run: its time in the worker and as the page sees it', async (t) => {
    const session = await openSession(launched.browser, server.url);
    try {
      // A person takes a moment to type the level; the worker warms the
      // engine meanwhile, and the run is timed once it says it is warm.
      await session.warm();
      const started = Date.now();
      assert.equal(await session.enter('1'), 'waiting');
      const wall = Date.now() - started;
      const { workerMs, pageMs } = await session.page.$eval('#timing', (e) => ({ ...e.dataset }));
      // The page's time holds the worker's, but each is read off a clock of
      // its own, which a browser may coarsen (Firefox to a millisecond): the
      // two may then differ by a step of each clock.
      const step = await session.page.evaluate(() => {
        let least = Infinity;
        for (let i = 0, last = performance.now(); i < 100000 && least === Infinity; ++i) {
          const now = performance.now();
          if (now > last) least = now - last;
          last = now;
        }
        return least;
      });
      assert.ok(Number(workerMs) > 0 && Number(pageMs) + 2 * step >= Number(workerMs),
        `worker ${workerMs} ms, page ${pageMs} ms, the clock's step ${step} ms`);
      const line = `level 1 run: ${Number(workerMs).toFixed(1)} ms in the worker, ${Number(pageMs).toFixed(1)} ms as the page sees it (${wall} ms from the key press)`;
      t.diagnostic(line);
      console.log(line);
    } finally {
      await session.close();
    }
  });

  test('a level-3 run as a picture', async (t) => {
    let scratch = null;
    const session = await openSession(launched.browser, server.url, { width: 1200, height: 900 });
    try {
      // The times the page shows are a warm run's, as after a person typed.
      await session.warm();
      assert.equal(await session.enter('3'), 'waiting');
      await session.page.$eval('#entry', (e) => e.blur());
      // Kept where WEB_SCREENSHOT says (Chromium's; Firefox's beside it, its
      // name ending -firefox), to look at, else taken in a folder of its own
      // and removed. The README's pictures come from screenshots.mjs.
      const asked = process.env.WEB_SCREENSHOT ? path.resolve(process.env.WEB_SCREENSHOT) : null;
      const { dir, name, ext } = asked === null ? {} : path.parse(asked);
      const kept = asked === null || engine.browser === 'chrome' ? asked : path.join(dir, `${name}-firefox${ext}`);
      scratch = kept === null ? tempDir('wavebox-screenshot-') : null;
      const shot = kept ?? path.join(scratch, 'web-page.png');
      await session.page.screenshot({ path: shot });
      assert.ok(fs.statSync(shot).size > 10000);
      if (kept !== null) {
        t.diagnostic(`screenshot: ${kept}`);
        console.log(`screenshot: ${kept}`);
      }
    } finally {
      await session.close();
      if (scratch !== null) fs.rmSync(scratch, { recursive: true, force: true });
    }
  });
});
