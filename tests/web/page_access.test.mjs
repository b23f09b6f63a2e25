// The page for everyone and on every screen: axe-core's rules and a layout
// check in each state at a laptop's and a phone's width, and the parts of
// the page that tell more than the console does: pasted lines, the cell
// under the pointer, the figure of the explanation, the colour bars' ticks,
// the controls once the run has ended.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, test } from 'node:test';

import { eachEngine, launchBrowser, lines, openSession, runNative, serveSite, siteDir } from './harness.mjs';

const require = createRequire(import.meta.url);

function axeReason() {
  try {
    require.resolve('axe-core');
    return null;
  } catch {
    return 'no axe-core in tests/web/node_modules (npm ci there installs it)';
  }
}

const viewports = [{ width: 1280, height: 900 }, { width: 390, height: 844 }, { width: 360, height: 780 }];

// axe-core's violations on the page as it is now: rule id, impact, a few of the elements.
async function axeViolations(page, source) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(source);
  return page.evaluate(async () => {
    const { violations } = await window.axe.run(document, { resultTypes: ['violations'] });
    return violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`);
  });
}

// What crosses where it should stay. An element's card is the panel
// (`main > section`) or the masthead it is in; every visible element stays
// inside its card, the card inside the viewport's width, and an element in
// a box that scrolls sideways stays inside that box's card, the box being
// what has to fit (its content is reached by scrolling it). The texts that
// must not wrap (the step counter, the drift readout, each phrase of the
// result's title) keep to one line. Half a pixel is let go for rounding.
function layoutProblems(page) {
  return page.evaluate(() => {
    const problems = [];
    const viewport = document.documentElement.clientWidth;
    const name = (e) => e.id ? `#${e.id}` : `${e.tagName.toLowerCase()}${e.className && typeof e.className === 'string' ? `.${e.className.split(' ')[0]}` : ''}`;
    if (document.documentElement.scrollWidth > viewport) problems.push(`the page scrolls sideways: ${document.documentElement.scrollWidth} > ${viewport}`);
    const shown = (e) => {
      if (e.closest('.visually-hidden')) return false;
      // A closed disclosure shows its summary alone.
      if (e.closest('details:not([open])') && !e.closest('summary')) return false;
      const style = getComputedStyle(e);
      if (style.visibility === 'hidden') return false;
      const box = e.getBoundingClientRect();
      return box.width > 0 && box.height > 0;
    };
    for (const e of document.body.querySelectorAll('*')) {
      if (!shown(e)) continue;
      const box = e.getBoundingClientRect();
      const card = e.parentElement?.closest('main > section, .masthead');
      let scroller = e.parentElement;
      while (scroller && scroller !== card && getComputedStyle(scroller).overflowX === 'visible') scroller = scroller.parentElement;
      if (scroller && scroller !== card) continue;
      if (box.left < -0.5 || box.right > viewport + 0.5) problems.push(`${name(e)} crosses the viewport: ${box.left.toFixed(1)}..${box.right.toFixed(1)} of ${viewport}`);
      if (!card) continue;
      const outer = card.getBoundingClientRect();
      if (box.left < outer.left - 0.5 || box.right > outer.right + 0.5 || box.top < outer.top - 0.5 || box.bottom > outer.bottom + 0.5) {
        problems.push(`${name(e)} crosses its card ${name(card)}: ${box.left.toFixed(1)}..${box.right.toFixed(1)} × ${box.top.toFixed(1)}..${box.bottom.toFixed(1)} in ${outer.left.toFixed(1)}..${outer.right.toFixed(1)} × ${outer.top.toFixed(1)}..${outer.bottom.toFixed(1)}`);
      }
    }
    for (const e of document.querySelectorAll('#step-out, #drift-out, .map-title .phrase')) {
      if (!shown(e)) continue;
      const range = document.createRange();
      range.selectNodeContents(e);
      const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
      if (tops.size > 1) problems.push(`${name(e)} "${e.textContent}" wraps to ${tops.size} lines`);
    }
    return problems;
  });
}

// The texts drawn on the canvases, with their font and alignment, from
// the moment the page loads.
const recordCanvasText = () => {
  window.drawnTexts = [];
  const fill = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function fillText(text, ...rest) {
    window.drawnTexts.push({ canvas: this.canvas.id, text: String(text), font: this.font, align: this.textAlign, baseline: this.textBaseline });
    return fill.call(this, text, ...rest);
  };
};

// Result.txt's values as [ix][iy].
function resultValues(bytes) {
  const values = Array.from({ length: 11 }, () => new Array(11).fill(NaN));
  for (const record of lines(bytes.toString('latin1')).split('\n').filter((r) => r !== '')) {
    values[Number(record.slice(0, 12))][Number(record.slice(12, 24))] = Number(record.slice(24, 39));
  }
  return values;
}

const exactValue = (level, ix, iy) => Math.sin((level * Math.PI * ix) / 10) * Math.sin((level * Math.PI * iy) / 10);
const shownNumber = (text) => Number(text.replaceAll('\u2212', '-'));

// `text` put on the clipboard as a user's copy puts it there: Ctrl+C on a
// selection, here in a field the test adds for the moment, whose copy event
// gives the text exactly (a field's own value would turn CR LF into LF).
// Firefox gives a paste event the page dispatches itself no clipboard data,
// so the paste is the browser's own too: Ctrl+V in the focused field.
async function copy(page, text) {
  await page.evaluate((copied) => {
    const source = document.createElement('textarea');
    source.id = 'copy-source';
    source.value = copied;
    source.addEventListener('copy', (event) => {
      event.clipboardData.setData('text/plain', copied);
      event.preventDefault();
      source.dataset.copied = 'true';
    }, { once: true });
    document.body.append(source);
    source.focus();
    source.select();
  }, text);
  await chord(page, 'c');
  const copied = await page.$eval('#copy-source', (source) => {
    source.remove();
    return source.dataset.copied === 'true';
  });
  assert.ok(copied, 'Ctrl+C copied the text');
}

async function chord(page, key) {
  await page.keyboard.down('Control');
  await page.keyboard.press(key);
  await page.keyboard.up('Control');
}

const visible = (page, selector) => page.$eval(selector, (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden');

// In each engine; one that is missing is one skipped test that says why.
eachEngine('the page for everyone, on every screen', (engine) => {
  let server;
  let browser;
  let axeSource;
  const report = [];

  before(async () => {
    assert.ok(fs.existsSync(`${siteDir}/wavebox.wasm`), `no ${siteDir}/wavebox.wasm: build the site first (make web)`);
    axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
    server = await serveSite(siteDir);
    browser = await launchBrowser(engine);
  });

  after(async () => {
    await browser?.close();
    await server?.close();
    if (report.length > 0) console.log(['viewport  | state                  | axe-core violations | layout problems', ...report].join('\n'));
  });

  for (const viewport of viewports) {
    const size = `${viewport.width}x${viewport.height}`;
    test(`${size}: no axe-core violation, and nothing crosses its card or the viewport, in every state`, async (t) => {
      const session = await openSession(browser.browser, server.url, viewport);
      const { page } = session;
      const found = [];
      const check = async (state) => {
        const violations = await axeViolations(page, axeSource);
        const layout = await layoutProblems(page);
        const row = `${size.padEnd(9)} | ${state.padEnd(22)} | ${String(violations.length).padStart(19)} | ${layout.length}`;
        report.push(row);
        t.diagnostic(row);
        found.push(...violations.map((v) => `${state}: axe-core: ${v}`), ...layout.map((p) => `${state}: ${p}`));
      };
      try {
        await check('just loaded');
        assert.equal(await session.enter('1'), 'waiting');
        await check('waiting for an entry');
        await page.click('#play');
        await page.waitForFunction(() => !/^step 90000 /.test(document.getElementById('step-out').textContent), { timeout: 10000 });
        await check('animation playing');
        assert.equal(await page.$eval('#play', (b) => b.getAttribute('aria-pressed')), 'true', 'still playing after the checks');
        await page.click('#play');
        assert.equal(await session.enter('1'), 'ended');
        await check('after a run');
        await page.click('#table-details summary');
        await check('table open');
        if (viewport.width === 1280) {
          const table = await page.$eval('.table-wrap', (w) => ({ inner: w.scrollWidth, outer: w.clientWidth }));
          assert.ok(table.inner <= table.outer, `the table fits at 1280 px: ${table.inner} in ${table.outer}`);
        }
        await page.click('#new-run');
        assert.equal(await session.settle(), 'waiting');
        assert.equal(await session.enter('x'), 'ended');
        await check('after a bad entry');
        assert.deepEqual(found, []);
        assert.deepEqual(session.problems, []);
      } finally {
        await session.close();
      }
    });
  }

  // field: the entry's text before the paste, with the caret at `caret`;
  // read: the lines the program reads; left: what stays in the field.
  const pastes = [
    { name: 'two lines and a break', field: '', paste: '3\n1\n', read: '3\n1\n', state: 'ended', left: '' },
    { name: 'two lines, the last without a break', field: '', paste: '3\n1', read: '3\n', state: 'waiting', left: '1' },
    { name: 'CR LF breaks, at the caret inside the field’s text', field: '17', caret: 1, paste: '0\r\n1\r\n', read: '107\n1\n', state: 'ended', left: '' },
    { name: 'an empty line between', field: '', paste: '2\n\n1\n', read: '2\n\n1\n', state: 'ended', left: '' },
    { name: 'a word for the level, then more', field: '', paste: 'x\n1\n', read: 'x\n', state: 'ended', left: '' },
  ];
  for (const one of pastes) {
    test(`pasted text: ${one.name}: one entry a line, as in a terminal`, async () => {
      const native = await runNative(one.read, { env: { RTE_DISABLE_STACK_TRACE: '1' } });
      const session = await openSession(browser.browser, server.url);
      const { page } = session;
      try {
        await copy(page, one.paste);
        await page.focus('#entry');
        if (one.field) {
          await page.keyboard.type(one.field);
          await page.$eval('#entry', (e, at) => e.setSelectionRange(at, at), one.caret);
        }
        await chord(page, 'v');
        // The browser may hand the paste on after the key's action is done:
        // until the program has read the first line.
        await page.waitForSelector('#transcript .stream-in', { timeout: 60000 });
        assert.equal(await session.settle(), one.state);
        assert.equal(await session.streamText('in'), one.read, 'the lines the program read');
        assert.equal(await session.streamText('out'), lines(native.stdout));
        if (one.state === 'ended') {
          assert.equal(await session.streamText('err'), lines(native.stderr));
          assert.equal(await session.shownStatus(), native.status);
          if (native.result) assert.ok((await session.download()).equals(native.result), 'Result.txt as the native run writes it');
        } else {
          assert.equal(await session.streamText('err'), '');
          assert.equal(await page.$eval('#entry', (e) => e.value), one.left, 'the line without a break stays in the field');
        }
        assert.deepEqual(session.problems, []);
      } finally {
        await session.close();
      }
    });
  }

  test('the cell under the pointer and under the keyboard: indices, coordinates and values', async () => {
    const session = await openSession(browser.browser, server.url, { width: 1280, height: 900 });
    const { page } = session;
    try {
      assert.equal(await session.enter('3'), 'waiting');
      const values = resultValues(await session.download());
      const texts = await page.$$eval('#values tbody tr', (rows) => rows.map((r) => [...r.querySelectorAll('td')].map((c) => c.textContent)));
      const fileText = (ix, iy) => texts[10 - iy][ix];
      const readout = () => page.$eval('#cell-out', (e) => e.textContent);
      const told = (text) => {
        const m = /^x (\d+), y (\d+) \(x = ([\d.]+), y = ([\d.]+)\): file (\S+), exact (\S+), file − exact (\S+)$/.exec(text);
        assert.ok(m, `the readout: ${text}`);
        return { ix: Number(m[1]), iy: Number(m[2]), x: Number(m[3]), y: Number(m[4]), file: m[5], exact: shownNumber(m[6]), difference: shownNumber(m[7]) };
      };
      const expect = (shown, ix, iy) => {
        assert.deepEqual([shown.ix, shown.iy, shown.x, shown.y], [ix, iy, ix / 10, iy / 10]);
        assert.equal(shown.file, fileText(ix, iy));
        assert.ok(Math.abs(shown.exact - exactValue(3, ix, iy)) < 1e-6, `exact ${shown.exact}`);
        assert.ok(Math.abs(shown.difference - (values[ix][iy] - exactValue(3, ix, iy))) < 1e-6 + 1e-3 * Math.abs(shown.difference), `difference ${shown.difference}`);
      };
      // A cell's centre in CSS pixels: panels of 380 logical pixels, cells of 24 from (40, 48).
      const box = await page.$eval('#maps', (c) => {
        c.scrollIntoView({ block: 'center' });
        const r = c.getBoundingClientRect();
        return { left: r.left, top: r.top, scale: r.width / 1140 };
      });
      const centre = (panel, ix, iy) => ({ x: box.left + (panel * 380 + 40 + (ix + 0.5) * 24) * box.scale, y: box.top + (48 + (10 - iy + 0.5) * 24) * box.scale });
      for (const [panel, ix, iy] of [[0, 2, 7], [2, 2, 7], [1, 10, 0]]) {
        const at = centre(panel, ix, iy);
        await page.mouse.move(at.x, at.y);
        expect(told(await readout()), ix, iy);
      }
      // The pointer's cell is marked in every panel: its corner is drawn in ink.
      const corner = await page.$eval('#maps', (c) => {
        const ratio = c.width / 1140;
        const { data } = c.getContext('2d').getImageData(Math.floor((380 + 40 + 10 * 24 + 0.5) * ratio), Math.floor((48 + 10 * 24 + 0.5) * ratio), 1, 1);
        return [...data.slice(0, 3)];
      });
      assert.deepEqual(corner, [0x26, 0x28, 0x2e], 'the marked cell of the exact panel');
      await page.mouse.move(box.left + 2, box.top + 2);
      assert.match(await readout(), /^Point at a cell/, 'off the cells the readout says how to use it');

      await page.focus('#maps');
      expect(told(await readout()), 5, 5);
      for (const [key, ix, iy] of [['ArrowRight', 6, 5], ['ArrowUp', 6, 6], ['ArrowLeft', 5, 6], ['ArrowDown', 5, 5]]) {
        await page.keyboard.press(key);
        expect(told(await readout()), ix, iy);
      }
      for (let i = 0; i < 7; ++i) await page.keyboard.press('ArrowRight');
      expect(told(await readout()), 10, 5);
      assert.equal(await page.$eval('#maps', (c) => c.getAttribute('aria-describedby')), 'cell-out', 'the readout describes the maps');
      assert.equal(await page.$eval('#cell-out', (e) => e.getAttribute('aria-live')), 'polite');
      assert.deepEqual(session.problems, []);
    } finally {
      await session.close();
    }
  });

  for (const level of [1, 3, -7]) {
    test(`level ${level}: the explanation's figure is the largest |file − exact| of the downloaded Result.txt`, async () => {
      const session = await openSession(browser.browser, server.url, { width: 1280, height: 900 });
      const { page } = session;
      try {
        assert.equal(await session.enter(String(level)), 'waiting');
        const values = resultValues(await session.download());
        let largest = -1;
        let at = null;
        for (let ix = 0; ix <= 10; ++ix) {
          for (let iy = 0; iy <= 10; ++iy) {
            const d = Math.abs(values[ix][iy] - exactValue(level, ix, iy));
            if (d > largest + 1e-12) [largest, at] = [d, [ix, iy]];
          }
        }
        const why = await page.$eval('#why', (e) => ({ text: e.textContent, largest: Number(e.dataset.largest) }));
        assert.ok(Math.abs(why.largest - largest) <= 1e-12, `the page's ${why.largest} against ${largest}`);
        assert.ok(why.text.includes(`largest |file − exact| is ${Number(largest.toPrecision(3))}, at x ${at[0]}, y ${at[1]}.`), why.text);
        assert.match(why.text, /forward Euler/);
        assert.match(why.text, /phase falls short of a full turn/);

        // The drift under the animation: none at the start, the second swell
        // above the first, and at the last frame the figure again.
        const drift = (step) => page.evaluate((s) => {
          const slider = document.getElementById('step');
          slider.value = String(s / 900);
          slider.dispatchEvent(new Event('input'));
          return document.getElementById('drift-out').textContent;
        }, step);
        const size = (text) => shownNumber(/here: (\S+)/.exec(text)[1]);
        assert.ok(size(await drift(0)) < 1e-5, 'the start is the eigenstate');
        assert.ok(size(await drift(67500)) > size(await drift(22500)), 'the lag shows more at three quarters of the period than at one');
        assert.ok(Math.abs(size(await drift(90000)) - largest) <= 0.01 * largest, 'the last frame shows the figure');
        assert.deepEqual(session.problems, []);
      } finally {
        await session.close();
      }
    });
  }

  test('the colour bars: ticks with minus signs, a label, and every text at least 12 CSS pixels', async () => {
    for (const viewport of [{ width: 1280, height: 900 }, { width: 390, height: 844 }]) {
      const session = await openSession(browser.browser, server.url, viewport);
      const { page } = session;
      try {
        await page.evaluate(recordCanvasText);
        assert.equal(await session.enter('1'), 'waiting');
        await page.click('#play');
        await page.waitForFunction(() => !/^step 90000 /.test(document.getElementById('step-out').textContent), { timeout: 10000 });
        await page.click('#play');
        const { drawn, shownAt } = await page.evaluate(() => {
          const shown = {};
          for (const canvas of document.querySelectorAll('canvas')) {
            const ratio = Math.max(1, window.devicePixelRatio || 1);
            shown[canvas.id] = canvas.clientWidth / (canvas.width / ratio);
          }
          return { drawn: window.drawnTexts, shownAt: shown };
        });
        const ticks = drawn.filter((d) => d.align === 'left' && d.baseline === 'middle');
        assert.ok(ticks.some((d) => d.text === '\u22120.5') && ticks.some((d) => d.text === '\u22121'), 'negative ticks drawn with a minus sign');
        assert.deepEqual(ticks.filter((d) => d.text.includes('-')).map((d) => d.text), [], 'ticks with a hyphen');
        for (const canvas of ['maps', 'animation']) {
          const labels = drawn.filter((d) => d.canvas === canvas && d.align === 'left' && d.baseline === 'top').map((d) => d.text);
          assert.ok(labels.includes('Re ψ'), `${canvas}: the bar's label (${labels.join(', ')})`);
        }
        assert.ok(drawn.some((d) => d.text === '×10⁻³'), 'the difference bar says the power of ten of its ticks');
        const small = drawn.filter((d) => Number(/([\d.]+)px/.exec(d.font)[1]) * shownAt[d.canvas] < 11.99)
          .map((d) => `${d.canvas} "${d.text}" ${d.font} shown at ${shownAt[d.canvas].toFixed(3)}`);
        assert.deepEqual([...new Set(small)], [], `${viewport.width} px: texts below 12 CSS pixels`);
      } finally {
        await session.close();
      }
    }
  });

  test('once the run has ended: no Ctrl+C or Ctrl+D, and no call to type a level', async () => {
    const session = await openSession(browser.browser, server.url, { width: 390, height: 844 });
    const { page } = session;
    try {
      assert.equal(await visible(page, '#ctrl-c'), true);
      assert.equal(await visible(page, '#ctrl-d'), true);
      const asksForLevel = async () => /Type an energy level/.test(await page.$eval('#animation-panel', (e) => e.innerText));
      assert.equal(await asksForLevel(), true);
      assert.equal(await session.enter('x'), 'ended');
      assert.equal(await visible(page, '#ctrl-c'), false, 'Ctrl+C after the end');
      assert.equal(await visible(page, '#ctrl-d'), false, 'Ctrl+D after the end');
      assert.equal(await visible(page, '#entry'), false, 'the entry field after the end');
      assert.equal(await asksForLevel(), false, 'the call to type a level after the end');
      assert.match(await page.$eval('#animation-panel', (e) => e.innerText), /ended before it integrated/);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'new-run');
      await page.keyboard.press('Enter');
      assert.equal(await session.settle(), 'waiting');
      assert.equal(await visible(page, '#ctrl-c'), true, 'Ctrl+C is back in a new run');
      assert.equal(await asksForLevel(), true, 'a new run asks again');
      assert.equal(await session.enter('2'), 'waiting');
      assert.equal(await session.enter('1'), 'ended');
      assert.equal(await visible(page, '#ctrl-c'), false, 'Ctrl+C after a whole run');
      assert.equal(await visible(page, '#ctrl-d'), false, 'Ctrl+D after a whole run');
      assert.equal(await visible(page, '#download'), true, 'the download stays');
      const download = await page.$eval('#download', (e) => e.getBoundingClientRect().top + window.scrollY);
      assert.ok(download < 844, `the download is within the first screen at 390 px (${download.toFixed(0)} px down)`);
      assert.deepEqual(session.problems, []);
    } finally {
      await session.close();
    }
  });
}, axeReason());
