// The order of the book list: titles as people read them, and the sort control whose choice the
// browser keeps across visits.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { book, stateDoc, synced } from './fixtures.mjs';
import { bookLines, launchBrowser, polls, screenshots, until, withPage } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const titles = async (page) => (await bookLines(page)).map((l) => l.title);

describe('the order of the books', () => {
  test('titles sort without regard to case or accents, with numbers as numbers and articles kept', async () => {
    // In the document's order, which is the program's (lower-cased bytes).
    const books = ['<Untitled>', 'Book 10', 'Book 2', 'Zoë\'s Garden', 'an Owl', 'The Keeper of the Light', 'Émile', 'book 1', 'Ábel', 'Abe']
      .map((title) => synced({ title }));
    await withPage(browser, stateDoc({ books }), async (page) => {
      const want = ['Abe', 'Ábel', 'an Owl', 'book 1', 'Book 2', 'Book 10', 'Émile', 'The Keeper of the Light', '<Untitled>', 'Zoë\'s Garden'];
      assert.deepEqual(await titles(page), want);
      await polls(page);
      assert.deepEqual(await titles(page), want, 'the same after a refresh');
    });
  });

  test('the sort control orders by author, by status and by when added, and is kept', async () => {
    const doc = stateDoc({
      books: [
        synced({ title: 'Emma', author: 'Jane Austen' }),
        book({ title: 'Walden', author: 'Henry David Thoreau', error: 'the speech tool failed' }),
        book({ title: 'Dracula', author: 'Bram Stoker', status: { state: 'waiting' }, place: 2 }),
        book({ title: 'Moby-Dick', author: 'Herman Melville', status: { state: 'transcribing', progress: 0.4 } }),
        book({ title: 'Ulysses', author: 'james joyce', status: { state: 'waiting' }, place: 1 }),
        synced({ title: 'Anonymous Tales' }),
        book({ title: 'Zadig', author: 'Émile Voltaire', error: 'Stopped.' }),
      ],
    });
    await withPage(browser, doc, async (page, s) => {
      const sort = page.getByLabel('Sort by');
      assert.equal(await sort.inputValue(), 'title');
      const rows = [
        { by: 'Author', want: ['Dracula', 'Zadig', 'Walden', 'Moby-Dick', 'Ulysses', 'Emma', 'Anonymous Tales'] },
        { by: 'Status', want: ['Moby-Dick', 'Ulysses', 'Dracula', 'Walden', 'Zadig', 'Anonymous Tales', 'Emma'] },
        { by: 'Title', want: ['Anonymous Tales', 'Dracula', 'Emma', 'Moby-Dick', 'Ulysses', 'Walden', 'Zadig'] },
      ];
      for (const row of rows) {
        await sort.selectOption({ label: row.by });
        assert.deepEqual(await titles(page), row.want, `by ${row.by}`);
      }
      // Recently added: books this browser has listed before are older than a new one.
      await sort.selectOption({ label: 'Recently added' });
      s.setState(stateDoc({ books: [...doc.books, synced({ title: 'Middlemarch', author: 'George Eliot' })] }));
      await until(page, () => document.querySelectorAll('#books > li').length === 8);
      assert.deepEqual(await titles(page), ['Middlemarch', 'Anonymous Tales', 'Dracula', 'Emma', 'Moby-Dick', 'Ulysses', 'Walden', 'Zadig']);

      await sort.selectOption({ label: 'Status' });
      await page.reload();
      await until(page, () => document.body.dataset.poll === 'ok');
      assert.equal(await page.getByLabel('Sort by').inputValue(), 'status', 'the choice is kept');
      assert.deepEqual((await titles(page)).slice(0, 3), ['Moby-Dick', 'Ulysses', 'Dracula']);
      await screenshots(page, 'sorted-by-status');
    });
  });
});
