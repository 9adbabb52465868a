// The About line on the page of the real program: the version, the data folder with "Open
// folder" (run against a fake xdg-open on the program's PATH, which writes down what it was
// asked to open, so that nothing real opens), the log and the licences.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, line, screenshots, until, withRealPage } from './harness.mjs';
import { RealProgram, realProgramSkip } from './program.mjs';

const skip = realProgramSkip();
let browser;
before(async () => { if (!skip) browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// A program whose PATH holds only bin: with a fake opener in it, or none.
function programWith(opener) {
  const program = new RealProgram({ engine: 'missing' });
  const bin = path.join(program.root, 'bin');
  fs.mkdirSync(bin);
  program.opened = path.join(program.root, 'opened.txt');
  if (opener) {
    fs.writeFileSync(path.join(bin, 'xdg-open'),
      `#!/bin/sh\nprintf '%s\\n' "$@" > '${program.opened}.tmp'\n/bin/mv '${program.opened}.tmp' '${program.opened}'\n`, { mode: 0o755 });
  }
  program.env.PATH = bin;
  return program;
}

const aboutLine = (page) => page.locator('#about').evaluate((e) => e.innerText.replace(/\s+/g, ' ').trim());

describe('the About line', { skip }, () => {
  test('tells the version, the data folder, the log and the licences; Open folder opens the data folder', async () => {
    const program = programWith(true);
    await withRealPage(browser, program, async (page) => {
      await until(page, () => !document.getElementById('about').hidden);
      assert.match(await aboutLine(page), new RegExp(`^Tavrune for PC \\d+\\.\\d+\\.\\d+ · Data folder ${program.data.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} Open folder · Log Licences$`));
      assert.equal(await page.locator('#about a').getAttribute('href'), '/api/log');
      await page.locator('#about summary').click();
      assert.match(await page.locator('#about-licences').textContent(), /licences are in \/usr\/share\/doc/);
      await screenshots(page, 'words-about');

      await page.getByRole('button', { name: 'Open folder' }).click();
      for (let i = 0; i < 600 && !fs.existsSync(program.opened); i++) await new Promise((r) => setTimeout(r, 50));
      assert.equal(fs.readFileSync(program.opened, 'utf8'), program.data + '\n', 'the data folder, and only it');
      assert.deepEqual(await line(page, '#about-line'), { text: '', error: false });
    });
  });

  test('with no opener on the system, Open folder says where the folder is', async () => {
    const program = programWith(false);
    await withRealPage(browser, program, async (page) => {
      await until(page, () => !document.getElementById('about').hidden);
      await page.getByRole('button', { name: 'Open folder' }).click();
      await until(page, () => document.getElementById('about-line').classList.contains('error'));
      assert.deepEqual(await line(page, '#about-line'),
        { text: `This PC has no program set up to open folders. Open the folder yourself: ${program.data}`, error: true });
      await screenshots(page, 'words-no-opener');
    });
  });
});
