// The match rate on a synced book's line: how much of what was heard is in the ebook, and the
// warning of a pairing that looks wrong, which still leaves the book ready to send.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { book, pairId, stateDoc, synced } from './fixtures.mjs';
import { launchBrowser, until, withPage } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const WARNING = (pct) => `Only ${pct}% of the words were found in the ebook. Is this the right audiobook?`;

// Each line's match text and whether it is in the error style; null when there is none.
const matchLines = (page) => page.$$eval('#books > li', (lis) => lis.map((li) => {
  const p = li.querySelectorAll('.meta')[1];
  if (!p) return null;
  return { text: p.textContent, error: !!p.querySelector('.error') };
}));

describe('match rate', () => {
  test('a high rate is a plain line, a low one warns in the error style, none shows nothing', async () => {
    const rows = [
      { title: 'A', matchRate: 0.971, want: { text: '97% of the words found in the ebook', error: false } },
      { title: 'B', matchRate: 1, want: { text: '100% of the words found in the ebook', error: false } },
      { title: 'C', matchRate: 0.5, want: { text: '50% of the words found in the ebook', error: false } },
      { title: 'D', matchRate: 0.499, want: { text: WARNING(49), error: true } },
      { title: 'D2', matchRate: 0.996, want: { text: '100% of the words found in the ebook', error: false } },
      { title: 'E', matchRate: 0.123, want: { text: WARNING(12), error: true } },
      { title: 'F', matchRate: 0, want: { text: WARNING(0), error: true } },
      { title: 'F2', matchRate: 0.29, want: { text: WARNING(29), error: true } },
      { title: 'G', want: null },
      { title: 'H', matchRate: '0.9', want: null },
    ];
    const books = rows.map(({ title, matchRate }) => ({ ...synced({ pairId: pairId(title), title }), matchRate }));
    // A book that is not synced has no rate to show, whatever its record holds.
    books.push({ ...book({ pairId: pairId('I'), title: 'I' }), matchRate: 0.1 });
    await withPage(browser, stateDoc({ books }), async (page) => {
      const got = await matchLines(page);
      rows.forEach((row, i) => assert.deepEqual(got[i], row.want, row.title));
      assert.equal(got[rows.length], null, 'I');
    });
  });

  test('a warned book can still be ticked and sent', async () => {
    const id = pairId('wrong');
    const doc = stateDoc({ phones: ['Phone'], books: [{ ...synced({ pairId: id, title: 'Wrong Book' }), matchRate: 0.04 }] });
    await withPage(browser, doc, async (page, s) => {
      await until(page, () => document.querySelector('#books .error'));
      s.handle('POST /api/send', () => ({ json: { sent: 'Phone' } }));
      await page.getByLabel('Send Wrong Book').check();
      await page.getByRole('button', { name: 'Send to Phone' }).click();
      await s.waitFor('POST /api/send');
      assert.deepEqual(JSON.parse(s.sent('POST /api/send')[0].body.toString()), { phone: 'Phone', books: [id] });
    });
  });
});
