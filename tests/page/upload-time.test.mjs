// The time left of an upload, once the bytes sent and the time taken tell the speed, on the
// page's clock moved on by the test.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { stateDoc } from './fixtures.mjs';
import { gate, launchBrowser, screenshots, until, withPage } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

describe('the upload line', () => {
  // The ebook is a tenth of the bytes and the first part another tenth: once the ebook is in,
  // between 10% and 20% is sent, so the time left lies between 4 and 9 times the wait.
  const rows = [
    { wait: 2000, want: /^Copying the files… (1\d|20)% · file 2 of 3$/ },                           // too soon to tell
    { wait: 5000, want: /^Copying the files… (1\d|20)% · file 2 of 3 · Less than a minute left$/ },  // 20 to 45 s
    { wait: 60000, want: /^Copying the files… (1\d|20)% · file 2 of 3 · About [4-9] min left$/ },    // 4 to 9 min
  ];
  for (const row of rows) {
    test(`after ${row.wait / 1000} s for a tenth: ${row.want.source}`, async () => {
      await withPage(browser, stateDoc(), async (page, s) => {
        await page.clock.install();
        const gates = [gate(), gate(), gate()];
        s.handle('POST /api/upload', async () => { await gates[s.sent('POST /api/upload').length - 1].wait; return { status: 204 }; });
        await page.getByLabel('Ebook (EPUB)').setInputFiles({ name: 'Emma.epub', mimeType: 'application/epub+zip', buffer: Buffer.alloc(1000) });
        await page.getByLabel('Audiobook (one file, or all its parts)').setInputFiles([
          { name: 'Emma 1.mp3', mimeType: 'audio/mpeg', buffer: Buffer.alloc(1000) },
          { name: 'Emma 2.mp3', mimeType: 'audio/mpeg', buffer: Buffer.alloc(8000) }]);
        await page.getByRole('button', { name: 'Add and sync' }).click();
        await s.waitFor('POST /api/upload', 1);
        await page.clock.fastForward(row.wait);
        gates[0].open();
        await s.waitFor('POST /api/upload', 2);
        await until(page, () => document.getElementById('add-line').textContent.includes('file 2 of 3'));
        assert.match(await page.locator('#add-line').textContent(), row.want);
        if (row.wait === 60000) await screenshots(page, 'upload-time-left');
        gates[1].open();
        gates[2].open();
      });
    });
  }
});
