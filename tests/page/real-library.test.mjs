// The page of the real program over a prepared library: books synced, failed, waiting and
// being transcribed by the fake speech tool (paused half-way), and what the user can do with
// them: tick, Try again, Remove, add a book; and the outage line while the program is gone.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { bookLines, launchBrowser, line, polls, screenshots, until, withRealPage } from './harness.mjs';
import { RealProgram, epub, realProgramSkip, toneAudio } from './program.mjs';

const skip = realProgramSkip();
let browser;
before(async () => { if (!skip) browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const REMOVE_ASK = 'Remove “Moby-Dick” from Tavrune for PC? Its sync stops. Books already on your phone stay there.';
const STOPPED = 'Paused: Tavrune for PC isn\'t running.';
const MARKUP = '<b>Persuasion</b> & Co';
const MARKUP_AUTHOR = '<i>Jane</i> "A" \'s';
// The sentence the program gives for the failed sync of the record below (its text is behind Details).
const FAILED = 'The sync of this book failed. Press Try again; if it fails again, Details tell what went wrong.';

// The library of every test here; every sync that starts pauses at 50% for ten minutes. In
// title order the first book to sync is Moby-Dick, so Walden waits behind it.
function library() {
  const program = new RealProgram({ script: 'progress 25 50\npause-at 50 600\n' });
  const tone = toneAudio(path.join(program.root, 'tone.flac'));
  const books = {
    markup: program.fileBook({ title: MARKUP, author: MARKUP_AUTHOR, synced: true }),
    emma: program.fileBook({ title: 'Emma', author: 'Jane Austen', synced: true }),
    middlemarch: program.fileBook({ title: 'Middlemarch', error: FAILED }),
    moby: program.fileBook({ title: 'Moby-Dick', author: 'Herman Melville', audio: tone }),
    walden: program.fileBook({ title: 'Walden', audio: Buffer.concat([tone, Buffer.from('another copy')]) }),
  };
  return { program, books };
}

// The batch folders left in the program's incoming folder (none when it was never made).
const batches = (program) => (fs.existsSync(path.join(program.data, 'incoming')) ? fs.readdirSync(path.join(program.data, 'incoming')) : []);
const viewOf = (doc, id) => doc.books.find((b) => b.pairId === id);
const transcribing = (id) => (doc) => viewOf(doc, id)?.status?.state === 'transcribing';
const shown = (l) => ({ tick: null, buttons: ['Remove'], progress: null, error: false, ...l });
const metaOf = (page, title) => page.getByRole('listitem').filter({ hasText: title }).locator('.meta');

describe('the real program\'s library', { skip }, () => {
  test('each book shows its status as the program reports it, and markup stays text', async () => {
    const { program, books } = library();
    await withRealPage(browser, program, async (page) => {
      const doc = await program.stateWhen(transcribing(books.moby.pairId));
      const moby = viewOf(doc, books.moby.pairId).status;
      assert.equal(moby.progress, 0.5);
      await until(page, () => document.body.textContent.includes('Syncing… 50%'));
      const lines = (await bookLines(page)).map(({ title, meta, status, error, tick, buttons, progress }) =>
        ({ title, meta, status, error, tick, buttons, progress }));
      assert.deepEqual(lines, [
        shown({ title: MARKUP, meta: `${MARKUP_AUTHOR} · Synced. Ready to send.`, status: 'Synced. Ready to send.',
          tick: { label: `Send ${MARKUP}`, checked: false } }),
        shown({ title: 'Emma', meta: 'Jane Austen · Synced. Ready to send.', status: 'Synced. Ready to send.',
          tick: { label: 'Send Emma', checked: false } }),
        shown({ title: 'Middlemarch', meta: FAILED, status: FAILED, error: true, buttons: ['Try again', 'Remove'] }),
        shown({ title: 'Moby-Dick', meta: `Herman Melville · Syncing… 50% · ${moby.message}`,
          status: `Syncing… 50% · ${moby.message}`, progress: '50', buttons: ['Stop', 'Remove'] }),
        shown({ title: 'Walden', meta: 'Waiting to sync — 1st in line…', status: 'Waiting to sync — 1st in line…' }),
      ]);
      assert.equal(viewOf(doc, books.walden.pairId).status.state, 'waiting');
      assert.equal(viewOf(doc, books.walden.pairId).place, 1);
      // The audio's length, from the record's durationSec (30 seconds here).
      assert.deepEqual(await page.locator('#books .length').allTextContents(), Array(5).fill('1 min'));
      assert.equal(await page.getByRole('progressbar', { name: 'Moby-Dick' }).getAttribute('aria-valuenow'), '50');
      assert.equal(await page.getByRole('region', { name: 'First, the speech engine' }).isVisible(), false);
      assert.equal(await page.getByRole('button', { name: 'Add and sync' }).isEnabled(), true);
      const injected = await page.evaluate(() => document.querySelectorAll('main b, main i').length);
      assert.equal(injected, 0, 'the title and author were not taken as markup');
      await screenshots(page, 'real-library');
    });
  });

  test('ticks are kept across refreshes and when the lines move', async () => {
    const { program, books } = library();
    await withRealPage(browser, program, async (page) => {
      await page.getByLabel('Send Emma').check();
      await polls(page, 2);
      assert.equal(await page.getByLabel('Send Emma').isChecked(), true);
      assert.equal(await page.getByLabel(`Send ${MARKUP}`).isChecked(), false);

      // Removing the first book moves every line up one place, so Emma's line is rebuilt.
      page.answerDialogs(true);
      await page.getByRole('listitem').filter({ hasText: 'Persuasion' }).getByRole('button', { name: 'Remove' }).click();
      await until(page, () => document.querySelectorAll('#books > li').length === 4);
      assert.deepEqual((await bookLines(page)).map((l) => l.title), ['Emma', 'Middlemarch', 'Moby-Dick', 'Walden']);
      await polls(page);
      assert.equal(await page.getByLabel('Send Emma').isChecked(), true);
      assert.equal(program.stored(books.markup.pairId), null);
    });
  });

  test('Try again queues the failed book: it waits, without the error or the button', async () => {
    const { program, books } = library();
    await withRealPage(browser, program, async (page) => {
      await page.getByRole('listitem').filter({ hasText: 'Middlemarch' }).getByRole('button', { name: 'Try again' }).click();
      await until(page, () => [...document.querySelectorAll('#books li')]
        .some((li) => li.textContent.startsWith('Middlemarch') && li.querySelector('.meta').textContent === 'Waiting to sync — 2nd in line…'));
      const [middlemarch] = (await bookLines(page)).filter((l) => l.title === 'Middlemarch');
      assert.deepEqual([middlemarch.error, middlemarch.buttons], [false, ['Remove']]);
      assert.equal(program.stored(books.middlemarch.pairId).error, undefined, 'the error is gone from meta.json');
      assert.equal(viewOf(await program.state(), books.middlemarch.pairId).status.state, 'waiting');
    });
  });

  test('a change made during a sync reaches the page as the views that changed, not the whole library', async () => {
    const { program, books } = library();
    await withRealPage(browser, program, async (page) => {
      await program.stateWhen(transcribing(books.moby.pairId));
      await until(page, () => document.body.textContent.includes('Syncing… 50%'));
      const answers = [];
      page.on('response', (r) => {
        const url = new URL(r.url());
        if (url.pathname === '/api/state') answers.push({ since: url.searchParams.get('since'), status: r.status(), body: r.status() === 200 ? r.text() : null });
      });
      // Another client retries the failed book while Moby-Dick syncs.
      const r = await fetch(new URL(`/api/books/${books.middlemarch.pairId}/retry`, program.url), { method: 'POST' });
      assert.equal(r.status, 204);
      await until(page, () => [...document.querySelectorAll('#books li')]
        .some((li) => li.textContent.startsWith('Middlemarch') && li.querySelector('.meta').textContent === 'Waiting to sync — 2nd in line…'));
      assert.deepEqual((await bookLines(page)).map((l) => l.title), [MARKUP, 'Emma', 'Middlemarch', 'Moby-Dick', 'Walden']);
      assert.ok(answers.length > 0);
      assert.ok(answers.every((a) => a.since), 'every poll names the document it holds');
      const changed = await Promise.all(answers.filter((a) => a.status === 200).map((a) => a.body.then(JSON.parse)));
      assert.ok(changed.length > 0, 'the change came in an answer');
      for (const doc of changed) {
        assert.equal(typeof doc.since, 'number');
        assert.ok(doc.books.every((b) => b.pairId === books.middlemarch.pairId), 'only the changed view: ' + doc.books.map((b) => b.title));
        assert.equal(doc.ids, undefined, 'the list is unchanged');
      }
      assert.ok(changed.some((doc) => doc.books.length === 1));
      await polls(page);
      assert.ok(answers.slice(-1)[0].status === 304 || answers.slice(-1)[0].status === 200);
    });
  });

  test('Remove asks first; declined it keeps the book, confirmed it stops the sync and the next starts', async () => {
    const { program, books } = library();
    await withRealPage(browser, program, async (page) => {
      await program.stateWhen(transcribing(books.moby.pairId));
      const remove = page.getByRole('listitem').filter({ hasText: 'Moby-Dick' }).getByRole('button', { name: 'Remove' });

      page.answerDialogs(false);
      await remove.click();
      await polls(page);
      assert.deepEqual(page.dialogs, [REMOVE_ASK]);
      assert.ok(viewOf(await program.state(), books.moby.pairId), 'still in the library');
      assert.ok(program.stored(books.moby.pairId), 'still on disk');

      page.answerDialogs(true);
      await remove.click();
      await until(page, () => ![...document.querySelectorAll('#books .title')].some((t) => t.textContent === 'Moby-Dick'));
      assert.deepEqual(page.dialogs, [REMOVE_ASK, REMOVE_ASK]);
      assert.equal(viewOf(await program.state(), books.moby.pairId), undefined);
      assert.equal(fs.existsSync(path.join(program.library, books.moby.pairId)), false, 'the pair folder is gone');
      await until(page, () => [...document.querySelectorAll('#books li')]
        .some((li) => li.textContent.startsWith('Walden') && li.querySelector('.meta').textContent.startsWith('Syncing… 50% · ')));
    });
  });

  test('adding a book: a refused ebook shows the program\'s reason; an accepted one is listed while it waits', async () => {
    const { program } = library();
    await withRealPage(browser, program, async (page) => {
      const uploads = [];
      page.on('request', (r) => { if (r.url().includes('/api/upload')) uploads.push(new URL(r.url()).searchParams.get('name')); });
      const tone = fs.readFileSync(path.join(program.root, 'tone.flac'));
      const add = async (ebook) => {
        await page.getByLabel('Ebook (EPUB)').setInputFiles({ name: 'Sense.epub', mimeType: 'application/epub+zip', buffer: ebook });
        await page.getByLabel('Audiobook (one file, or all its parts)').setInputFiles(
          { name: 'Sense.flac', mimeType: 'audio/flac', buffer: tone });
        await page.getByRole('button', { name: 'Add and sync' }).click();
        await until(page, () => /^(Added|Sense\.epub)/.test(document.getElementById('add-line').textContent));
        return line(page, '#add-line');
      };
      assert.deepEqual(await add(Buffer.from('not a zip archive')),
        { text: 'Sense.epub isn\'t an EPUB ebook. Pick the book\'s .epub file.', error: true });
      assert.equal(await page.locator('#add-line-details a').getAttribute('title'), 'That isn\'t an EPUB ebook.');
      assert.deepEqual(uploads, ['Sense.epub'], 'the audio was never sent');
      assert.deepEqual(batches(program), [], 'the refused batch is gone');
      await screenshots(page, 'real-add-refused');

      // The queue's one worker is busy with the paused sync, so the preparation waits its turn.
      assert.deepEqual(await add(epub('Sense and Sensibility', 'Jane Austen')),
        { text: 'Added. Syncing starts as soon as the audio is ready.', error: false });
      await until(page, () => document.querySelector('#books .title').textContent === 'Sense and Sensibility');
      const [first] = await bookLines(page);
      // Walden's sync was queued before it; this page's own batch is cancelled beside the form.
      assert.deepEqual([first.status, first.error, first.tick, first.buttons], ['Waiting to get the audio ready — 2nd in line', false, null, []]);
      assert.deepEqual((await program.state()).preparing.map((j) => [j.title, j.state]), [['Sense and Sensibility', 'preparing']]);
      assert.equal(await page.getByLabel('Ebook (EPUB)').inputValue(), '', 'the form was cleared');
      await screenshots(page, 'real-preparing');
    });
  });

  test('Stop ends the sync and keeps the book; Try again resumes it', async () => {
    const { program, books } = library();
    await withRealPage(browser, program, async (page) => {
      await program.stateWhen(transcribing(books.moby.pairId));
      const moby = page.getByRole('listitem').filter({ hasText: 'Moby-Dick' });
      await until(page, () => document.body.textContent.includes('Syncing… 50%'));
      await moby.getByRole('button', { name: 'Stop' }).click();
      await until(page, () => [...document.querySelectorAll('#books li')]
        .some((li) => li.textContent.startsWith('Moby-Dick') && li.querySelector('.meta').textContent === 'Herman Melville · Stopped.'));
      const [line] = (await bookLines(page)).filter((l) => l.title === 'Moby-Dick');
      assert.deepEqual([line.error, line.buttons], [false, ['Try again', 'Remove']], 'a calm state, not an error');
      assert.equal(await moby.getByRole('link', { name: 'Details' }).count(), 0);
      assert.equal(program.stored(books.moby.pairId).error, 'Stopped.');
      assert.ok(fs.existsSync(path.join(program.library, books.moby.pairId, 'work')), 'the work folder is kept');
      // The queue moves on to the next book.
      await program.stateWhen(transcribing(books.walden.pairId));
      await until(page, () => [...document.querySelectorAll('#books li')]
        .some((li) => li.textContent.startsWith('Walden') && li.querySelector('.meta').textContent.startsWith('Syncing… 50% · ')));
      await screenshots(page, 'real-stopped-sync');

      await moby.getByRole('button', { name: 'Try again' }).click();
      await until(page, () => [...document.querySelectorAll('#books li')]
        .some((li) => li.textContent.startsWith('Moby-Dick') && li.querySelector('.meta').textContent === 'Herman Melville · Waiting to sync — 1st in line…'));
      assert.equal(program.stored(books.moby.pairId).error, undefined);
    });
  });

  test('Cancel while the parts are joined kills FFmpeg and leaves no batch behind', async () => {
    const program = new RealProgram();
    const pidFile = path.join(program.root, 'join-pid');
    const ffmpeg = path.join(program.root, 'ffmpeg');
    fs.writeFileSync(ffmpeg, `#!/bin/sh\ncase "$*" in *joined.m4a*) echo $$ > '${pidFile}'; exec sleep 600;; esac\nexec '${program.env.TAVRUNE_FFMPEG}' "$@"\n`, { mode: 0o755 });
    program.env.TAVRUNE_FFMPEG = ffmpeg;
    const tone = toneAudio(path.join(program.root, 'tone.flac'), 2);
    await withRealPage(browser, program, async (page) => {
      await page.getByLabel('Ebook (EPUB)').setInputFiles({ name: 'Sense.epub', mimeType: 'application/epub+zip', buffer: epub('Sense and Sensibility', 'Jane Austen') });
      await page.getByLabel('Audiobook (one file, or all its parts)').setInputFiles([
        { name: 'Part 1.flac', mimeType: 'audio/flac', buffer: tone }, { name: 'Part 2.flac', mimeType: 'audio/flac', buffer: tone }]);
      await page.getByRole('button', { name: 'Add and sync' }).click();
      await program.stateWhen(() => fs.existsSync(pidFile) && fs.readFileSync(pidFile, 'utf8').trim() !== '');
      const pid = Number(fs.readFileSync(pidFile, 'utf8'));
      await until(page, () => !document.getElementById('cancel').hidden);
      await page.getByRole('button', { name: 'Cancel' }).click();
      await until(page, () => document.getElementById('add-line').textContent === 'Cancelled.');
      const doc = await program.stateWhen((d) => d.preparing.length === 0);
      assert.deepEqual(doc.books, []);
      await program.stateWhen(() => { try { process.kill(pid, 0); return false; } catch { return true; } });
      assert.deepEqual(batches(program), [], 'no batch folder');
      await polls(page);
      assert.deepEqual((await bookLines(page)).map((l) => l.title), ['No books yet.']);
    });
  });

  test('says the program has stopped while it is gone, and recovers when it is started again', async () => {
    const { program, books } = library();
    await withRealPage(browser, program, async (page) => {
      const titles = async () => (await bookLines(page)).map((l) => l.title);
      const before = await titles();
      await program.stop();
      await until(page, () => document.body.dataset.poll === 'stopped');
      assert.deepEqual(await line(page, '#send-line'), { text: STOPPED, error: false });
      assert.equal(await page.getByRole('alert').textContent(), STOPPED + 'Start it again with scripts/run in its folder; this page carries on by itself.');
      assert.deepEqual(await titles(), before, 'the last state stays shown');
      await screenshots(page, 'real-stopped');

      await program.start();
      await until(page, () => document.body.dataset.poll === 'ok');
      assert.equal(await page.getByRole('alert').isVisible(), false);
      assert.deepEqual(await line(page, '#send-line'), { text: '', error: false });
      // The restarted program resumes the unfinished sync.
      await program.stateWhen(transcribing(books.moby.pairId));
      await until(page, () => document.body.textContent.includes('Syncing… 50%'));
      assert.deepEqual(await titles(), before);
      assert.match(await metaOf(page, 'Moby-Dick').textContent(), /^Herman Melville · Syncing… 50% · /);
    });
  });
});
