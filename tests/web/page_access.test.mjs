// The page for everyone and on every screen: axe-core's rules and a layout
// check in each state at a laptop's and two phones' widths, pasted lines,
// the colour bars' ticks and the controls once the run has ended.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, lines, openSession, runNative, serveSite, siteDir, skipReason } from './harness.mjs';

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
// must not wrap (the step counter and each phrase of the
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
    for (const e of document.querySelectorAll('#step-out, .map-title .phrase')) {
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

// Pasted text, as the browser hands a paste of the clipboard to the field.
function paste(page, text) {
  return page.$eval('#entry', (field, pasted) => {
    const data = new DataTransfer();
    data.setData('text/plain', pasted);
    field.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

const visible = (page, selector) => page.$eval(selector, (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden');

const reason = skipReason() ?? axeReason();
const suite = reason ? (name) => test(name, { skip: reason }, () => {}) : describe;

suite('the page for everyone, on every screen', () => {
  let server;
  let browser;
  let axeSource;
  const report = [];

  before(async () => {
    assert.ok(fs.existsSync(`${siteDir}/wavebox.wasm`), `no ${siteDir}/wavebox.wasm: build the site first (make web)`);
    axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
    server = await serveSite(siteDir);
    browser = await launchBrowser();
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
        await page.focus('#entry');
        if (one.field) {
          await page.keyboard.type(one.field);
          await page.$eval('#entry', (e, at) => e.setSelectionRange(at, at), one.caret);
        }
        await paste(page, one.paste);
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

  test('the colour bars: ticks with minus signs, and every text at least 12 CSS pixels', async () => {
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
});
