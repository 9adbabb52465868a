// States a user meets in passing: select all under a filter, the program stopped mid-sync, the
// user's own Stop, Add and sync pressed with a picker empty.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { book, stateDoc, synced } from './fixtures.mjs';
import { bookLines, launchBrowser, polls, screenshots, until, withPage } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

describe('select all under a filter', () => {
  test('ticks only the synced books shown, and the count tells of ticked books the filter hides', async () => {
    const books = [synced({ title: 'Emma', author: 'Jane Austen' }), synced({ title: 'Persuasion', author: 'Jane Austen' }),
      book({ title: 'Sanditon', author: 'Jane Austen' })];
    for (let i = 1; i <= 3; i++) books.push(synced({ title: `Volume ${i}`, author: 'Anon' }));
    await withPage(browser, stateDoc({ books, phones: ["Anna's iPhone"] }), async (page, s) => {
      const count = page.locator('#tick-count');
      await page.getByLabel('Send Volume 1').check();
      await page.getByLabel('Send Volume 3').check();
      await page.getByRole('searchbox', { name: 'Find a book' }).fill('austen');
      assert.equal(await count.textContent(), '2 ticked books are hidden by the filter');
      const all = page.getByLabel('Select all synced books');
      assert.equal(await all.isChecked(), false);
      await all.check();
      assert.deepEqual((await bookLines(page)).filter((l) => l.tick?.checked).map((l) => l.title), ['Emma', 'Persuasion']);
      assert.equal(await count.textContent(), '2 books ticked · 2 more hidden by the filter');
      await polls(page);
      assert.equal(await count.textContent(), '2 books ticked · 2 more hidden by the filter', 'the same after a refresh');
      await screenshots(page, 'ticked-hidden-by-filter');

      // Unticking all leaves the hidden ticks alone; without a filter the count is plain again.
      await all.uncheck();
      assert.equal(await count.textContent(), '2 ticked books are hidden by the filter');
      await all.check();
      await page.getByRole('searchbox', { name: 'Find a book' }).fill('');
      assert.equal(await count.textContent(), '4 books ticked');
      assert.equal(await all.evaluate((n) => n.indeterminate), true, 'Volume 2 is not ticked');

      s.handle('POST /api/send', () => ({ json: { sent: "Anna's iPhone" } }));
      await page.getByRole('button', { name: "Send to Anna's iPhone" }).click();
      await s.waitFor('POST /api/send');
      const sent = JSON.parse(s.sent('POST /api/send')[0].body.toString()).books;
      const ids = Object.fromEntries(books.map((b) => [b.title, b.pairId]));
      assert.deepEqual(new Set(sent), new Set(['Emma', 'Persuasion', 'Volume 1', 'Volume 3'].map((t) => ids[t])));
    });
  });
});

describe('a stopped program', () => {
  for (const row of [
    { platform: 'windows', how: 'Start it again from the Start menu (Tavrune for PC) or with tavrune-pc.exe; this page carries on by itself.' },
    { platform: 'linux', how: 'Start it again with scripts/run in its folder; this page carries on by itself.' },
  ]) {
    test(`greys every line and bar and says how to start it again (${row.platform})`, async () => {
      const doc = stateDoc({
        platform: row.platform,
        books: [
          book({ title: 'Moby-Dick', author: 'Herman Melville', status: { state: 'transcribing', progress: 0.38, message: 'About 4 min left' } }),
          synced({ title: 'Emma', author: 'Jane Austen' }),
          book({ title: 'Walden', error: 'the speech tool failed' }),
        ],
      });
      await withPage(browser, doc, async (page, s) => {
        const moby = page.getByRole('listitem').filter({ hasText: 'Moby-Dick' });
        const fill = () => moby.locator('.bar > span').evaluate((n) => getComputedStyle(n).backgroundColor);
        const accent = await fill();
        await s.down();
        await until(page, () => document.body.dataset.poll === 'stopped');
        const banner = page.getByRole('alert');
        assert.equal(await banner.locator('strong').textContent(), 'Paused: Tavrune for PC isn\'t running.');
        assert.equal(await banner.textContent(), 'Paused: Tavrune for PC isn\'t running.' + row.how);
        assert.equal(await moby.locator('.meta').textContent(), 'Herman Melville · Paused at 38%', 'no time left that would never come');
        assert.notEqual(await fill(), accent, 'the bar is no longer in the accent colour');
        // Every line in the list is in the muted colour, the error and the synced state too.
        const colours = await page.$$eval('#books .meta, #books .meta span, #books .title', (ns) => [...new Set(ns.map((n) => getComputedStyle(n).color))]);
        const muted = await page.evaluate(() => getComputedStyle(document.querySelector('.muted') || document.querySelector('.hint')).color);
        assert.deepEqual(colours, [muted]);
        assert.equal(await moby.getByRole('button', { name: 'Stop Moby-Dick' }).isEnabled(), false);
        assert.equal(await page.getByRole('searchbox', { name: 'Find a book' }).isEnabled(), false);
        await screenshots(page, `paused-${row.platform}`);

        await s.up();
        await until(page, () => document.body.dataset.poll === 'ok');
        assert.equal(await moby.locator('.meta').textContent(), 'Herman Melville · Syncing… 38% · About 4 min left');
        assert.equal(await fill(), accent);
        assert.equal(await banner.isVisible(), false);
      });
    });
  }
});

describe("the user's own Stop", () => {
  test('is a calm state with Try again, not an error', async () => {
    const doc = stateDoc({ books: [book({ title: 'Moby-Dick', author: 'Herman Melville', error: 'Stopped.' }),
      book({ title: 'Walden', error: 'the speech tool failed' })] });
    await withPage(browser, doc, async (page, s) => {
      const [moby, walden] = await bookLines(page);
      assert.deepEqual([moby.status, moby.error, moby.buttons], ['Stopped.', false, ['Try again', 'Remove']]);
      assert.equal(await page.getByRole('listitem').filter({ hasText: 'Moby-Dick' }).getByRole('link', { name: 'Details' }).count(), 0);
      assert.deepEqual([walden.error, await page.getByRole('listitem').filter({ hasText: 'Walden' }).getByRole('link', { name: 'Details' }).count()], [true, 1],
        'a real failure still reads as one');
      await screenshots(page, 'stopped-by-user');
      await page.getByRole('listitem').filter({ hasText: 'Moby-Dick' }).getByRole('button', { name: 'Try again' }).click();
      const [retry] = await s.waitFor('POST /api/books/{id}/retry');
      assert.equal(retry.path, `/api/books/${doc.books[0].pairId}/retry`);
    });
  });
});

describe('Add and sync with a picker empty', () => {
  const ebook = { name: 'Emma.epub', mimeType: 'application/epub+zip', buffer: Buffer.alloc(100) };
  const audio = { name: 'Emma.mp3', mimeType: 'audio/mpeg', buffer: Buffer.alloc(100) };
  const rows = [
    { name: 'nothing picked', pick: [], ebook: 'Pick the ebook (EPUB).', audio: 'Pick the audiobook\'s files too.', focus: 'ebook' },
    { name: 'only the ebook', pick: ['ebook'], ebook: '', audio: 'Pick the audiobook\'s files too.', focus: 'audio' },
    { name: 'only the audio', pick: ['audio'], ebook: 'Pick the ebook (EPUB) too.', audio: '', focus: 'ebook' },
  ];
  for (const row of rows) {
    test(`says what is missing beside the pickers: ${row.name}`, async () => {
      await withPage(browser, stateDoc(), async (page, s) => {
        const pickers = { ebook: page.getByLabel('Ebook (EPUB)'), audio: page.getByLabel('Audiobook (one file, or all its parts)') };
        for (const p of row.pick) await pickers[p].setInputFiles(p === 'ebook' ? ebook : audio);
        await page.getByRole('button', { name: 'Add and sync' }).click();
        for (const p of ['ebook', 'audio']) {
          // What is missing is the picker's description, read out with it.
          const said = await pickers[p].evaluate((i) => document.getElementById(i.getAttribute('aria-describedby')).textContent);
          assert.equal(said, row[p], `beside the ${p} picker`);
        }
        assert.equal(await page.evaluate(() => document.activeElement.id), row.focus);
        if (row.name === 'only the ebook') await screenshots(page, 'add-missing-audio');
        assert.deepEqual(s.actions(), [], 'nothing is sent');

        // Picking the missing part clears its line, and the book goes.
        for (const p of ['ebook', 'audio']) if (!row.pick.includes(p)) await pickers[p].setInputFiles(p === 'ebook' ? ebook : audio);
        assert.deepEqual(await page.$$eval('.missing', (ns) => ns.map((n) => n.textContent)), ['', '']);
        assert.deepEqual(await page.$$eval('.picked', (ns) => ns.map((n) => n.textContent)), ['Emma.epub', 'Emma.mp3']);
        await page.getByRole('button', { name: 'Add and sync' }).click();
        await s.waitFor('POST /api/books');
      });
    });
  }
});
