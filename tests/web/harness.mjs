// What the browser tests stand on: the site served on 127.0.0.1, headless
// Chromium and Firefox, the native wavebox for the expected outcomes, and
// the page's dialogue driven from the keyboard.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../..');
export const siteDir = path.resolve(process.env.WAVEBOX_SITE || path.join(root, 'build-web/site'));
export const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
export const firefox = process.env.FIREFOX || '/usr/bin/firefox-esr';

// The browser engines the page is tested in: Chromium through the DevTools
// protocol, Firefox through WebDriver BiDi.
export const engines = [
  { name: 'Chromium', browser: 'chrome', executablePath: chromium, package: 'chromium', variable: 'CHROMIUM' },
  { name: 'Firefox', browser: 'firefox', executablePath: firefox, package: 'firefox-esr', variable: 'FIREFOX' },
];

export function nativeProgram() {
  if (process.env.WAVEBOX_NATIVE) return path.resolve(process.env.WAVEBOX_NATIVE);
  const built = path.join(root, 'build-dev/wavebox');
  return fs.existsSync(built) ? built : path.join(root, 'build/wavebox');
}

// wavebox-plot of the native build, to draw the same Result.txt.
export function plotProgram() {
  if (process.env.WAVEBOX_PLOT) return path.resolve(process.env.WAVEBOX_PLOT);
  return path.join(path.dirname(nativeProgram()), 'wavebox-plot');
}

// Why the browser tests cannot run in `engine` here, or null.
export function skipReason(engine = engines[0]) {
  try {
    fs.accessSync(engine.executablePath, fs.constants.X_OK);
  } catch {
    return `no ${engine.name} at ${engine.executablePath} (install the ${engine.package} package or set ${engine.variable})`;
  }
  try {
    createRequire(import.meta.url).resolve('puppeteer-core');
  } catch {
    return 'no puppeteer-core in tests/web/node_modules (npm ci there installs it)';
  }
  return null;
}

// The suite `title` once for each engine, as `body(engine)`; an engine
// that cannot run here (or `reason`, for all) is one skipped test that
// says why.
export function eachEngine(title, body, reason = null) {
  for (const engine of engines) {
    const why = reason ?? skipReason(engine);
    if (why) test(`${title} in ${engine.name}`, { skip: why }, () => {});
    else describe(`${title} in ${engine.name}`, () => body(engine));
  }
}

export const tempDir = (prefix) => fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), prefix));

const mimeTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
  '.webmanifest': 'application/manifest+json',
  '.txt': 'text/plain; charset=utf-8',
};

// A static server for the site folder on a free port; it logs what it served.
export async function serveSite(dir) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(url.pathname);
    const file = path.join(dir, decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname));
    if (!file.startsWith(dir + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    fs.readFile(file, (error, data) => {
      if (error) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, {
        'Content-Type': mimeTypes[path.extname(file)] || 'application/octet-stream',
        'Cache-Control': 'no-store',
      });
      res.end(data);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    requests,
    close: () => new Promise((r) => {
      server.close(r);
      // The browser's idle connections too, so that the server is gone at once.
      server.closeAllConnections();
    }),
  };
}

// The engine headless, with a fresh profile and no connections of its own.
// Firefox gets the profile as its home too: it touches no home of the user's,
// and as root it does not refuse a home that another user owns. Nor does it
// open its downloads panel at a download: the panel takes the focus from the
// page, and no input a test sends reaches the panel to close it again.
export async function launchBrowser(engine = engines[0]) {
  const { default: puppeteer } = await import('puppeteer-core');
  const profile = tempDir(`wavebox-${engine.browser}-`);
  const browser = engine.browser === 'firefox'
    ? await puppeteer.launch({
      browser: 'firefox', executablePath: engine.executablePath, headless: true, userDataDir: profile,
      env: { ...process.env, HOME: profile },
      extraPrefsFirefox: { 'browser.download.alwaysOpenPanel': false },
    })
    : await puppeteer.launch({
      executablePath: engine.executablePath,
      headless: true,
      args: [
        // Chromium refuses to start as root inside its sandbox; users are not root.
        ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
        '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        `--user-data-dir=${profile}`,
      ],
    });
  return {
    browser,
    engine,
    close: async () => {
      await browser.close();
      // The browser's last processes may still be leaving the profile.
      fs.rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
    },
  };
}

// The system call numbers of read(2) on the processors Node runs on here.
const readCall = { x64: 0, arm64: 63, ia32: 3, arm: 3 }[process.arch];

// Whether the process sleeps in a read of its standard input, as
// /proc/PID/syscall tells (null when it cannot be read here).
function waitsReadingInput(pid) {
  let fields;
  try {
    fields = fs.readFileSync(`/proc/${pid}/syscall`, 'utf8').trim().split(' ');
  } catch {
    return null;
  }
  return Number(fields[0]) === readCall && Number(fields[1]) === 0;
}

// Why a native run cannot be seen waiting in its read here, or null.
export function readsUnseenReason() {
  if (readCall === undefined) return `no read(2) number known for ${process.arch}`;
  if (waitsReadingInput(process.pid) === null) return '/proc/PID/syscall cannot be read here';
  return null;
}

// Calls `then` once the process waits in a read of its standard input. A
// poll of the process's state, every millisecond: the kernel sends no event
// for it. It stops when the process has ended (`ended()`), and fails after a
// minute.
function whenReadingInput(pid, ended, then, failed) {
  const deadline = Date.now() + 60000;
  const look = () => {
    if (ended()) return;
    const waits = waitsReadingInput(pid);
    if (waits === null) failed(new Error(`/proc/${pid}/syscall cannot be read`));
    else if (waits) then();
    else if (Date.now() > deadline) failed(new Error('the native run never waited in a read of its input'));
    else setTimeout(look, 1);
  };
  look();
}

// The native program's run in a folder of its own, with no environment but
// PATH and `env` (a caller's RTE_ settings would change what it shows): its
// standard output and error, exit status and Result.txt (null when it wrote
// none). With `interruptAtPrompt` it is sent SIGINT once it has shown its
// first prompt (or the text given there, a later prompt's) and waits in its
// read (see readsUnseenReason).
export function runNative(input, { interruptAtPrompt = false, env = {} } = {}) {
  const dir = tempDir('wavebox-native-');
  const prompt = typeof interruptAtPrompt === 'string' ? interruptAtPrompt : 'Energy level?';
  return new Promise((resolve, reject) => {
    const child = spawn(nativeProgram(), [], { cwd: dir, stdio: ['pipe', 'pipe', 'pipe'], env: { PATH: process.env.PATH, ...env } });
    const out = [];
    const err = [];
    child.stdout.on('data', (chunk) => {
      out.push(chunk);
      if (interruptAtPrompt && Buffer.concat(out).includes(prompt)) {
        interruptAtPrompt = false;
        whenReadingInput(child.pid, () => child.exitCode !== null || child.signalCode !== null, () => child.kill('SIGINT'), (error) => {
          child.kill('SIGKILL');
          reject(error);
        });
      }
    });
    child.stderr.on('data', (chunk) => err.push(chunk));
    // A run that ends before it reads its input (a bad name at start-up)
    // closes the pipe: the write's EPIPE is no failure of the run.
    child.stdin.on('error', () => {});
    child.on('error', reject);
    child.on('close', (code, signal) => {
      const resultPath = path.join(dir, 'Result.txt');
      const result = fs.existsSync(resultPath) ? fs.readFileSync(resultPath) : null;
      fs.rmSync(dir, { recursive: true, force: true });
      resolve({
        stdout: Buffer.concat(out).toString('latin1'),
        stderr: Buffer.concat(err).toString('latin1'),
        status: code ?? 128 + os.constants.signals[signal],
        result,
      });
    });
    if (!interruptAtPrompt) child.stdin.end(input);
    else child.stdin.write(input);
  });
}

// Console text as a page shows it: every line ends with one "\n".
export const lines = (text) => text.replace(/\r*\n/g, '\n');

// The page in one run, driven as a person at the keyboard drives it.
export class Session {
  // downloads: the folder the context's downloads go to; whenDownloaded:
  // (url, ended) calls ended(state) once the browser reports the download of
  // url ended, 'completed' or otherwise, and gives back its own undoing.
  constructor(page, downloads, whenDownloaded) {
    this.page = page;
    this.downloads = downloads;
    this.whenDownloaded = whenDownloaded;
  }

  state() {
    return this.page.evaluate(() => document.body.dataset.state);
  }

  // Until the program waits for an entry or has ended; the state reached.
  async settle() {
    await this.page.waitForFunction(() => ['waiting', 'ended', 'failed'].includes(document.body.dataset.state), { timeout: 60000 });
    const state = await this.state();
    if (state === 'failed') throw new Error(`the page failed: ${await this.exitText()}`);
    return state;
  }

  async enter(text) {
    await this.page.focus('#entry');
    await this.page.keyboard.type(text);
    await this.page.keyboard.press('Enter');
    return this.settle();
  }

  async chord(key) {
    await this.page.focus('#entry');
    await this.page.keyboard.down('Control');
    await this.page.keyboard.press(key);
    await this.page.keyboard.up('Control');
    return this.settle();
  }

  // Until the worker says its warm-up runs are done.
  async warm() {
    await this.page.waitForFunction(() => document.getElementById('timing').dataset.warm === 'true', { timeout: 60000 });
  }

  // The transcript's text of one stream ('out', 'err' or 'in').
  streamText(stream) {
    return this.page.$$eval(`#transcript .stream-${stream}`, (spans) => spans.map((s) => s.textContent).join(''));
  }

  exitText() {
    return this.page.$eval('#exit', (e) => (e.hidden ? '' : e.textContent));
  }

  // The exit status the page shows, as a number.
  async shownStatus() {
    const match = /exit status (\d+)/.exec(await this.exitText());
    return match ? Number(match[1]) : null;
  }

  // Result.txt as the page's download link delivers it, read once the
  // browser reports the download complete.
  async download() {
    for (const name of fs.readdirSync(this.downloads)) fs.rmSync(path.join(this.downloads, name));
    const url = await this.page.$eval('#download', (link) => link.href);
    let bound;
    let undo;
    const finished = new Promise((resolve, reject) => {
      bound = setTimeout(() => reject(new Error('no download of Result.txt reported in a minute')), 60000);
      undo = this.whenDownloaded(url, (state) => {
        if (state === 'completed') resolve();
        else reject(new Error(`the download of Result.txt ended ${state}`));
      });
    });
    await this.page.click('#download');
    await finished.finally(() => {
      clearTimeout(bound);
      undo();
    });
    return fs.readFileSync(path.join(this.downloads, 'Result.txt'));
  }
}

// How the browser reports the end of a download in `context`, as Session
// takes it: through a DevTools session of Chromium's, or Firefox's
// WebDriver BiDi events; and the undoing of the setup.
async function downloadReports(browser, context, downloads) {
  if (browser.protocol === 'webDriverBiDi') {
    const { connection } = browser;
    const whenDownloaded = (url, ended) => {
      const end = (event) => {
        if (event.url === url) ended(event.status === 'complete' ? 'completed' : event.status);
      };
      connection.on('browsingContext.downloadEnd', end);
      return () => connection.off('browsingContext.downloadEnd', end);
    };
    return { whenDownloaded, detach: async () => {} };
  }
  const cdp = await browser.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', {
    behavior: 'allow', downloadPath: downloads, browserContextId: context.id, eventsEnabled: true,
  });
  const whenDownloaded = (url, ended) => {
    let guid = null;
    const begun = (event) => {
      if (event.url === url) guid ??= event.guid;
    };
    const progress = (event) => {
      if (event.guid === guid && event.state !== 'inProgress') ended(event.state);
    };
    cdp.on('Browser.downloadWillBegin', begun);
    cdp.on('Browser.downloadProgress', progress);
    return () => {
      cdp.off('Browser.downloadWillBegin', begun);
      cdp.off('Browser.downloadProgress', progress);
    };
  };
  return { whenDownloaded, detach: () => cdp.detach() };
}

// A new browser context with its downloads going to a folder of its own,
// and the page loaded at the program's first prompt; `beforeLoad(page)`
// runs before the page is loaded (an init script, say).
export async function openSession(browser, siteUrl, viewport = { width: 1200, height: 900 }, { beforeLoad = null } = {}) {
  const downloads = tempDir('wavebox-downloads-');
  // The context's downloads go to the folder, and the browser reports each.
  const bidi = browser.protocol === 'webDriverBiDi';
  const context = await browser.createBrowserContext(bidi ? { downloadBehavior: { policy: 'allow', downloadPath: downloads } } : {});
  const reports = await downloadReports(browser, context, downloads);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  const requested = [];
  page.on('request', (request) => requested.push(request.url()));
  await page.setViewport(viewport);
  if (beforeLoad !== null) await beforeLoad(page);
  await page.goto(siteUrl);
  const session = new Session(page, downloads, reports.whenDownloaded);
  session.problems = problems;
  session.requested = requested;
  session.close = async () => {
    await reports.detach();
    await context.close();
    fs.rmSync(downloads, { recursive: true, force: true });
  };
  await session.settle();
  return session;
}
