// The page without its server: the service worker keeps the whole site, a
// reload with the server stopped runs a level as the native program does,
// a new build's worker replaces the kept build, and the web app manifest
// and its icons are there to install the page from.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { eachEngine, launchBrowser, openSession, root, runNative, serveSite, siteDir, tempDir } from './harness.mjs';

// The cache name a built service worker keeps the site under.
function cacheName(dir) {
  const match = /^const CACHE = '([^']+)';$/m.exec(fs.readFileSync(path.join(dir, 'service-worker.js'), 'utf8'));
  assert.ok(match, `no cache name in ${dir}/service-worker.js`);
  return match[1];
}

// Every file of the site in `dir` but its service worker, by its path there.
const siteNames = (dir) => fs.readdirSync(dir, { recursive: true })
  .filter((name) => name !== 'service-worker.js' && fs.statSync(path.join(dir, name)).isFile())
  .map((name) => name.split(path.sep).join('/'));

// The site's files as the worker's cache holds them: their paths from the
// server's root, the page's own ('/') included.
const siteFiles = (dir) => ['/', ...siteNames(dir).map((name) => `/${name}`)].sort();

// Writes `dir`/service-worker.js for the files in `dir`, as the build does.
function writeServiceWorker(dir) {
  const files = siteNames(dir);
  const run = spawnSync('cmake', [
    `-DTEMPLATE=${path.join(root, 'web/service-worker.js.in')}`, `-DSITE=${dir}`, `-DFILES=${files.join(',')}`,
    `-DOUTPUT=${path.join(dir, 'service-worker.js')}`, '-P', path.join(root, 'web/service-worker.cmake'),
  ], { encoding: 'utf8' });
  assert.equal(run.status, 0, `cmake -P web/service-worker.cmake: ${run.stderr}`);
}

// Until a service worker controls the page: at once if one does, else at
// the change of controller; an error after a minute without.
const controlled = (page) => page.evaluate(() => new Promise((resolve, reject) => {
  if (navigator.serviceWorker.controller !== null) resolve();
  else navigator.serviceWorker.addEventListener('controllerchange', () => resolve(), { once: true });
  setTimeout(() => reject(new Error('no service worker took control of the page in a minute')), 60000);
}));

// The page's caches: each name with the paths of what it holds, sorted.
const caches = (page) => page.evaluate(async () => Promise.all((await window.caches.keys()).map(async (name) => {
  const requests = await (await window.caches.open(name)).keys();
  return { name, paths: requests.map((request) => new URL(request.url).pathname).sort() };
})));

// Whether anything answers at `url` now.
const answers = (url) => fetch(url).then(() => true, () => false);

// A PNG's width and height, from its header.
function pngSize(bytes) {
  assert.ok(bytes.subarray(0, 8).equals(Buffer.from('\x89PNG\r\n\x1a\n', 'latin1')), 'a PNG signature');
  assert.equal(bytes.subarray(12, 16).toString('latin1'), 'IHDR');
  return `${bytes.readUInt32BE(16)}x${bytes.readUInt32BE(20)}`;
}

test('the web app manifest names the page, opens it alone, and its icons are PNGs of the sizes it says', () => {
  const manifest = JSON.parse(fs.readFileSync(path.join(siteDir, 'manifest.webmanifest'), 'utf8'));
  assert.equal(manifest.name, 'wavebox — a particle in a box');
  assert.equal(manifest.short_name, 'wavebox');
  assert.equal(manifest.start_url, './');
  assert.equal(manifest.display, 'standalone');
  assert.match(manifest.theme_color, /^#[0-9a-f]{6}$/);
  assert.deepEqual(manifest.icons.map((icon) => icon.sizes), ['192x192', '512x512']);
  for (const icon of manifest.icons) {
    assert.equal(icon.type, 'image/png');
    assert.equal(pngSize(fs.readFileSync(path.join(siteDir, icon.src))), icon.sizes, icon.src);
  }
  const html = fs.readFileSync(path.join(siteDir, 'index.html'), 'utf8');
  assert.match(html, /<link rel="manifest" href="manifest\.webmanifest">/);
  assert.match(html, new RegExp(`<meta name="theme-color" content="${manifest.theme_color}">`));
});

test('the worker\'s cache name changes with any file of the site and with nothing else', () => {
  const dir = tempDir('wavebox-site-');
  try {
    fs.cpSync(siteDir, dir, { recursive: true });
    writeServiceWorker(dir);
    const first = cacheName(dir);
    assert.equal(first, cacheName(siteDir), 'the build\'s name for the same files');
    writeServiceWorker(dir);
    assert.equal(cacheName(dir), first, 'the same files, the same name');
    for (const file of ['wavebox.wasm', 'page.css', 'icon-192.png']) {
      const kept = fs.readFileSync(path.join(dir, file));
      fs.appendFileSync(path.join(dir, file), '\n');
      writeServiceWorker(dir);
      assert.notEqual(cacheName(dir), first, `a byte more in ${file}`);
      fs.writeFileSync(path.join(dir, file), kept);
    }
    writeServiceWorker(dir);
    assert.equal(cacheName(dir), first, 'the files as they were');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

eachEngine('the page without its server', (engine) => {
  let launched;

  before(async () => {
    assert.ok(fs.existsSync(path.join(siteDir, 'service-worker.js')), `no ${siteDir}/service-worker.js: build the site first (make web)`);
    launched = await launchBrowser(engine);
  });

  after(async () => {
    await launched?.close();
  });

  test('the page links its manifest, whose icons it loads; Chromium finds the page installable', async (t) => {
    const server = await serveSite(siteDir);
    try {
      const session = await openSession(launched.browser, server.url);
      try {
        const { manifest, icons } = await session.page.evaluate(async () => {
          const read = await fetch(document.querySelector('link[rel="manifest"]').href);
          const parsed = await read.json();
          const sizes = await Promise.all(parsed.icons.map((icon) => new Promise((resolve, reject) => {
            const image = new Image();
            image.onload = () => resolve(`${image.naturalWidth}x${image.naturalHeight}`);
            image.onerror = () => reject(new Error(`${icon.src} does not load`));
            image.src = new URL(icon.src, read.url).href;
          })));
          return { manifest: parsed, icons: sizes };
        });
        assert.equal(manifest.short_name, 'wavebox');
        assert.deepEqual(icons, manifest.icons.map((icon) => icon.sizes));
        assert.deepEqual(session.problems, []);
      } finally {
        await session.close();
      }

      // A private context is never installable: a page of the browser's own.
      const noInstall = engine.browser === 'chrome' ? false : `${engine.name} installs no web apps and reads no manifest for WebDriver BiDi`;
      await t.test('Chromium reads the manifest without an error and could install the page', { skip: noInstall }, async () => {
        const page = await launched.browser.newPage();
        try {
          await page.goto(server.url);
          await controlled(page);
          const cdp = await page.createCDPSession();
          const { errors, manifest } = await cdp.send('Page.getAppManifest');
          assert.deepEqual(errors, []);
          assert.equal(manifest.name, 'wavebox — a particle in a box');
          assert.deepEqual((await cdp.send('Page.getInstallabilityErrors')).installabilityErrors, []);
        } finally {
          await page.close();
        }
      });
    } finally {
      await server.close();
    }
  });

  test('kept whole: reloaded with the server stopped, level 3 runs as the native program runs it', async (t) => {
    const native = await runNative('3\n1\n', { env: { RTE_DISABLE_STACK_TRACE: '1' } });
    const server = await serveSite(siteDir);
    let session = null;
    try {
      session = await openSession(launched.browser, server.url);
      await controlled(session.page);
      assert.deepEqual(await caches(session.page), [{ name: cacheName(siteDir), paths: siteFiles(siteDir) }], 'the site in one cache');

      await server.close();
      assert.equal(await answers(server.url), false, 'the server is gone');
      await session.page.reload();
      assert.equal(await session.settle(), 'waiting');
      assert.equal(await session.enter('3'), 'waiting');
      const bytes = await session.download();
      assert.ok(bytes.equals(native.result), 'the downloaded Result.txt equals the native one byte for byte');
      assert.equal(await session.enter('1'), 'ended');
      assert.equal(await session.shownStatus(), native.status);
      assert.equal(await session.streamText('out'), native.stdout.replace(/\r*\n/g, '\n'));
      assert.deepEqual(session.problems, []);
      const line = `${engine.name}: reloaded without the server, level 3: Result.txt ${bytes.length} bytes, equal to the native one`;
      t.diagnostic(line);
      console.log(line);
    } finally {
      await session?.close();
      await server.close();
    }
  });

  test('a new build takes the old one\'s place, and is what a reload without the server shows', async () => {
    const dir = tempDir('wavebox-site-');
    const server = await serveSite(dir);
    let session = null;
    try {
      fs.cpSync(siteDir, dir, { recursive: true });
      session = await openSession(launched.browser, server.url);
      await controlled(session.page);
      const old = cacheName(dir);
      assert.deepEqual((await caches(session.page)).map((c) => c.name), [old]);

      // The rebuild: one file changed, the worker written anew.
      fs.appendFileSync(path.join(dir, 'page.css'), '/* rebuilt */\n');
      writeServiceWorker(dir);
      const rebuilt = cacheName(dir);
      assert.notEqual(rebuilt, old);
      // The new worker controls the page before its activation has dropped
      // the old cache: until it is activated.
      await session.page.evaluate(() => new Promise((resolve, reject) => {
        navigator.serviceWorker.addEventListener('controllerchange', () => {
          const worker = navigator.serviceWorker.controller;
          if (worker.state === 'activated') resolve();
          else worker.addEventListener('statechange', () => worker.state === 'activated' && resolve());
        }, { once: true });
        navigator.serviceWorker.getRegistration().then((registration) => registration.update()).catch(reject);
      }));
      assert.deepEqual(await caches(session.page), [{ name: rebuilt, paths: siteFiles(dir) }], 'the new build alone is kept');

      await server.close();
      await session.page.reload();
      assert.equal(await session.settle(), 'waiting');
      const css = await session.page.evaluate(() => fetch('page.css').then((response) => response.text()));
      assert.ok(css.endsWith('/* rebuilt */\n'), 'the new build\'s page.css');
      assert.deepEqual(session.problems, []);
    } finally {
      await session?.close();
      await server.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('registered only where the browser has service workers; the page runs either way', async () => {
    const native = await runNative('1\n1\n', { env: { RTE_DISABLE_STACK_TRACE: '1' } });
    const server = await serveSite(siteDir);
    try {
      for (const hidden of [true, false]) {
        const before = server.requests.length;
        const hide = (page) => page.evaluateOnNewDocument(() => delete Navigator.prototype.serviceWorker);
        const session = await openSession(launched.browser, server.url, undefined, { beforeLoad: hidden ? hide : null });
        const kind = hidden ? 'with service workers hidden' : 'with service workers';
        try {
          assert.equal(await session.page.evaluate(() => 'serviceWorker' in navigator), !hidden);
          if (!hidden) await controlled(session.page);
          assert.equal(server.requests.slice(before).includes('/service-worker.js'), !hidden, `the worker asked for ${kind}`);
          assert.equal(await session.enter('1'), 'waiting');
          assert.ok((await session.download()).equals(native.result), `Result.txt ${kind}`);
          assert.equal(await session.enter('1'), 'ended');
          assert.equal(await session.shownStatus(), native.status);
          assert.deepEqual(session.problems, []);
        } finally {
          await session.close();
        }
      }
    } finally {
      await server.close();
    }
  });
});
