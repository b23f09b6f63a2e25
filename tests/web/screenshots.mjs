// The README's pictures of the page: after a level-3 run and while its
// animation plays, at a laptop's width (1280 x 900) and a phone's (390 x
// 844), taken in headless Chromium from build-web/site.
//   node tests/web/screenshots.mjs [FOLDER]   (default: doc/)
// writes web-run-1280.png, web-run-390.png, web-animation-1280.png and
// web-animation-390.png there.
import path from 'node:path';

import { engines, launchBrowser, openSession, root, serveSite, siteDir, skipReason } from './harness.mjs';

const folder = path.resolve(process.argv[2] ?? path.join(root, 'doc'));
const chromium = engines.find((e) => e.browser === 'chrome');
const why = skipReason(chromium);
if (why) {
  console.error(`screenshots: ${why}`);
  process.exit(1);
}

const server = await serveSite(siteDir);
const launched = await launchBrowser(chromium);
try {
  for (const viewport of [{ width: 1280, height: 900 }, { width: 390, height: 844 }]) {
    const session = await openSession(launched.browser, server.url, viewport);
    try {
      const { page } = session;
      // A warm run, as after a person typed, and the field left as they
      // would leave it.
      await session.warm();
      await session.enter('3');
      await page.$eval('#entry', (e) => e.blur());
      // The laptop's picture is the whole page; the phone's, its result panel.
      const run = path.join(folder, `web-run-${viewport.width}.png`);
      const phone = viewport.width < 600;
      if (phone) await page.$eval('#maps-panel', (e) => e.scrollIntoView());
      await page.screenshot({ path: run, fullPage: !phone });
      // The animation a quarter of the way through, held there; the phone's
      // picture shows the animation's panel.
      await page.click('#play');
      await page.waitForFunction(() => /^step (2[0-9]{4}) /.test(document.getElementById('step-out').textContent), { timeout: 20000, polling: 10 });
      await page.click('#play');
      if (phone) await page.$eval('#animation-panel', (e) => e.scrollIntoView());
      const animation = path.join(folder, `web-animation-${viewport.width}.png`);
      await page.screenshot({ path: animation });
      console.log(`screenshots: ${run}, ${animation}`);
    } finally {
      await session.close();
    }
  }
} finally {
  await launched.close();
  await server.close();
}
