// The page in a hostile world, in each engine. A user who does not wait:
// keys typed, Enter, Ctrl+D, Ctrl+C and pastes while an entry is still
// being processed, taken as a terminal takes type-ahead (in Chromium in the
// waiting run and the replay alike), each against the native program. A
// server whose files change under the page's service worker.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
  eachEngine, launchBrowser, lines, nativeProgram, openSession, readsUnseenReason, runNative, serveSite, siteDir, tempDir,
} from './harness.mjs';

// The worker's answers held back while window.holdAnswers is set, and
// handed on by window.releaseAnswers(): a machine slow enough that the
// user's next keys come while the entry before them still runs. The
// number held is window.heldAnswers.length; window.runsAsked counts the
// runs the page has asked of its worker.
function holdAnswers(page) {
  return page.evaluateOnNewDocument(() => {
    const Real = window.Worker;
    window.holdAnswers = false;
    window.heldAnswers = [];
    window.runsAsked = 0;
    window.releaseAnswers = () => {
      window.holdAnswers = false;
      for (const deliver of window.heldAnswers.splice(0)) deliver();
    };
    window.Worker = class extends Real {
      postMessage(message, ...rest) {
        if (message?.type === 'run') window.runsAsked += 1;
        return super.postMessage(message, ...rest);
      }

      addEventListener(type, listener, options) {
        if (type !== 'message') return super.addEventListener(type, listener, options);
        return super.addEventListener(type, (event) => {
          if (window.holdAnswers && event.data?.type === 'done') window.heldAnswers.push(() => listener.call(this, event));
          else listener.call(this, event);
        }, options);
      }
    };
  });
}

const hideSuspending = (page) => page.evaluateOnNewDocument(() => {
  delete WebAssembly.Suspending;
});

async function chord(page, key) {
  await page.keyboard.down('Control');
  await page.keyboard.press(key);
  await page.keyboard.up('Control');
}

// `text` on the clipboard through a copy the browser makes itself (Ctrl+C
// in a field added for the moment), so that Ctrl+V then pastes it.
async function copy(page, text) {
  await page.evaluate((copied) => {
    const source = document.createElement('textarea');
    source.id = 'copy-source';
    source.addEventListener('copy', (event) => {
      event.clipboardData.setData('text/plain', copied);
      event.preventDefault();
      source.dataset.copied = 'true';
    }, { once: true });
    source.value = copied;
    document.body.append(source);
    source.focus();
    source.select();
  }, text);
  await chord(page, 'c');
  assert.ok(await page.$eval('#copy-source', (source) => {
    source.remove();
    return source.dataset.copied === 'true';
  }), 'Ctrl+C copied the text');
}

// What the user does while the level's entry, 3, still runs; `native`:
// the console program's input, and the prompt at which it gets SIGINT.
const typeAhead = [
  {
    name: 'the closing entry typed and sent',
    meanwhile: async (page) => {
      await page.keyboard.type('1');
      await page.keyboard.press('Enter');
    },
    input: '3\n1\n',
  },
  {
    name: 'Enter pressed again, then the closing entry',
    meanwhile: async (page) => {
      await page.keyboard.press('Enter');
      await page.keyboard.type('1');
      await page.keyboard.press('Enter');
    },
    input: '3\n\n1\n',
  },
  { name: 'Ctrl+D', meanwhile: (page) => chord(page, 'd'), input: '3\n' },
  { name: 'Ctrl+C', meanwhile: (page) => chord(page, 'c'), input: '3\n', interruptAt: 'Press any key' },
  {
    // A terminal's control-C drops what was typed ahead of it.
    name: 'the closing entry sent, then Ctrl+C',
    meanwhile: async (page) => {
      await page.keyboard.type('1');
      await page.keyboard.press('Enter');
      await chord(page, 'c');
    },
    input: '3\n',
    interruptAt: 'Press any key',
  },
  {
    name: 'two pasted lines',
    meanwhile: async (page) => {
      await copy(page, '\n1\n');
      await page.focus('#entry');
      await page.evaluate(() => {
        document.addEventListener('paste', () => {
          window.pasted = true;
        }, { once: true });
      });
      await chord(page, 'v');
      // The browser may hand the paste on after the key: until it has reached the page.
      await page.waitForFunction(() => window.pasted === true, { timeout: 60000 });
    },
    input: '3\n\n1\n',
  },
];

eachEngine('the page with entries typed ahead', (engine) => {
  let server;
  let launched;

  before(async () => {
    assert.ok(fs.existsSync(path.join(siteDir, 'wavebox.wasm')), `no ${siteDir}/wavebox.wasm: build the site first (make web)`);
    assert.ok(fs.existsSync(nativeProgram()), `no native wavebox at ${nativeProgram()} (set WAVEBOX_NATIVE)`);
    server = await serveSite(siteDir);
    launched = await launchBrowser(engine);
  });

  after(async () => {
    await launched?.close();
    await server?.close();
  });

  // Chromium has both ways of running; Firefox has no JSPI and replays.
  const modes = engine.browser === 'chrome'
    ? [{ name: 'waiting run', hide: false }, { name: 'replay', hide: true }]
    : [{ name: 'replay', hide: false }];

  // A session whose worker's answers the test holds back, in the mode's
  // way of running.
  const openHeld = (mode) => openSession(launched.browser, server.url, undefined, {
    beforeLoad: async (page) => {
      await holdAnswers(page);
      if (mode.hide) await hideSuspending(page);
    },
  });

  for (const mode of modes) {
    for (const one of typeAhead) {
      const unseen = one.interruptAt ? readsUnseenReason() : null;
      test(`${mode.name}: ${one.name} while the level runs: taken as the console program takes it`, { skip: unseen ?? false }, async () => {
        const env = { RTE_DISABLE_STACK_TRACE: '1' };
        const native = one.interruptAt
          ? await runNative(one.input, { interruptAtPrompt: one.interruptAt, env })
          : await runNative(one.input, { env });
        const session = await openHeld(mode);
        const { page } = session;
        try {
          await page.focus('#entry');
          await page.keyboard.type('3');
          await page.evaluate(() => {
            window.holdAnswers = true;
          });
          await page.keyboard.press('Enter');
          await page.waitForFunction(() => window.heldAnswers.length > 0, { timeout: 60000 });
          assert.equal(await session.state(), 'running', 'the page has not yet had the answer');
          await one.meanwhile(page);
          await page.evaluate(() => window.releaseAnswers());
          assert.equal(await session.settle(), 'ended', 'the program has ended');
          assert.equal(await session.streamText('out'), lines(native.stdout), 'standard output');
          assert.equal(await session.streamText('err'), lines(native.stderr), 'standard error');
          assert.equal(await session.shownStatus(), native.status, 'the status');
          assert.ok(native.result, 'the native run wrote Result.txt');
          assert.ok((await session.download()).equals(native.result), 'Result.txt as the native run writes it');
          assert.deepEqual(session.problems, []);
        } finally {
          await session.close();
        }
      });
    }

    // The blank lines are read and passed over while the program waits for
    // the closing entry: a terminal hands them all on at once.
    test(`${mode.name}: a paste of hundreds of lines is handed to the program in one run`, async () => {
      const pasted = `2\n${'\n'.repeat(300)}1\n`;
      const native = await runNative(pasted, { env: { RTE_DISABLE_STACK_TRACE: '1' } });
      const session = await openHeld(mode);
      const { page } = session;
      try {
        await copy(page, pasted);
        await page.focus('#entry');
        const asked = await page.evaluate(() => window.runsAsked);
        await chord(page, 'v');
        await page.waitForSelector('#transcript .stream-in', { timeout: 60000 });
        assert.equal(await session.settle(), 'ended', 'the program has ended');
        assert.equal(await page.evaluate(() => window.runsAsked) - asked, 1, 'runs of the program for the paste');
        assert.equal(await session.streamText('in'), pasted, 'the lines the program read');
        assert.equal(await session.streamText('out'), lines(native.stdout), 'standard output');
        assert.equal(await session.shownStatus(), native.status, 'the status');
        assert.ok((await session.download()).equals(native.result), 'Result.txt as the native run writes it');
        assert.deepEqual(session.problems, []);
      } finally {
        await session.close();
      }
    });
  }
});

// The state the page's new service worker settles in, as window.installed
// (a promise): 'activated', or 'redundant' for an install that failed. The
// worker is taken as the registration starts, before a failed one drops it.
const watchRegistration = (page) => page.evaluateOnNewDocument(() => {
  const { register } = ServiceWorkerContainer.prototype;
  ServiceWorkerContainer.prototype.register = function registerWatched(...args) {
    const registered = register.apply(this, args);
    window.installed = registered.then((registration) => {
      const worker = registration.installing ?? registration.waiting ?? registration.active;
      const settled = () => ['activated', 'redundant'].includes(worker.state);
      return new Promise((resolve) => {
        if (settled()) resolve(worker.state);
        else worker.addEventListener('statechange', () => settled() && resolve(worker.state));
      });
    });
    return registered;
  };
});

async function installOutcome(page) {
  await page.waitForFunction(() => window.installed !== undefined, { timeout: 60000 });
  return page.evaluate(() => window.installed);
}

// Each kept file's path and SHA-256, in every cache of the page's.
const keptDigests = (page) => page.evaluate(async () => {
  const kept = [];
  for (const name of await caches.keys()) {
    const cache = await caches.open(name);
    for (const request of await cache.keys()) {
      const bytes = await (await cache.match(request)).arrayBuffer();
      const digest = [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))].map((b) => b.toString(16).padStart(2, '0')).join('');
      kept.push({ cache: name, path: new URL(request.url).pathname, digest });
    }
  }
  return kept;
});

eachEngine('the page kept for offline use from a server that changes under it', (engine) => {
  let launched;

  before(async () => {
    assert.ok(fs.existsSync(path.join(siteDir, 'service-worker.js')), `no ${siteDir}/service-worker.js: build the site first (make web)`);
    launched = await launchBrowser(engine);
  });

  after(async () => {
    await launched?.close();
  });

  test('a file of another build on the server is never kept as this build\'s', async () => {
    const dir = tempDir('wavebox-site-');
    const server = await serveSite(dir);
    let session = null;
    try {
      fs.cpSync(siteDir, dir, { recursive: true });
      // The server's run.js is already another build's while its service
      // worker still names this one: a site being copied up.
      fs.appendFileSync(path.join(dir, 'run.js'), '// another build\n');
      session = await openSession(launched.browser, server.url, undefined, { beforeLoad: watchRegistration });
      const outcome = await installOutcome(session.page);
      assert.equal(outcome, 'redundant', 'the worker of a build the server no longer holds whole is not installed');
      const build = (name) => createHash('sha256').update(fs.readFileSync(path.join(siteDir, name))).digest('hex');
      for (const file of await keptDigests(session.page)) {
        const name = file.path === '/' ? 'index.html' : file.path.slice(1);
        assert.equal(file.digest, build(name), `${file.path} in ${file.cache} is the build's own (the worker ${outcome})`);
      }
      // The page runs all the same from its server.
      assert.equal(await session.enter('1'), 'waiting');
      assert.equal(await session.enter('1'), 'ended');
      assert.equal(await session.shownStatus(), 0);
      assert.deepEqual(session.problems, []);
    } finally {
      await session?.close();
      await server.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
