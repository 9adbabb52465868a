// Adding a book: the upload run exactly as intake takes it (one POST of raw bytes per file, ebook
// first, then the JSON add of the batch), the lines shown on the way, and the failures.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { stateDoc } from './fixtures.mjs';
import { gate, launchBrowser, line, polls, until, withPage } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const file = (name, size, mimeType = 'application/octet-stream') => ({ name, mimeType, buffer: crypto.randomBytes(size) });
const ebook = file('Pride & Prejudice #1.epub', 1000, 'application/epub+zip');
const audio = [file('Part 1 – Ünïcode?.mp3', 3000, 'audio/mpeg'), file('part 2 100%.m4b', 6000, 'audio/mp4')];

async function choose(page, book, parts) {
  if (book) await page.getByLabel('Ebook (EPUB)').setInputFiles(book);
  if (parts) await page.getByLabel('Audiobook (one file, or all its parts)').setInputFiles(parts);
}

describe('adding a book', () => {
  test('each file is uploaded with its bytes, ebook first, then the batch is added', async () => {
    await withPage(browser, stateDoc(), async (page, s) => {
      const gates = [gate(), gate(), gate()];
      s.handle('POST /api/upload', async () => { await gates[s.sent('POST /api/upload').length - 1]?.wait; return { status: 204 }; });
      await choose(page, ebook, audio);
      await page.getByRole('button', { name: 'Add and sync' }).click();

      // While file k is on its way the line gives its place and the share of all bytes sent, the
      // same share as the bar and its label beside it.
      const files = [ebook, ...audio];
      const bounds = [[0, 10], [10, 40], [40, 100]];
      for (const [k, f] of files.entries()) {
        await s.waitFor('POST /api/upload', k + 1);
        // Read at one moment: progress events keep coming while the reply is held.
        const { text, error, now } = await page.evaluate(() => {
          const n = document.getElementById('add-line');
          return { text: n.textContent, error: n.classList.contains('error'),
            now: Number(document.querySelector('#add-progress [role=progressbar]').getAttribute('aria-valuenow')) };
        });
        const m = /^Copying the files… (\d+)% · file (\d) of 3( · .+)?$/.exec(text);
        assert.ok(m && Number(m[2]) === k + 1 && !error, `line while uploading ${f.name}: ${text}`);
        assert.equal(Number(m[1]), now, 'one share in the line and on the bar');
        // The bar moves on as bytes go out, so it is read against the bounds of the total.
        assert.ok(now >= bounds[k][0] && now <= bounds[k][1], `bar at ${now}% while uploading ${f.name}`);
        const label = await page.locator('#add-progress .pct').textContent();
        assert.ok(Number(label.replace('%', '')) >= bounds[k][0], `total label ${label} while uploading ${f.name}`);
        assert.equal(await page.getByRole('button', { name: 'Add and sync' }).isEnabled(), false);
        gates[k].open();
      }
      await until(page, () => document.getElementById('add-line').textContent === 'Added. Syncing starts as soon as the audio is ready.');

      const uploads = s.sent('POST /api/upload');
      const batch = uploads[0].query.get('batch');
      assert.match(batch, /^[0-9a-z]+$/);
      assert.deepEqual(uploads.map((r) => r.url), files.map((f) => `/api/upload?batch=${batch}&name=${encodeURIComponent(f.name)}`));
      uploads.forEach((r, k) => assert.ok(r.body.equals(files[k].buffer), `bytes of ${files[k].name}`));
      const [add] = s.sent('POST /api/books');
      assert.equal(add.headers['content-type'], 'application/json');
      assert.deepEqual(JSON.parse(add.body.toString()), { batch });
      assert.deepEqual(s.actions().map((r) => r.key), ['POST /api/upload', 'POST /api/upload', 'POST /api/upload', 'POST /api/books']);

      // The form is cleared and ready for the next book, which gets a batch of its own.
      assert.equal(await page.getByLabel('Ebook (EPUB)').evaluate((i) => i.files.length), 0);
      assert.equal(await page.getByLabel('Audiobook (one file, or all its parts)').evaluate((i) => i.files.length), 0);
      assert.equal(await page.getByRole('progressbar', { name: 'Copying the files' }).isVisible(), false);
      await choose(page, ebook, audio.slice(0, 1));
      await page.getByRole('button', { name: 'Add and sync' }).click();
      await s.waitFor('POST /api/books', 2);
      const second = s.sent('POST /api/upload').slice(3).map((r) => r.query.get('batch'));
      assert.equal(second.length, 2);
      assert.equal(second[0], second[1]);
      assert.notEqual(second[0], batch);
    });
  });

  test('the pickers are labelled and take the files intake knows', async () => {
    await withPage(browser, stateDoc(), async (page) => {
      const book = page.getByLabel('Ebook (EPUB)');
      const parts = page.getByLabel('Audiobook (one file, or all its parts)');
      assert.equal(await book.getAttribute('accept'), '.epub');
      assert.equal(await book.evaluate((i) => i.multiple), false);
      assert.equal(await parts.getAttribute('accept'), 'audio/*,.m4b,.m4a,.mp3,.flac,.wav,.ogg,.opus,.wma');
      assert.equal(await parts.evaluate((i) => i.multiple), true);
    });
  });

  test('nothing is sent unless both the ebook and the audio are chosen', async () => {
    await withPage(browser, stateDoc(), async (page, s) => {
      const add = page.getByRole('button', { name: 'Add and sync' });
      await choose(page, ebook, null);
      await add.click();
      await choose(page, null, []);
      await page.getByLabel('Ebook (EPUB)').setInputFiles([]);
      await choose(page, null, audio);
      await add.click();
      await polls(page);
      assert.deepEqual(s.actions(), []);
      assert.equal((await line(page, '#add-line')).text, '');
    });
  });

  test('without the engine the button is off and says why', async () => {
    await withPage(browser, stateDoc({ ready: false }), async (page, s) => {
      const add = page.getByRole('button', { name: 'Add and sync' });
      assert.equal(await add.isEnabled(), false);
      const why = await add.evaluate((b) => document.getElementById(b.getAttribute('aria-describedby')).textContent);
      assert.equal(why, 'Download the speech engine first.');
      await choose(page, ebook, audio);
      await page.getByLabel('Ebook (EPUB)').press('Enter');
      await polls(page);
      assert.deepEqual(s.actions(), []);
    });
  });

  const failures = [
    { name: 'the program refuses the batch', at: 'POST /api/books', reply: { status: 400, text: 'Pick an EPUB ebook.' },
      shows: 'Pick an EPUB ebook.', sent: ['POST /api/upload', 'POST /api/upload', 'POST /api/upload', 'POST /api/books'] },
    { name: 'an upload fails', at: 'POST /api/upload', nth: 2,
      reply: { status: 500, text: 'open /data/incoming/x/Part 1.mp3: no space left on device' },
      shows: 'open /data/incoming/x/Part 1.mp3: no space left on device', sent: ['POST /api/upload', 'POST /api/upload'] },
    { name: 'the program goes away during an upload', at: 'POST /api/upload', nth: 2, reply: { hangUp: true }, down: true,
      shows: 'Paused: Tavrune for PC isn\'t running.', sent: ['POST /api/upload', 'POST /api/upload'] },
  ];
  for (const row of failures) {
    test(`when ${row.name}, the run stops and the line shows why`, async () => {
      await withPage(browser, stateDoc(), async (page, s) => {
        s.handle(row.at, (rec) => {
          if (row.nth && s.sent(rec.key).length !== row.nth) return { status: 204 };
          if (row.down) s.down();
          return row.reply;
        });
        await choose(page, ebook, audio);
        await page.getByRole('button', { name: 'Add and sync' }).click();
        await until(page, () => document.getElementById('add-line').classList.contains('error'));
        assert.deepEqual(await line(page, '#add-line'), { text: row.shows, error: true });
        if (!row.down) await polls(page);
        assert.deepEqual(s.actions().map((r) => r.key), row.sent);
        if (row.down) {
          // Nothing can be pressed until the program answers again.
          await until(page, () => document.body.dataset.poll === 'stopped');
          assert.equal(await page.getByRole('button', { name: 'Add and sync' }).isEnabled(), false);
          await s.up();
          await until(page, () => document.body.dataset.poll === 'ok');
        }
        assert.equal(await page.getByRole('button', { name: 'Add and sync' }).isEnabled(), true);
        assert.equal(await page.getByLabel('Ebook (EPUB)').evaluate((i) => i.files[0]?.name), ebook.name, 'the choice is kept');
      });
    });
  }

  test('the button comes back after a run only if the engine is still ready', async () => {
    await withPage(browser, stateDoc(), async (page, s) => {
      const held = gate();
      s.handle('POST /api/upload', async () => { await held.wait; return { status: 204 }; });
      await choose(page, ebook, audio.slice(0, 1));
      await page.getByRole('button', { name: 'Add and sync' }).click();
      await s.waitFor('POST /api/upload');
      s.setState(stateDoc({ ready: false }));
      await polls(page);
      held.open();
      await until(page, () => document.getElementById('add-line').textContent.startsWith('Added.'));
      await polls(page);
      assert.equal(await page.getByRole('button', { name: 'Add and sync' }).isEnabled(), false);
    });
  });
});
