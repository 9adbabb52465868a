// Errors in words a person can act on, against the real program: each failure a user meets
// shows first a sentence that names the file or the phone and says what to do, with the
// program's own text behind Details (the link's title, and the log it opens); a refusal keeps
// what was picked, but for the wrong part.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { launchBrowser, line, screenshots, until, withRealPage } from './harness.mjs';
import { Responder } from './phone.mjs';
import { RealProgram, epub, realProgramSkip, toneAudio } from './program.mjs';

const skip = realProgramSkip();
let browser;
before(async () => { if (!skip) browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const PICK = "Pick the audiobook's MP3, M4A/M4B, OGG, Opus, FLAC or WAV files.";
const ebookPicker = (page) => page.getByLabel('Ebook (EPUB)');
const audioPicker = (page) => page.getByLabel('Audiobook (one file, or all its parts)');
const picked = (page) => page.evaluate(() => ({
  ebook: [...document.getElementById('ebook').files].map((f) => f.name),
  audio: [...document.getElementById('audio').files].map((f) => f.name),
  focused: document.activeElement && document.activeElement.id,
  ebookWord: document.getElementById('ebook-missing').textContent,
  audioWord: document.getElementById('audio-missing').textContent,
}));
const detailsTitle = (page, selector) => page.locator(selector).evaluate((a) => a.title);

// A port on loopback where nothing listens: taken from the system, then let go.
async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

describe('errors in words', { skip }, () => {
  test('an ebook that is not one is named, and the audio picked stays', async () => {
    const program = new RealProgram();
    const tone = toneAudio(path.join(program.root, 'tone.flac'), 5);
    await withRealPage(browser, program, async (page) => {
      await ebookPicker(page).setInputFiles({ name: 'Zoë notes.epub', mimeType: 'application/epub+zip', buffer: Buffer.from('not a zip') });
      await audioPicker(page).setInputFiles([{ name: 'part 1.flac', mimeType: 'audio/flac', buffer: tone },
        { name: 'part 2.flac', mimeType: 'audio/flac', buffer: tone }]);
      await page.getByRole('button', { name: 'Add and sync' }).click();
      await until(page, () => document.getElementById('add-line').classList.contains('error'));
      assert.deepEqual(await line(page, '#add-line'),
        { text: "Zoë notes.epub isn't an EPUB ebook. Pick the book's .epub file.", error: true });
      assert.equal(await detailsTitle(page, '#add-line-details a'), "That isn't an EPUB ebook.");
      assert.deepEqual(await picked(page), { ebook: ['Zoë notes.epub'], audio: ['part 1.flac', 'part 2.flac'], focused: 'ebook',
        ebookWord: 'Pick another ebook (EPUB).', audioWord: '' });
      await screenshots(page, 'words-ebook-refused');

      // Only the ebook is picked again, and the book goes in.
      await ebookPicker(page).setInputFiles({ name: 'walden.epub', mimeType: 'application/epub+zip', buffer: epub('Walden', 'Henry David Thoreau') });
      await page.getByRole('button', { name: 'Add and sync' }).click();
      await program.stateWhen((d) => d.books.some((b) => b.title === 'Walden'));
    });
  });

  test('files that are no audio are refused at the add, and the ebook picked stays', async () => {
    const program = new RealProgram();
    await withRealPage(browser, program, async (page) => {
      await ebookPicker(page).setInputFiles({ name: 'walden.epub', mimeType: 'application/epub+zip', buffer: epub('Walden', 'Henry David Thoreau') });
      await audioPicker(page).setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('chapter list') });
      await page.getByRole('button', { name: 'Add and sync' }).click();
      await until(page, () => document.getElementById('add-line').classList.contains('error'));
      assert.deepEqual(await line(page, '#add-line'), { text: `None of the picked files is audio Tavrune can read. ${PICK}`, error: true });
      assert.equal(await detailsTitle(page, '#add-line-details a'), "Pick the audiobook's audio file (or all its parts).");
      assert.deepEqual(await picked(page), { ebook: ['walden.epub'], audio: ['notes.txt'], focused: 'audio',
        ebookWord: '', audioWord: "Pick the audiobook's files again." });
    });
  });

  test('audio that cannot be read is named at its preparation, and the ebook picked comes back', async () => {
    const program = new RealProgram();
    await withRealPage(browser, program, async (page) => {
      await ebookPicker(page).setInputFiles({ name: 'walden.epub', mimeType: 'application/epub+zip', buffer: epub('Walden', 'Henry David Thoreau') });
      await audioPicker(page).setInputFiles({ name: 'chapter1.mp3', mimeType: 'audio/mpeg', buffer: Buffer.from('no audio in here') });
      await page.getByRole('button', { name: 'Add and sync' }).click();
      await until(page, () => document.querySelector('#add-line .error'));
      const sentence = `chapter1.mp3 isn't audio Tavrune can read. ${PICK}`;
      assert.equal(await page.locator('#add-line .error').textContent(), `Walden: ${sentence}`);
      assert.match(await detailsTitle(page, '#add-line-details a'), /^couldn't read the audio: chapter1\.mp3: /);
      assert.deepEqual(await picked(page), { ebook: ['walden.epub'], audio: [], focused: 'audio',
        ebookWord: '', audioWord: "Pick the audiobook's files again." });
      // The failed job on the list says the same.
      const doc = await program.state();
      const job = doc.preparing.find((j) => j.state === 'failed');
      if (job) assert.equal(job.hint, sentence);
      await screenshots(page, 'words-audio-refused');
    });
  });

  test('a speech engine that stops says what to do, its own words behind Details', async () => {
    const program = new RealProgram({ script: 'say error: failed to process audio\nexit 1\n' });
    const walden = program.fileBook({ title: 'Walden', audio: toneAudio(path.join(program.root, 'tone.flac')) });
    await withRealPage(browser, program, async (page) => {
      const doc = await program.stateWhen((d) => d.books.some((b) => b.pairId === walden.pairId && b.error));
      const book = doc.books.find((b) => b.pairId === walden.pairId);
      assert.equal(book.error, 'the speech engine stopped: failed to process audio');
      const row = page.getByRole('listitem').filter({ hasText: 'Walden' });
      await row.getByRole('link', { name: 'Details' }).waitFor();
      assert.equal(await row.locator('.meta').textContent(),
        "The speech engine couldn't read this audiobook. Try again, or add the audio again if the file is damaged.");
      assert.equal(await row.getByRole('link', { name: 'Details' }).getAttribute('title'), book.error);
      await screenshots(page, 'words-engine-stopped');
    });
  });

  test('a speech engine that cannot be started says so at the sync', async () => {
    const program = new RealProgram();
    // The tool's file is there (the engine counts as ready) but is no program it can start.
    program.env.TAVRUNE_WHISPER = path.join(program.root, 'whisper-cli');
    fs.writeFileSync(program.env.TAVRUNE_WHISPER, 'not a program', { mode: 0o644 });
    const walden = program.fileBook({ title: 'Walden', error: 'Stopped.', audio: toneAudio(path.join(program.root, 'tone.flac')) });
    await withRealPage(browser, program, async (page) => {
      const row = page.getByRole('listitem').filter({ hasText: 'Walden' });
      await row.getByRole('button', { name: 'Try again' }).click();
      const doc = await program.stateWhen((d) => /^couldn't start the speech engine/.test(d.books.find((b) => b.pairId === walden.pairId).error || ''));
      await until(page, () => /couldn't be started/.test(document.getElementById('books').textContent));
      assert.equal(await row.locator('.meta').textContent(),
        "The speech engine couldn't be started. Download the speech engine again if its files are gone, then press Try again.");
      assert.equal(await row.getByRole('link', { name: 'Details' }).getAttribute('title'),
        doc.books.find((b) => b.pairId === walden.pairId).error);
    });
  });

  test('a phone that does not answer is named, with what to do', async () => {
    const program = new RealProgram({ engine: 'missing' });
    program.fileBook({ title: 'Emma', author: 'Jane Austen', synced: true });
    const responder = new Responder();
    try {
      await withRealPage(browser, program, async (page) => {
        await responder.add('Old iPad', await closedPort());
        await page.getByLabel('Send Emma').check();
        await page.getByRole('button', { name: 'Send to Old iPad' }).click();
        await until(page, () => document.getElementById('send-line').classList.contains('error'));
        assert.deepEqual(await line(page, '#send-line'), { error: true,
          text: "Old iPad didn't answer. Open Receive on it, check that it is on the same Wi-Fi, or use the address to type on the phone." });
        assert.match(await detailsTitle(page, '#send-line-details a'), /^couldn't reach Old iPad: /);
        assert.equal(await page.getByLabel('Send Emma').isChecked(), true, 'the ticks stay');
        await screenshots(page, 'words-phone-silent');
      });
    } finally {
      await responder.close();
    }
  });
});
