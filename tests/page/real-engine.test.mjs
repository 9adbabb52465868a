// The page of the real program started without the speech engine: the engine card asks for the
// download, adding is held back, and books that still need a sync wait for the engine.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { bookLines, launchBrowser, polls, screenshots, withRealPage } from './harness.mjs';
import { RealProgram, realProgramSkip } from './program.mjs';

const skip = realProgramSkip();
let browser;
before(async () => { if (!skip) browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

describe('the real program without the speech engine', { skip }, () => {
  test('shows the engine card, holds adding back, and says which books wait for the engine', async () => {
    const program = new RealProgram({ engine: 'missing' });
    program.fileBook({ title: 'Emma', author: 'Jane Austen', synced: true });
    const walden = program.fileBook({ title: 'Walden', author: 'Henry David Thoreau' });
    program.fileBook({ title: 'Middlemarch', error: 'the speech tool failed: exit status 3' });
    await withRealPage(browser, program, async (page) => {
      const doc = await program.state();
      assert.deepEqual(doc.engine, { job: null, ready: false });
      // The sync queued at start ended at once, leaving the book as it was.
      assert.equal(doc.books.find((b) => b.pairId === walden.pairId).status, undefined);

      const card = page.getByRole('region', { name: 'First, the speech engine' });
      assert.equal(await card.isVisible(), true);
      // On Linux only the model is downloaded; the tools come from the system.
      assert.equal(doc.platform, 'linux');
      assert.match(await card.textContent(), /one-time download of about 148 MB\. Everything runs on this PC\./);
      assert.equal(await page.locator('#engine-tools').isVisible(), true);
      assert.equal(await page.getByText('When Windows asks').isVisible(), false);
      assert.equal(await page.getByRole('button', { name: 'Download' }).isEnabled(), true);
      assert.equal(await page.locator('#engine-progress').isVisible(), false, 'no bar without a download job');
      assert.equal(await page.locator('#engine-line').textContent(), '');

      const addButton = page.getByRole('button', { name: 'Add and sync' });
      assert.equal(await addButton.isEnabled(), false);
      assert.equal(await page.locator('#add-why').textContent(), 'Download the speech engine first.');
      assert.equal(await page.locator('#add-why').isVisible(), true);

      await polls(page);
      assert.deepEqual((await bookLines(page)).map((l) => [l.title, l.status, l.error, l.buttons]), [
        ['Emma', 'Synced. Ready to send.', false, ['Remove']],
        // The program's own text is behind Details; the line says what to do.
        ['Middlemarch', 'The sync of this book failed. Press Try again; if it fails again, Details tell what went wrong.', true, ['Try again', 'Remove']],
        ['Walden', 'Waits for the speech engine.', false, ['Remove']],
      ]);
      await screenshots(page, 'real-first-run');
    });
  });
});
