// "Details" beside every error the page shows: a link to the program's log (GET /api/log) that
// opens in a new tab, and only while something is wrong and the program is there to answer.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { book, stateDoc, synced } from './fixtures.mjs';
import { launchBrowser, until, withPage } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// The visible Details links of the page, each with where it leads and the text of its row.
const visibleDetails = (page) => page.$$eval('a.details', (links) => links
  .filter((a) => a.checkVisibility())
  .map((a) => ({ row: (a.closest('li')?.querySelector('.title') ?? a.closest('section').querySelector('h2')).textContent,
    href: a.getAttribute('href'), target: a.target, rel: a.rel })));
const toLog = (row) => ({ row, href: '/api/log', target: '_blank', rel: 'noopener' });

describe('Details', () => {
  test('each error of the state document has its link, and nothing else has one', async () => {
    const doc = stateDoc({
      ready: false,
      engineJob: { state: 'failed', message: 'the download failed: connection reset' },
      preparing: [
        { state: 'failed', progress: 0, message: 'couldn\'t read the audio: Part 2.mp3', title: 'Sanditon' },
        { state: 'preparing', progress: 0.5, message: 'Joining the audio parts', title: 'Persuasion' },
      ],
      books: [
        synced({ title: 'Emma', error: 'couldn\'t remove the book: rename x: Device or resource busy' }),  // shown beside Synced
        book({ title: 'Middlemarch', error: 'the speech tool failed: exit status 10' }),
        book({ title: 'Walden' }),
      ],
    });
    await withPage(browser, doc, async (page) => {
      await until(page, () => document.querySelectorAll('#books > li').length === 5);
      assert.deepEqual(await visibleDetails(page), [
        toLog('First, the speech engine'), toLog('Sanditon'), toLog('Send Emma'), toLog('Middlemarch')]);
    });
  });

  test('a refused add and a failed send get their link; an outage takes it away until the program is back', async () => {
    await withPage(browser, stateDoc({ books: [synced({ title: 'Emma' })] }), async (page, s) => {
      s.handle('POST /api/upload', () => ({ status: 400, text: 'That isn\'t an EPUB ebook.' }));
      s.handle('POST /api/send', () => ({ status: 500, text: 'random bytes: not available' }));
      await page.getByLabel('Ebook (EPUB)').setInputFiles({ name: 'notes.epub', mimeType: 'application/epub+zip', buffer: Buffer.from('x') });
      await page.getByLabel('Audiobook (one file, or all its parts)').setInputFiles({ name: 'a.mp3', mimeType: 'audio/mpeg', buffer: Buffer.from('y') });
      await page.getByRole('button', { name: 'Add and sync' }).click();
      await until(page, () => document.getElementById('add-line').textContent.includes('EPUB'));
      await page.getByLabel('Send Emma').check();
      await page.getByRole('link', { name: 'an address to type on the phone' }).click();
      await until(page, () => document.getElementById('send-line').classList.contains('error'));
      // With a book ticked the send bar, its line among, comes right after the filter.
      assert.deepEqual(await visibleDetails(page), [toLog('Add a book'), toLog('Your books')]);
      // The lines themselves still read just the error.
      assert.equal(await page.locator('#send-line').textContent(), 'random bytes: not available');

      // Gone: there is no log to open, and the stopped line is no error of the program's.
      await s.down();
      await until(page, () => document.body.dataset.poll === 'stopped');
      assert.deepEqual(await visibleDetails(page), []);
      await s.up();
      await until(page, () => document.body.dataset.poll === 'ok');
      // The add error is still shown and has its link again; the send line held the outage line,
      // now cleared.
      assert.deepEqual(await visibleDetails(page), [toLog('Add a book')]);
    });
  });
});
