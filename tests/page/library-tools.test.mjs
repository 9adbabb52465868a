// A long library and the page's own tools: the filter, select-all with its count and the send
// bar that stays in view, ticks that survive a reload, controls that wait while the program is
// gone, and the outlines of the secondary controls measured in both colour schemes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { book, stateDoc, synced } from './fixtures.mjs';
import { bookLines, launchBrowser, polls, screenshots, until, withPage } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// 40 books, every other one synced, plus a few with titles the filter must fold.
function longLibrary() {
  const books = [
    synced({ title: 'Émile, or On Education', author: 'Jean-Jacques Rousseau' }),
    synced({ title: 'Les Misérables', author: 'Victor Hugo' }),
    book({ title: 'Ninety-Three', author: 'Victor HUGO' }),
  ];
  for (let i = 1; books.length < 40; i++) {
    const title = `Volume ${String(i).padStart(2, '0')}`;
    books.push(i % 2 ? synced({ title, author: 'Anon' }) : book({ title, author: 'Anon' }));
  }
  return stateDoc({ books, phones: ["Anna's iPhone"] });
}

const titles = async (page) => (await bookLines(page)).map((l) => l.title);
const inView = (page, selector) => page.$eval(selector, (n) => {
  const r = n.getBoundingClientRect();
  return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;
});

describe('a long library', () => {
  test('the filter matches title and author without regard to case or accents', async () => {
    await withPage(browser, longLibrary(), async (page) => {
      const find = page.getByRole('searchbox', { name: 'Find a book' });
      const rows = [
        { query: 'emile', want: ['Émile, or On Education'] },
        { query: 'MISERABLES', want: ['Les Misérables'] },
        { query: 'hugo', want: ['Les Misérables', 'Ninety-Three'] },
        { query: '  rousseau ', want: ['Émile, or On Education'] },
        { query: 'volume 3', want: ['Volume 30', 'Volume 31', 'Volume 32', 'Volume 33', 'Volume 34', 'Volume 35', 'Volume 36', 'Volume 37'] },
      ];
      for (const row of rows) {
        await find.fill(row.query);
        assert.deepEqual(await titles(page), row.want, `filter "${row.query}"`);
        await polls(page);
        assert.deepEqual(await titles(page), row.want, `filter "${row.query}" after a refresh`);
      }
      await find.fill('nothing like this');
      assert.deepEqual(await titles(page), ['No book matches “nothing like this”.']);
      await find.fill('');
      assert.equal((await titles(page)).length, 40);
    });
  });

  test('select all ticks every synced book, counts them and keeps the phone buttons in view', async () => {
    await withPage(browser, longLibrary(), async (page, s) => {
      assert.equal(await inView(page, '#phones'), false, 'far below the first tick box at first');
      assert.equal(await page.locator('#tick-count').textContent(), '');
      await page.getByLabel('Send Les Misérables').check();
      assert.equal(await page.locator('#tick-count').textContent(), '1 book ticked');
      assert.equal(await inView(page, '#phones'), true, 'the send bar comes into view once a book is ticked');

      const all = page.getByLabel('Select all synced books');
      await all.check();
      const synced = (await bookLines(page)).filter((l) => l.tick);
      assert.equal(synced.length, 21);
      assert.ok(synced.every((l) => l.tick.checked), 'every synced book is ticked');
      assert.equal(await page.locator('#tick-count').textContent(), '21 books ticked');
      await screenshots(page, 'long-library-ticked');

      s.handle('POST /api/send', () => ({ json: { sent: "Anna's iPhone" } }));
      await page.getByRole('button', { name: "Send to Anna's iPhone" }).click();
      await s.waitFor('POST /api/send');
      const sent = JSON.parse(s.sent('POST /api/send')[0].body.toString());
      assert.equal(sent.books.length, 21);
      await until(page, () => document.getElementById('send-line').textContent !== "Sending to Anna's iPhone…");
      assert.equal(await inView(page, '#send-line'), true, 'the outcome of the send shows in the bar');

      // One tick off: select-all is no longer ticked; all off: the bar goes back to its card.
      await page.getByLabel('Send Volume 01').uncheck();
      assert.equal(await all.isChecked(), false);
      assert.equal(await page.locator('#tick-count').textContent(), '20 books ticked');
      await all.check();
      await all.uncheck();
      assert.equal(await page.locator('#tick-count').textContent(), '');
      assert.equal(await page.locator('#sendbar').evaluate((n) => getComputedStyle(n).position), 'static');
    });
  });

  test('ticks survive a reload of the page', async () => {
    await withPage(browser, longLibrary(), async (page) => {
      await page.getByLabel('Send Les Misérables').check();
      await page.getByLabel('Send Volume 03').check();
      await page.reload();
      await until(page, () => document.body.dataset.poll === 'ok');
      const ticked = (await bookLines(page)).filter((l) => l.tick?.checked).map((l) => l.title);
      assert.deepEqual(ticked, ['Les Misérables', 'Volume 03']);
      assert.equal(await page.locator('#tick-count').textContent(), '2 books ticked');
    });
  });
});

describe('while the program is gone', () => {
  test('every control is disabled until it answers again', async () => {
    const doc = stateDoc({
      ready: false, engineJob: { state: 'failed', message: 'x' }, phones: ["Anna's iPhone"],
      books: [synced({ title: 'Emma' }), book({ title: 'Walden', error: 'the speech tool failed' })],
    });
    await withPage(browser, doc, async (page, s) => {
      const controls = () => page.$$eval('main button, main input', (ns) => ns.map((n) => [n.id || n.textContent || n.type, n.matches(':disabled')]));
      const before = await controls();
      assert.ok(before.some(([, off]) => !off), 'some controls work while the program answers');
      await s.down();
      await until(page, () => document.body.dataset.poll === 'stopped');
      const off = await controls();
      assert.deepEqual(off.filter(([, disabled]) => !disabled), [], 'nothing left enabled');
      // The typed-address link cannot be followed either.
      await page.locator('#typed').click({ force: true });
      assert.equal(await page.locator('#send-line').textContent(), 'Paused: Tavrune for PC isn\'t running.');
      await screenshots(page, 'stopped-disabled');

      await s.up();
      await until(page, () => document.body.dataset.poll === 'ok');
      assert.deepEqual(await controls(), before, 'the controls come back as they were');
    });
  });
});

// WCAG's relative luminance and contrast ratio of two CSS colours (rgb() or rgba() texts).
function contrast(a, b) {
  const lum = (css) => {
    const [r, g, bl] = css.match(/[\d.]+/g).slice(0, 3).map(Number).map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

describe('outlines of secondary controls', () => {
  for (const colorScheme of ['light', 'dark']) {
    test(`reach 3:1 against their card (${colorScheme})`, async () => {
      const doc = stateDoc({ books: [synced({ title: 'Emma' }), synced({ title: 'Persuasion' })] });
      await withPage(browser, doc, async (page) => {
        const measured = await page.evaluate(() => {
          const card = getComputedStyle(document.querySelector('#books').closest('.card')).backgroundColor;
          const remove = getComputedStyle([...document.querySelectorAll('#books button')].find((b) => b.textContent === 'Remove'));
          const picker = getComputedStyle(document.getElementById('ebook'), '::file-selector-button');
          const find = getComputedStyle(document.getElementById('find'));
          return { card, remove: remove.borderTopColor, picker: picker.borderTopColor, find: find.borderTopColor };
        });
        for (const key of ['remove', 'picker', 'find']) {
          const ratio = contrast(measured[key], measured.card);
          assert.ok(ratio >= 3, `${key} outline ${measured[key]} on ${measured.card}: ${ratio.toFixed(2)}:1`);
        }
      }, { colorScheme });
    });
  }
});
