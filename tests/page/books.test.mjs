// The book list: one line per book and per preparation with the right status, Try again,
// Remove with its question, tick boxes that survive refreshes, and keyboard focus that does too.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { book, pairId, stateDoc, synced } from './fixtures.mjs';
import { bookLines, launchBrowser, polls, until, withPage } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// The confirmation names the book; this one is not being synced.
const REMOVE_ASK = 'Remove “Emma” from Tavrune for PC? Books already on your phone stay there.';
const idA = pairId('book-a'), idB = pairId('book-b'), idC = pairId('book-c');

// What a line shows, with the parts a row leaves out taken as absent.
const shown = (l) => ({ tick: null, buttons: ['Remove'], progress: null, error: false, ...l });

describe('book list', () => {
  test('each book and preparation shows its status, books in title order', async () => {
    const doc = stateDoc({
      preparing: [
        { state: 'preparing', progress: 0, message: 'Getting the audio ready', title: 'Emma' },
        { state: 'preparing', progress: 0.5, message: 'Joining the audio parts', title: 'Persuasion' },
        { state: 'failed', progress: 0, message: 'Download the speech engine first.', title: 'Sanditon' },
      ],
      books: [
        book({ title: 'Dracula', status: { state: 'transcribing', progress: 0.015 } }),
        book({ title: 'Ivanhoe', status: { state: 'waiting' }, place: 3 }),
        synced({ title: 'Mansfield Park', error: 'the speech tool failed' }),
        book({ title: 'Middlemarch', error: 'couldn\'t read the audio: no such file' }),
        book({ title: 'Moby-Dick', author: 'Herman Melville', status: { state: 'transcribing', progress: 0.4249, message: 'About 9 min left' } }),
        synced({ title: 'Pride and Prejudice', author: 'Jane Austen' }),
        book({ title: 'Walden' }),
      ],
    });
    await withPage(browser, doc, async (page) => {
      const lines = (await bookLines(page)).map(({ title, meta, status, error, tick, buttons, progress }) =>
        ({ title, meta, status, error, tick, buttons, progress }));
      const prep = (title, status, more = {}) => shown({ title, meta: status, status, buttons: [], ...more });
      assert.deepEqual(lines, [
        prep('Emma', 'Getting the audio ready…'),
        prep('Persuasion', 'Joining the audio parts 50%', { progress: '50' }),
        prep('Sanditon', 'Download the speech engine first.', { error: true }),
        shown({ title: 'Dracula', meta: 'Syncing… 2%', status: 'Syncing… 2%', progress: '2', buttons: ['Stop', 'Remove'] }),
        shown({ title: 'Ivanhoe', meta: 'Waiting to sync — 3rd in line…', status: 'Waiting to sync — 3rd in line…' }),
        shown({ title: 'Mansfield Park', meta: 'Synced. Ready to send.', status: 'Synced. Ready to send.',
          tick: { label: 'Send Mansfield Park', checked: false }, buttons: ['Try again', 'Remove'] }),
        shown({ title: 'Middlemarch', meta: 'couldn\'t read the audio: no such file', status: 'couldn\'t read the audio: no such file',
          error: true, buttons: ['Try again', 'Remove'] }),
        shown({ title: 'Moby-Dick', meta: 'Herman Melville · Syncing… 42% · About 9 min left', status: 'Syncing… 42% · About 9 min left',
          progress: '42', buttons: ['Stop', 'Remove'] }),
        shown({ title: 'Pride and Prejudice', meta: 'Jane Austen · Synced. Ready to send.', status: 'Synced. Ready to send.',
          tick: { label: 'Send Pride and Prejudice', checked: false } }),
        shown({ title: 'Walden', meta: 'Waiting to sync…', status: 'Waiting to sync…' }),
      ]);
      // The bars are labelled by their book, so a screen reader says whose progress it is.
      assert.equal(await page.getByRole('progressbar', { name: 'Moby-Dick' }).getAttribute('aria-valuenow'), '42');
    });
  });

  test('a synced book with an error shows the error beside its synced state, and a refused removal says so', async () => {
    const REFUSED = 'couldn\'t remove the book: rename /data/library/x: Device or resource busy';
    const emma = (more) => synced({ pairId: idA, title: 'Emma', ...more });
    await withPage(browser, stateDoc({ books: [emma({ error: 'Stopped.' }), synced({ pairId: idB, title: 'Walden' })] }), async (page, s) => {
      // What each line shows below its status, and whether it links to the log.
      const rows = () => page.$$eval('#books > li', (lis) => lis.map((li) => ({
        lines: [...li.querySelectorAll('.meta')].map((m) => [m.textContent, !!m.querySelector('.error')]),
        details: !!li.querySelector('a.details'),
        buttons: [...li.querySelectorAll('button')].filter((b) => !b.closest('.readaloud')).map((b) => b.textContent),
      })));
      assert.deepEqual(await rows(), [
        { lines: [['Synced. Ready to send.', false], ['Stopped.', true]], details: true, buttons: ['Try again', 'Remove'] },
        { lines: [['Synced. Ready to send.', false]], details: false, buttons: ['Remove'] },
      ]);
      assert.equal(await page.getByLabel('Send Emma').count(), 1, 'still synced: it can be sent');

      // The removal is answered 204 but the book stays, with the reason in its record.
      s.handle('DELETE /api/books/{id}', () => {
        s.setState(stateDoc({ books: [emma({}), synced({ pairId: idB, title: 'Walden', error: REFUSED })] }));
        return { status: 204 };
      });
      page.answerDialogs(true);
      await page.getByRole('listitem').filter({ hasText: 'Walden' }).getByRole('button', { name: 'Remove' }).click();
      await until(page, () => document.getElementById('announce').textContent !== '');
      assert.equal(await page.locator('#announce').textContent(), 'Emma: Synced. Ready to send. Walden: ' + REFUSED);
      assert.deepEqual(await rows(), [
        { lines: [['Synced. Ready to send.', false]], details: false, buttons: ['Remove'] },
        { lines: [['Synced. Ready to send.', false], [REFUSED, true]], details: true, buttons: ['Try again', 'Remove'] },
      ]);
    });
  });

  test('without the engine, books that are not being synced wait for it', async () => {
    const doc = stateDoc({ ready: false, books: [
      book({ title: 'Dracula', status: { state: 'transcribing', progress: 0.25 } }),
      book({ title: 'Emma', error: 'Download the speech engine first.' }),
      book({ title: 'Ivanhoe', status: { state: 'waiting' } }),
      book({ title: 'Walden' }),
    ] });
    await withPage(browser, doc, async (page) => {
      assert.deepEqual((await bookLines(page)).map((l) => l.status),
        ['Syncing… 25%', 'Download the speech engine first.', 'Waits for the speech engine.', 'Waits for the speech engine.']);
    });
  });

  test('"No books yet." shows only while nothing is listed', async () => {
    await withPage(browser, stateDoc(), async (page, s) => {
      assert.deepEqual((await bookLines(page)).map((l) => l.title), ['No books yet.']);
      s.setState(stateDoc({ preparing: [{ state: 'preparing', message: 'Getting the audio ready', title: 'Emma' }] }));
      await until(page, () => document.querySelector('#books li').textContent.startsWith('Emma'));
      assert.equal(await page.getByText('No books yet.').count(), 0);
      s.setState(stateDoc());
      await until(page, () => document.querySelector('#books li').textContent === 'No books yet.');
    });
  });

  test('Try again asks for a new sync and shows the book waiting', async () => {
    const failed = book({ pairId: idA, title: 'Middlemarch', error: 'the speech tool failed' });
    await withPage(browser, stateDoc({ books: [failed] }), async (page, s) => {
      s.handle('POST /api/books/{id}/retry', () => {
        s.setState(stateDoc({ books: [book({ pairId: idA, title: 'Middlemarch', status: { state: 'waiting' } })] }));
        return { status: 204 };
      });
      await page.getByRole('button', { name: 'Try again' }).click();
      await until(page, () => document.querySelector('#books .meta').textContent === 'Waiting to sync…');
      const posts = s.sent('POST /api/books/{id}/retry');
      assert.deepEqual(posts.map((r) => [r.path, r.body.length]), [[`/api/books/${idA}/retry`, 0]]);
      assert.deepEqual((await bookLines(page))[0].buttons, ['Remove']);
    });
  });

  test('Remove asks first, sends nothing when declined, and removes the book when confirmed', async () => {
    const doc = stateDoc({ books: [synced({ pairId: idA, title: 'Emma' }), synced({ pairId: idB, title: 'Persuasion' })] });
    await withPage(browser, doc, async (page, s) => {
      await page.getByLabel('Send Emma').check();
      const remove = page.getByRole('listitem').filter({ hasText: 'Emma' }).getByRole('button', { name: 'Remove' });

      page.answerDialogs(false);
      await remove.click();
      await polls(page);
      assert.deepEqual(page.dialogs, [REMOVE_ASK]);
      assert.deepEqual(s.sent('DELETE /api/books/{id}'), []);
      assert.equal(await page.getByLabel('Send Emma').isChecked(), true, 'a declined removal keeps the tick');

      page.answerDialogs(true);
      await remove.click();
      await s.waitFor('DELETE /api/books/{id}');
      assert.deepEqual(page.dialogs, [REMOVE_ASK, REMOVE_ASK]);
      assert.deepEqual(s.sent('DELETE /api/books/{id}').map((r) => [r.path, r.body.length]), [[`/api/books/${idA}`, 0]]);
      // The stand-in still lists the book: the page must have forgotten its tick all the same.
      await polls(page);
      assert.equal(await page.getByLabel('Send Emma').isChecked(), false);

      s.setState(stateDoc({ books: [synced({ pairId: idB, title: 'Persuasion' })] }));
      await until(page, () => document.querySelectorAll('#books li').length === 1);
    });
  });

  test('ticks are kept across refreshes, also when the ticked line is rebuilt', async () => {
    const doc = (author) => stateDoc({ books: [
      synced({ pairId: idA, title: 'Emma', author }), synced({ pairId: idB, title: 'Persuasion' }),
      book({ pairId: idC, title: 'Walden' }),
    ] });
    await withPage(browser, doc('J. Austen'), async (page, s) => {
      await page.getByLabel('Send Persuasion').check();
      await polls(page, 2);
      assert.equal(await page.getByLabel('Send Persuasion').isChecked(), true);
      assert.equal(await page.getByLabel('Send Emma').isChecked(), false);

      await page.getByLabel('Send Emma').check();
      await page.getByLabel('Send Persuasion').uncheck();
      s.setState(doc('Jane Austen'));
      await until(page, () => document.querySelector('#books .meta').textContent.startsWith('Jane Austen'));
      assert.equal(await page.getByLabel('Send Emma').isChecked(), true);
      assert.equal(await page.getByLabel('Send Persuasion').isChecked(), false);
      assert.equal(await page.locator('#books input[type=checkbox]').count(), 2, 'only synced books can be ticked');
    });
  });

  test('a book that finishes or fails is announced; the action lines are live regions', async () => {
    const doc = (a, b) => stateDoc({ books: [book({ pairId: idA, title: 'Emma', ...a }), book({ pairId: idB, title: 'Walden', ...b })] });
    const running = { status: { state: 'transcribing', progress: 0.9 } };
    await withPage(browser, doc(running, running), async (page, s) => {
      const announce = page.locator('#announce');
      assert.equal(await announce.getAttribute('aria-live'), 'polite');
      assert.equal(await announce.textContent(), '', 'nothing is announced for the first state');
      s.setState(doc({ wordsSha: 'c'.repeat(64) }, running));
      await until(page, () => document.getElementById('announce').textContent !== '');
      assert.equal(await announce.textContent(), 'Emma: Synced. Ready to send.');
      s.setState(doc({ wordsSha: 'c'.repeat(64) }, { error: 'the speech tool failed' }));
      await until(page, () => document.getElementById('announce').textContent.startsWith('Walden'));
      assert.equal(await announce.textContent(), 'Walden: the speech tool failed');
      const live = await page.$$eval('#engine-line, #add-line, #send-line, #send-url',
        (nodes) => nodes.map((n) => [n.id, n.getAttribute('role'), n.getAttribute('aria-live')]));
      assert.deepEqual(live, ['engine-line', 'add-line', 'send-line', 'send-url'].map((id) => [id, 'status', 'polite']));
    });
  });

  test('the keyboard works the list, and focus stays on its control while the line is rebuilt', async () => {
    const doc = (progress) => stateDoc({ books: [
      synced({ pairId: idA, title: 'Emma' }),
      book({ pairId: idB, title: 'Moby-Dick', status: { state: 'transcribing', progress } }),
    ] });
    await withPage(browser, doc(0.1), async (page, s) => {
      await page.getByLabel('Send Emma').focus();
      await page.keyboard.press('Space');
      assert.equal(await page.getByLabel('Send Emma').isChecked(), true);

      await page.keyboard.press('Tab');
      const focused = () => page.evaluate(() => document.activeElement.getAttribute('data-focus'));
      assert.equal(await focused(), `readaloud:${idA}`);
      await page.keyboard.press('Tab');
      assert.equal(await focused(), `remove:${idA}`);
      await page.keyboard.press('Tab');
      assert.equal(await focused(), `about:${idA}`, 'the book\'s details come after its buttons');
      await page.keyboard.press('Tab');
      assert.equal(await focused(), `stop:${idB}`);
      await page.keyboard.press('Tab');
      assert.equal(await focused(), `remove:${idB}`);
      s.setState(doc(0.2));
      await until(page, () => document.querySelectorAll('#books .meta')[1].textContent === 'Syncing… 20%');
      assert.equal(await focused(), `remove:${idB}`, 'focus after the line was rebuilt');

      page.answerDialogs(true);
      await page.keyboard.press('Enter');
      await s.waitFor('DELETE /api/books/{id}');
      assert.equal(s.sent('DELETE /api/books/{id}')[0].path, `/api/books/${idB}`);
    });
  });
});
