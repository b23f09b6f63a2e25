// The page's heat maps against wavebox-plot --terminal --level for the same
// Result.txt: the page reads the file, computes the exact eigenstate, the
// ranges and the colours in JavaScript, wavebox-plot in C++, and the titles,
// the panels' names and ranges and every cell's colour must agree.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { eachEngine, launchBrowser, openSession, plotProgram, serveSite, siteDir, tempDir } from './harness.mjs';

// Levels whose pictures differ in kind: a smooth state, NaN cells, the
// drift of a negative level and of the largest one.
const levels = ['3', '0', '-7', '2147483647'];

// What wavebox-plot --terminal --level draws: its title lines, and per panel
// its title and its cells' colours as [ix][iy] of [red, green, blue].
function plotPicture(result, level) {
  const dir = tempDir('wavebox-plot-');
  try {
    fs.writeFileSync(path.join(dir, 'Result.txt'), result);
    const run = spawnSync(plotProgram(), ['--terminal', '--level', level, 'Result.txt'], { cwd: dir, encoding: 'utf8' });
    assert.equal(run.status, 0, `wavebox-plot: ${run.stderr}`);
    // Blocks apart by blank lines: the title, the panels, and with NaN cells
    // the NaN legend, which has no rows of cells.
    const [head, ...blocks] = run.stdout.split('\n\n');
    const panels = blocks.filter((block) => /\n *\d+ \x1b\[48;2;/.test(block)).map((block) => {
      const [title, ...lines] = block.split('\n');
      const rows = lines.filter((line) => /^ *\d+ \x1b\[48;2;/.test(line));
      const colours = rows.map((line) => [...line.matchAll(/\x1b\[48;2;(\d+);(\d+);(\d+)m/g)].map((m) => m.slice(1).map(Number)));
      // Rows from the top (the highest y) down; the page's grid is [ix][iy].
      const side = rows.length;
      const cells = Array.from({ length: side }, (_, ix) => Array.from({ length: side }, (_, iy) => colours[side - 1 - iy][ix]));
      return { title, cells };
    });
    return { title: head.split('\n'), panels };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The page's picture: its title lines, its panels' titles as it names them
// to assistive technology, and the colour at the centre of every cell.
function pagePicture(page, side) {
  return page.evaluate((gridSide) => {
    const title = document.getElementById('map-title').innerText.split('\n');
    const label = document.getElementById('maps').getAttribute('aria-label');
    const names = label.replace(/^Heat maps: /, '').replace(/\. The values are in the table below\.$/, '').split('; ');
    const canvas = document.getElementById('maps');
    const ratio = Math.max(1, window.devicePixelRatio || 1);
    const { data, width } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    // A panel is 380 by 354 CSS pixels, its cells of 24 from (40, 48).
    const across = Math.round(canvas.width / ratio / 380);
    const panels = names.map((name, p) => {
      const left = (p % across) * 380 + 40;
      const top = Math.floor(p / across) * 354 + 48;
      const cells = Array.from({ length: gridSide }, (_, ix) => Array.from({ length: gridSide }, (_, iy) => {
        const x = Math.floor((left + (ix + 0.5) * 24) * ratio);
        const y = Math.floor((top + (gridSide - 1 - iy + 0.5) * 24) * ratio);
        const at = (y * width + x) * 4;
        return [data[at], data[at + 1], data[at + 2]];
      }));
      return { title: name, cells };
    });
    return { title, panels };
  }, side);
}

const noPlot = fs.existsSync(plotProgram()) ? null : `no wavebox-plot at ${plotProgram()} (make build-dev, or WAVEBOX_PLOT)`;

eachEngine('the page draws what wavebox-plot --level draws', (engine) => {
  let server;
  let launched;

  before(async () => {
    assert.ok(fs.existsSync(path.join(siteDir, 'wavebox.wasm')), `no ${siteDir}/wavebox.wasm: build the site first (make web)`);
    server = await serveSite(siteDir);
    launched = await launchBrowser(engine);
  });

  after(async () => {
    await launched?.close();
    await server?.close();
  });

  for (const level of levels) {
    test(`level ${level}: the same titles, panels and cell colours`, async () => {
      const session = await openSession(launched.browser, server.url);
      try {
        assert.equal(await session.enter(level), 'waiting');
        const result = await session.download();
        const plot = plotPicture(result, level);
        assert.equal(plot.panels.length, 3, 'wavebox-plot drew the file, the exact state and the difference');
        const shown = await pagePicture(session.page, plot.panels[0].cells.length);
        assert.deepEqual(shown.title, plot.title, 'the title lines');
        assert.deepEqual(shown.panels.map((p) => p.title), plot.panels.map((p) => p.title), 'the panel titles');
        shown.panels.forEach((panel, p) => assert.deepEqual(panel.cells, plot.panels[p].cells, `the cells of ${panel.title}`));
        assert.deepEqual(session.problems, []);
      } finally {
        await session.close();
      }
    });
  }
}, noPlot);
