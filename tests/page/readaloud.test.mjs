// The read-aloud EPUB on a synced book's line: the button that asks for it, the line while it is
// made, the download once it is there, the warning beside the button when few heard words were
// found in the ebook, and the program's refusal in words.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { book, pairId, stateDoc, synced } from './fixtures.mjs';
import { bookLines, launchBrowser, until, withPage } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const MAKE = 'Make read-aloud EPUB';
const LOW = ' Few of the heard words were found in the ebook, so the highlighting may be off.';

describe('read-aloud EPUB', () => {
  test('each synced book shows the step it is at; books not synced show nothing', async () => {
    const rows = [
      { title: 'A', fields: {}, want: { text: MAKE, controls: [MAKE] } },
      { title: 'B', fields: { matchRate: 0.31 }, want: { text: MAKE + LOW, controls: [MAKE] } },
      { title: 'C', fields: { matchRate: 0.5 }, want: { text: MAKE, controls: [MAKE] } },
      { title: 'D', fields: { readAloudJob: { state: 'waiting', progress: 0 } },
        want: { text: 'Waiting to make the read-aloud EPUB…', controls: [] } },
      { title: 'D2', fields: { readAloudJob: { state: 'waiting', progress: 0, place: 2 } },
        want: { text: 'Waiting to make the read-aloud EPUB — 2nd in line…', controls: [] } },
      { title: 'E', fields: { readAloudJob: { state: 'preparing', progress: 0.4, message: 'About 2 min left' } },
        want: { text: 'Making the read-aloud EPUB… 40% · About 2 min left', controls: [] } },
      { title: 'F', fields: { readAloudBytes: 52000 },
        want: { text: 'Download read-aloud EPUB Make it again', controls: ['Download read-aloud EPUB', 'Make it again'] } },
      { title: 'G', fields: { readAloudJob: { state: 'failed', progress: 0, message: 'couldn\'t make the read-aloud EPUB: disk full' } },
        want: { text: MAKE + ' couldn\'t make the read-aloud EPUB: disk full', controls: [MAKE] } },
    ];
    const books = rows.map(({ title, fields }) => ({ ...synced({ pairId: pairId(title), title }), ...fields }));
    books.push({ ...book({ pairId: pairId('H'), title: 'H' }), readAloudBytes: 10 });
    await withPage(browser, stateDoc({ books }), async (page) => {
      const lines = await bookLines(page);
      rows.forEach((row, i) => assert.deepEqual(lines[i].readAloud, row.want, row.title));
      assert.equal(lines[rows.length].readAloud, null, 'a book that is not synced');
      const link = page.getByRole('link', { name: 'Download read-aloud EPUB' });
      assert.equal(await link.getAttribute('href'), '/api/books/' + pairId('F') + '/readaloud.epub');
      assert.equal(await link.getAttribute('download'), '');
    });
  });

  test('the button asks the program for the book, and a refusal is shown in its words', async () => {
    const id = pairId('A');
    await withPage(browser, stateDoc({ books: [synced({ pairId: id, title: 'A' })] }), async (page, s) => {
      await page.getByRole('button', { name: MAKE }).click();
      const [asked] = await s.waitFor('POST /api/books/{id}/readaloud');
      assert.equal(asked.path, '/api/books/' + id + '/readaloud');
      s.handle('POST /api/books/{id}/readaloud', () => ({ status: 409, text: 'This book isn\'t synced yet. Sync it first, then make its read-aloud EPUB.' }));
      await page.getByRole('button', { name: MAKE }).click();
      await until(page, () => document.querySelector('.readaloud .error')?.textContent.includes('isn\'t synced yet'));
    });
  });
});
