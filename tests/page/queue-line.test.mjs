// The line of queued work above the list, as the program's "line" object tells it, and the
// order "Recently added" takes from the records' "addedAt".
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { book, stateDoc, synced } from './fixtures.mjs';
import { bookLines, launchBrowser, polls, until, withPage } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const lineText = (page) => page.locator('#queue-line').textContent();

describe('the line of queued work', () => {
  test('says how far the syncs are and the time left in all, once known', async () => {
    const rows = [
      { row: 'running, speed known', line: { syncing: 2, of: 4, secondsLeft: 7800 }, want: 'Syncing 2 of 4 · about 2 h 10 min left in all' },
      { row: 'minutes only', line: { syncing: 1, of: 2, secondsLeft: 2520 }, want: 'Syncing 1 of 2 · about 42 min left in all' },
      { row: 'nearly done', line: { syncing: 3, of: 3, secondsLeft: 20 }, want: 'Syncing 3 of 3 · less than a minute left in all' },
      { row: 'no speed measured yet', line: { syncing: 1, of: 3 }, want: 'Syncing 1 of 3' },
      { row: 'none running, engine ready', line: { syncing: 0, of: 3 }, want: '3 books waiting to sync' },
      { row: 'one waiting', line: { syncing: 0, of: 1 }, want: '1 book waiting to sync' },
      { row: 'none running, no engine', line: { syncing: 0, of: 3 }, ready: false, want: '' },
      { row: 'nothing queued', line: undefined, want: '' },
    ];
    await withPage(browser, stateDoc(), async (page, s) => {
      for (const r of rows) {
        s.setState({ ...stateDoc({ ready: r.ready ?? true, books: [book({ title: 'Emma' })] }), ...(r.line ? { line: r.line } : {}) });
        await polls(page, 2);
        assert.equal(await lineText(page), r.want, r.row);
        assert.equal(await page.locator('#queue-line').isVisible(), r.want !== '', r.row);
      }
    });
  });

  test('drops the time while the program does not answer', async () => {
    const doc = { ...stateDoc({ books: [book({ title: 'Emma', status: { state: 'transcribing', progress: 0.5 } })] }),
      line: { syncing: 1, of: 2, secondsLeft: 600 } };
    await withPage(browser, doc, async (page, s) => {
      assert.equal(await lineText(page), 'Syncing 1 of 2 · about 10 min left in all');
      await s.down();
      await until(page, () => document.body.dataset.poll === 'stopped');
      assert.equal(await lineText(page), 'Syncing 1 of 2');
      await s.up();
      await until(page, () => document.body.dataset.poll === 'ok');
      assert.equal(await lineText(page), 'Syncing 1 of 2 · about 10 min left in all');
    });
  });

  test('"Recently added" follows the records\' addedAt, newest first; one without goes by when first listed', async () => {
    const books = [
      { ...synced({ title: 'Emma' }), addedAt: '2003-01-01T10:00:00Z' },
      { ...synced({ title: 'Walden' }), addedAt: '2005-06-01T10:00:00+02:00' },
      { ...synced({ title: 'Dracula' }), addedAt: '2001-03-01T10:00:00Z' },
      synced({ title: 'Middlemarch' }),
    ];
    await withPage(browser, stateDoc({ books }), async (page) => {
      await page.getByLabel('Sort by').selectOption({ label: 'Recently added' });
      assert.deepEqual((await bookLines(page)).map((l) => l.title), ['Middlemarch', 'Walden', 'Emma', 'Dracula']);
    });
  });
});
