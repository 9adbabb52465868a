// The real program's log from the page: a sync that fails shows its error with "Details", which
// opens the program's log in a new tab, where the failure stands as one line.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launchBrowser, until, withRealPage } from './harness.mjs';
import { RealProgram, realProgramSkip, toneAudio } from './program.mjs';

const skip = realProgramSkip();
let browser;
before(async () => { if (!skip) browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

describe('the real program\'s log', { skip }, () => {
  test('a failed sync shows Details, which opens the log with the failure in it', async () => {
    const program = new RealProgram({ script: 'say the model\\nwould not load\nexit 10\n' });
    const walden = program.fileBook({ title: 'Walden', audio: toneAudio(path.join(program.root, 'tone.flac')) });
    await withRealPage(browser, program, async (page) => {
      const doc = await program.stateWhen((d) => d.books.some((b) => b.pairId === walden.pairId && b.error));
      const error = doc.books.find((b) => b.pairId === walden.pairId).error;
      const row = page.getByRole('listitem').filter({ hasText: 'Walden' });
      const details = row.getByRole('link', { name: 'Details' });
      await details.waitFor();
      // The line says what to do; the program's own text is the title of Details, and in the log.
      assert.equal(await row.locator('.meta').textContent(),
        "The speech engine couldn't read this audiobook. Try again, or add the audio again if the file is damaged.");
      assert.equal(await details.getAttribute('title'), error);

      const [tab] = await Promise.all([page.context().waitForEvent('page'), details.click()]);
      await tab.waitForLoadState();
      assert.equal(new URL(tab.url()).pathname, '/api/log');
      const text = await tab.evaluate(() => document.body.innerText);
      const lines = text.split('\n').filter((l) => l !== '');
      assert.match(lines[0], /^\S+ start Tavrune for PC \S+ started; data folder /);
      const flat = error.replaceAll('\n', '\\n');
      assert.ok(lines.some((l) => l.endsWith(` sync the sync of "Walden" failed: ${flat}`)), text);
    });
  });
});
