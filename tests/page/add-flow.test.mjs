// Adding a book, the second half: files dropped on the page, the ebook refused before any audio
// goes out, Cancel while uploading and while preparing, the question before leaving mid-upload,
// outcomes that stay, and how often the upload is announced.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { stateDoc } from './fixtures.mjs';
import { gate, launchBrowser, line, polls, screenshots, until, withPage } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const file = (name, size, mimeType = 'application/octet-stream') => ({ name, mimeType, buffer: crypto.randomBytes(size) });
const ebook = file('Emma.epub', 1000, 'application/epub+zip');
const parts = [file('Part 2.mp3', 3000, 'audio/mpeg'), file('Part 1.m4b', 2000, 'audio/mp4')];

async function choose(page, book, audio) {
  await page.getByLabel('Ebook (EPUB)').setInputFiles(book);
  await page.getByLabel('Audiobook (one file, or all its parts)').setInputFiles(audio);
}

// Drops files on the element at selector through a DataTransfer, as the browser does for files
// dragged from the desktop; resolves with whether the page took the drop (default prevented).
async function drop(page, selector, files) {
  const data = await page.evaluateHandle((list) => {
    const dt = new DataTransfer();
    for (const f of list) dt.items.add(new File([new Uint8Array(f.bytes)], f.name, { type: f.type }));
    return dt;
  }, files.map((f) => ({ name: f.name, type: f.mimeType, bytes: [...f.buffer.subarray(0, 64)] })));
  for (const type of ['dragenter', 'dragover']) await page.dispatchEvent(selector, type, { dataTransfer: data });
  return page.evaluate(([sel, dt]) => {
    const ev = new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true });
    document.querySelector(sel).dispatchEvent(ev);
    return ev.defaultPrevented;
  }, [selector, data]);
}

const chosen = (page, label) => page.getByLabel(label).evaluate((i) => [...i.files].map((f) => f.name));

describe('adding a book, second pass', () => {
  test('files dropped anywhere go to their pickers, and no drop leaves the page', async () => {
    await withPage(browser, stateDoc(), async (page, s) => {
      const cover = file('cover.jpg', 100, 'image/jpeg');
      const url = page.url();
      for (const where of ['h1', '#books', 'footer', '#audio']) {
        assert.equal(await drop(page, where, [parts[0], cover, ebook, parts[1]]), true, `drop on ${where} is taken`);
        assert.deepEqual(await chosen(page, 'Ebook (EPUB)'), ['Emma.epub'], where);
        assert.deepEqual(await chosen(page, 'Audiobook (one file, or all its parts)'), ['Part 2.mp3', 'Part 1.m4b'], where);
      }
      // A drop of nothing usable says so and keeps the choice.
      assert.equal(await drop(page, 'main', [cover]), true);
      assert.deepEqual(await line(page, '#add-line'), { text: 'Drop an EPUB ebook and the audiobook\'s audio files.', error: true });
      assert.deepEqual(await chosen(page, 'Ebook (EPUB)'), ['Emma.epub']);
      assert.equal(page.url(), url);
      assert.equal(await page.evaluate(() => document.body.classList.contains('dragging')), false);

      // The dropped files are what is uploaded.
      await page.getByRole('button', { name: 'Add and sync' }).click();
      await s.waitFor('POST /api/books');
      assert.deepEqual(s.sent('POST /api/upload').map((r) => r.query.get('name')), ['Emma.epub', 'Part 2.mp3', 'Part 1.m4b']);
    });
  });

  test('the overlay shows while files are dragged over the page', async () => {
    await withPage(browser, stateDoc(), async (page) => {
      const data = await page.evaluateHandle(() => new DataTransfer());
      const overlay = () => page.evaluate(() => getComputedStyle(document.querySelector('main'), '::after').content);
      await page.dispatchEvent('h1', 'dragenter', { dataTransfer: data });
      assert.equal(await page.evaluate(() => document.body.classList.contains('dragging')), true);
      assert.match(await overlay(), /Drop the EPUB and the audio files anywhere on the page/);
      await screenshots(page, 'dragging');
      // Dragged off the page again, the overlay goes.
      await page.dispatchEvent('h1', 'dragleave', { dataTransfer: data });
      assert.equal(await overlay(), 'none');
    });
  });

  test('a refused ebook stops the run before any audio is sent', async () => {
    await withPage(browser, stateDoc(), async (page, s) => {
      s.handle('POST /api/upload', (rec) => (rec.query.get('name').endsWith('.epub')
        ? { status: 400, text: 'That isn\'t an EPUB ebook.' } : { status: 204 }));
      await choose(page, ebook, parts);
      await page.getByRole('button', { name: 'Add and sync' }).click();
      await until(page, () => document.getElementById('add-line').classList.contains('error'));
      assert.deepEqual(await line(page, '#add-line'), { text: 'That isn\'t an EPUB ebook.', error: true });
      await polls(page);
      assert.deepEqual(s.actions().map((r) => r.query.get('name')), ['Emma.epub'], 'no audio was sent');
    });
  });

  test('Cancel during an upload cuts it off and drops the batch; leaving asks first', async () => {
    await withPage(browser, stateDoc(), async (page, s) => {
      const held = gate();
      s.handle('POST /api/upload', async () => { await held.wait; return { status: 204 }; });
      await choose(page, ebook, parts);
      await page.getByRole('button', { name: 'Add and sync' }).click();
      await s.waitFor('POST /api/upload');
      const batch = s.sent('POST /api/upload')[0].query.get('batch');
      await screenshots(page, 'uploading-cancel');

      // Leaving now would lose the upload: the page asks (a beforeunload dialog), and stays when
      // the user says no.
      page.answerDialogs(false);
      const asked = page.waitForEvent('dialog');
      await page.close({ runBeforeUnload: true });
      assert.equal((await asked).type(), 'beforeunload');
      assert.equal(page.isClosed(), false, 'the page stays');

      await page.getByRole('button', { name: 'Cancel' }).click();
      await s.waitFor('DELETE /api/upload');
      assert.deepEqual(s.sent('DELETE /api/upload').map((r) => r.query.get('batch')), [batch]);
      await until(page, () => document.getElementById('add-line').textContent === 'Cancelled.');
      held.open();
      await polls(page, 2);
      assert.deepEqual(s.actions().map((r) => r.key), ['POST /api/upload', 'DELETE /api/upload'], 'nothing after the cancel');
      assert.equal(await page.getByRole('button', { name: 'Cancel' }).isVisible(), false);
      assert.equal(await page.getByRole('button', { name: 'Add and sync' }).isEnabled(), true);
      assert.equal(await page.getByRole('progressbar', { name: 'Copying the files' }).isVisible(), false);
      // With no upload under way, leaving asks nothing.
      page.dialogs.length = 0;
      await page.reload();
      assert.deepEqual(page.dialogs, []);
    });
  });

  test('Cancel while the batch is prepared drops it on the program', async () => {
    await withPage(browser, stateDoc(), async (page, s) => {
      await choose(page, ebook, parts);
      await page.getByRole('button', { name: 'Add and sync' }).click();
      await s.waitFor('POST /api/books');
      const batch = s.sent('POST /api/upload')[0].query.get('batch');
      s.setState(stateDoc({ preparing: [{ state: 'preparing', progress: 0.3, message: 'Joining the audio parts', title: 'Emma', batch }] }));
      await until(page, () => !document.getElementById('cancel').hidden);
      await page.getByRole('button', { name: 'Cancel' }).click();
      await s.waitFor('DELETE /api/upload');
      assert.equal(s.sent('DELETE /api/upload')[0].query.get('batch'), batch);
      await until(page, () => document.getElementById('add-line').textContent === 'Cancelled.');
      // The form's Cancel; the stand-in still lists the batch, with its line's "Cancel Emma".
      assert.equal(await page.getByRole('button', { name: 'Cancel', exact: true }).isVisible(), false);
    });
  });

  test('a failed preparation stays until dismissed; a book already there says so', async () => {
    await withPage(browser, stateDoc(), async (page, s) => {
      await choose(page, ebook, parts);
      await page.getByRole('button', { name: 'Add and sync' }).click();
      await s.waitFor('POST /api/books');
      await until(page, () => document.getElementById('add-line').textContent.startsWith('Added.'));
      const batch = s.sent('POST /api/upload')[0].query.get('batch');
      const reason = 'Part 2.mp3: couldn\'t read the audio: Part 2.mp3: Invalid data found when processing input';
      // Another batch's failure is not this page's.
      s.setState(stateDoc({ preparing: [{ state: 'failed', message: 'not mine', title: 'Other', batch: 'other1' }] }));
      await polls(page, 2);
      assert.equal(await page.locator('#add-line').textContent(), 'Added. Syncing starts as soon as the audio is ready.');
      s.setState(stateDoc({ preparing: [{ state: 'failed', message: reason, title: 'Emma', batch }] }));
      await until(page, () => document.querySelector('#add-line .error'));
      s.setState(stateDoc());  // the board drops the record after its pause
      await polls(page, 2);
      assert.equal(await page.locator('#add-line .error').textContent(), `Emma: ${reason}`);
      await screenshots(page, 'preparation-failed');
      await page.getByRole('button', { name: 'Dismiss' }).click();
      assert.equal(await page.locator('#add-line').textContent(), '');

      // The same book again: the program finds it in the library.
      await choose(page, ebook, parts);
      await page.getByRole('button', { name: 'Add and sync' }).click();
      await s.waitFor('POST /api/books', 2);
      const again = s.sent('POST /api/upload')[3].query.get('batch');
      assert.notEqual(again, batch);
      s.setState(stateDoc({ outcomes: { [again]: 'exists' } }));
      await until(page, () => document.getElementById('add-line').textContent === 'This book is already in your library.');
      s.setState(stateDoc({ outcomes: { [again]: 'exists', [batch]: 'added' } }));
      await polls(page, 2);
      assert.equal(await page.locator('#add-line').textContent(), 'This book is already in your library.');
    });
  });

  test('a new book\'s outcome replaces the "Added" line', async () => {
    await withPage(browser, stateDoc(), async (page, s) => {
      await choose(page, ebook, parts);
      await page.getByRole('button', { name: 'Add and sync' }).click();
      await s.waitFor('POST /api/books');
      const batch = s.sent('POST /api/upload')[0].query.get('batch');
      s.setState(stateDoc({ preparing: [{ state: 'preparing', progress: 0, message: 'Getting the audio ready', title: 'Emma', batch }] }));
      await polls(page, 2);
      s.setState(stateDoc({ outcomes: { [batch]: 'added' } }));
      await until(page, () => document.getElementById('add-line').textContent !== 'Added. Syncing starts as soon as the audio is ready.');
      assert.deepEqual(await line(page, '#add-line'), { text: 'Added Emma. It syncs as soon as it is its turn.', error: false });
    });
  });

  test('the upload is announced at each tenth at most, and the line names the file with its own share', async () => {
    await withPage(browser, stateDoc(), async (page, s) => {
      const big = file('Whole book.mp3', 24 << 20, 'audio/mpeg');
      await page.evaluate(() => {
        window.announced = [];
        new MutationObserver(() => window.announced.push(document.getElementById('add-announce').textContent))
          .observe(document.getElementById('add-announce'), { childList: true, characterData: true, subtree: true });
      });
      await choose(page, ebook, [big]);
      await page.getByRole('button', { name: 'Add and sync' }).click();
      await s.waitFor('POST /api/books');
      await until(page, () => document.getElementById('add-line').textContent.startsWith('Added.'));
      const announced = (await page.evaluate(() => window.announced)).filter((t) => t !== '');
      assert.ok(announced.length >= 1 && announced.length <= 11, `announced ${announced.length} times: ${announced.join(' | ')}`);
      const steps = announced.map((t) => Math.floor(Number(/(\d+)%$/.exec(t)[1]) / 10));
      assert.equal(new Set(steps).size, steps.length, `one announcement per tenth: ${announced.join(' | ')}`);
      assert.equal(await page.locator('#add-line').getAttribute('aria-live'), 'polite', 'the line is live again afterwards');
    });
  });
});
