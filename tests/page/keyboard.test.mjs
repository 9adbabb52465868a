// The page with a keyboard, through the accessibility tree, in a 320 px window and in other
// locales: skip links, the send bar's place in tab order, buttons named with their book, the
// tick box beside its title, and times in the user's own locale and time zone.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { book, stateDoc, synced } from './fixtures.mjs';
import { launchBrowser, screenshotPath, screenshots, withPage } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const library = () => stateDoc({
  phones: ["Anna's iPhone"],
  books: [
    synced({ title: 'The Keeper of the Light', author: 'Ann Author' }),
    book({ title: 'Moby-Dick', author: 'Herman Melville', status: { state: 'transcribing', progress: 0.2, message: 'About 9 min left' } }),
    ...Array.from({ length: 8 }, (_, i) => synced({ title: `Volume ${i + 1}`, author: 'Anon' })),
  ],
});

const focused = (page) => page.evaluate(() => {
  const n = document.activeElement;
  return n.getAttribute('aria-label') || n.getAttribute('aria-labelledby') && document.getElementById(n.getAttribute('aria-labelledby')).textContent
    || (n.labels && n.labels[0] ? n.labels[0].textContent.trim() : '') || n.textContent.trim();
});

describe('with a keyboard', () => {
  test('skip links lead to the books and to sending', async () => {
    await withPage(browser, library(), async (page) => {
      await page.keyboard.press('Tab');
      assert.equal(await focused(page), 'Skip to your books');
      await screenshots(page, 'skip-link');
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'books-h');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'find', 'the next stop is the filter');

      await page.getByRole('link', { name: 'Skip to your books' }).focus();
      await page.keyboard.press('Tab');
      assert.equal(await focused(page), 'Skip to sending');
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'send-h');
    });
  });

  test('once a book is ticked the send bar comes right after the filter', async () => {
    await withPage(browser, library(), async (page) => {
      await page.getByLabel('Send Volume 3').check();
      await page.getByLabel('Select all synced books').focus();
      await page.keyboard.press('Tab');
      assert.equal(await focused(page), "Send to Anna's iPhone");
      await page.getByLabel('Send Volume 3').uncheck();
      // Back in its card when nothing is ticked: after the filter come the books.
      await page.getByLabel('Select all synced books').focus();
      await page.keyboard.press('Tab');
      assert.equal(await focused(page), 'Stop Moby-Dick');
    });
  });

  test('Remove and Stop are named with their book', async () => {
    await withPage(browser, library(), async (page) => {
      const keeper = page.getByRole('listitem').filter({ hasText: 'The Keeper of the Light' });
      assert.equal(await keeper.getByRole('button', { name: 'Remove The Keeper of the Light', exact: true }).textContent(), 'Remove');
      const moby = page.getByRole('listitem').filter({ hasText: 'Moby-Dick' });
      assert.equal(await moby.getByRole('button', { name: 'Stop Moby-Dick', exact: true }).textContent(), 'Stop');
      assert.equal(await moby.getByRole('button', { name: 'Remove Moby-Dick', exact: true }).count(), 1);
    });
  });
});

describe('in a 320 px window', () => {
  for (const colorScheme of ['light', 'dark']) {
    test(`the tick box stays beside its title and the pickers' text is whole (${colorScheme})`, async () => {
      await withPage(browser, library(), async (page) => {
        await page.getByLabel('Ebook (EPUB)').setInputFiles({ name: 'The Keeper of the Light — a very long file name.epub', mimeType: 'application/epub+zip', buffer: Buffer.alloc(10) });
        await page.getByLabel('Audiobook (one file, or all its parts)').setInputFiles(['01', '02', '03', '04'].map((n) =>
          ({ name: `keeper-part${n}.mp3`, mimeType: 'audio/mpeg', buffer: Buffer.alloc(10) })));
        await page.screenshot({ path: screenshotPath(`narrow-320-${colorScheme}`), fullPage: true, animations: 'disabled' });
        const rows = await page.$$eval('#books > li:has(.tick)', (lis) => lis.map((li) => {
          const box = li.querySelector('.tick').getBoundingClientRect(), title = li.querySelector('.title').getBoundingClientRect();
          return { title: li.querySelector('.title').textContent, beside: box.right <= title.left && box.top < title.bottom && title.top < box.bottom };
        }));
        assert.deepEqual(rows.filter((r) => !r.beside), [], 'each tick box is on the line of its title');
        // Nothing wider than the window, and the chosen files are told in lines that wrap whole.
        assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 320);
        const picked = await page.$$eval('.picked', (ns) => ns.map((n) => ({ text: n.textContent, cut: n.scrollWidth > n.clientWidth })));
        assert.deepEqual(picked, [
          { text: 'The Keeper of the Light — a very long file name.epub', cut: false },
          { text: '4 files: keeper-part01.mp3, keeper-part02.mp3, keeper-part03.mp3, …', cut: false },
        ]);
        for (const id of ['ebook', 'audio']) {
          const fits = await page.$eval("#" + id, (n) => n.scrollWidth <= n.clientWidth);
          assert.equal(fits, true, `the ${id} picker's own text fits`);
        }
      }, { colorScheme, width: 320 });
    });
  }
});

describe('times', () => {
  // This year's dates go without the year, other years' with it: "this year" in the page's own
  // time zone, which may already be in the next one.
  const yearIn = (timeZone) => Number(new Intl.DateTimeFormat('en', { year: 'numeric', timeZone }).format(new Date()));
  const july = (timeZone, back = 0) => `${yearIn(timeZone) - back}-07-14T12:54:00Z`;
  const rows = [
    { locale: 'de-DE', timezoneId: 'Europe/Berlin', at: july('Europe/Berlin'), want: "Sent to Anna's iPhone on 14. Juli, 14:54" },
    { locale: 'en-US', timezoneId: 'America/New_York', at: july('America/New_York'), want: "Sent to Anna's iPhone on Jul 14, 8:54 AM" },
    { locale: 'en-GB', timezoneId: 'Asia/Tokyo', at: july('Asia/Tokyo'), want: "Sent to Anna's iPhone on 14 Jul, 21:54" },
    { locale: 'en-GB', timezoneId: 'UTC', at: july('UTC', 1), want: `Sent to Anna's iPhone on 14 Jul ${yearIn('UTC') - 1}, 12:54` },
  ];
  for (const row of rows) {
    test(`are in the user's locale and time zone (${row.locale}, ${row.timezoneId}, ${row.at.slice(0, 4)})`, async () => {
      const doc = stateDoc({ books: [synced({ title: 'Emma', delivered: { phone: "Anna's iPhone", at: row.at } })] });
      await withPage(browser, doc, async (page) => {
        // Intl may put a narrow no-break space before AM.
        assert.equal((await page.locator('#books .sent').textContent()).replace(/[\u202f\u00a0]/g, ' '), row.want);
      }, { locale: row.locale, timezoneId: row.timezoneId });
    });
  }

  test('a delivery of today shows its date and time', async () => {
    const now = new Date();
    now.setSeconds(0, 0);
    const doc = stateDoc({ books: [synced({ title: 'Emma', delivered: { phone: "Anna's iPhone", at: now.toISOString() } })] });
    await withPage(browser, doc, async (page) => {
      const line = await page.evaluate(() => document.querySelector('#books .sent').textContent);
      const want = new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short', hour: 'numeric', minute: '2-digit', timeZone: 'UTC' }).format(now);
      assert.equal(line, `Sent to Anna's iPhone on ${want}`);
    }, { locale: 'en-GB', timezoneId: 'UTC' });
  });
});
