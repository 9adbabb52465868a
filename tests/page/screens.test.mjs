// Screenshots of the page's main states in both colour schemes (and a narrow window), written to
// out/ for a person to look at; each scene fails if the page throws on the way.
import { after, before, describe, test } from 'node:test';
import { book, stateDoc, synced } from './fixtures.mjs';
import { launchBrowser, screenshotPath, until, withPage } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const library = stateDoc({
  books: [
    synced({ title: 'Pride and Prejudice', author: 'Jane Austen', delivered: { phone: "Anna's iPhone", at: '2025-03-14T13:02:00Z' } }),
    synced({ title: 'The Time Machine', author: 'H. G. Wells' }),
    book({ title: 'Moby-Dick; or, The Whale', author: 'Herman Melville',
      status: { state: 'transcribing', progress: 0.4231, message: 'About 1 h 12 min left' } }),
    book({ title: 'Middlemarch', author: 'George Eliot',
      error: 'the speech tool failed: whisper-cli exited with status 3' }),
    book({ title: 'Great Expectations', author: 'Charles Dickens', status: { state: 'waiting' }, place: 2, durationSec: 42120 }),
  ],
  preparing: [{ state: 'preparing', progress: 0.5, message: 'Joining the audio parts', title: 'War and Peace' }],
  phones: ["Anna's iPhone", 'iPhone 15'],
});

const scenes = [
  { name: 'first-run', doc: stateDoc({ ready: false }) },
  { name: 'downloading', doc: stateDoc({ ready: false, engineJob: { state: 'downloading', progress: 0.4231, message: 'audio tools' } }) },
  { name: 'download-failed', doc: stateDoc({ ready: false, engineJob: { state: 'failed', message: 'couldn\'t download the audio tools: the server answered 404 Not Found' } }) },
  { name: 'download-failed-offline', doc: stateDoc({ ready: false, platform: 'linux', engineJob: { state: 'failed', progress: 0.2, message: 'couldn\'t download the English speech model: Could not resolve host: huggingface.co' } }) },
  { name: 'library', doc: library },
  {
    name: 'typed-address', doc: library,
    act: async (page) => {
      await page.getByLabel('Send Pride and Prejudice').check();
      await page.getByRole('link', { name: 'an address to type on the phone' }).click();
      await until(page, () => document.querySelector('#send-url code'));
    },
  },
  {
    name: 'uploading', doc: stateDoc(),
    act: async (page, s) => {
      s.handle('POST /api/upload', () => new Promise(() => {}));
      await page.getByLabel('Ebook (EPUB)').setInputFiles({ name: 'Pride and Prejudice.epub', mimeType: 'application/epub+zip', buffer: Buffer.alloc(3000) });
      await page.getByLabel('Audiobook (one file, or all its parts)').setInputFiles([
        { name: 'Part 01.mp3', mimeType: 'audio/mpeg', buffer: Buffer.alloc(4000) },
        { name: 'Part 02.mp3', mimeType: 'audio/mpeg', buffer: Buffer.alloc(4000) }]);
      await page.getByRole('button', { name: 'Add and sync' }).click();
      await s.waitFor('POST /api/upload');
    },
  },
  {
    name: 'sent', doc: library,
    act: async (page, s) => {
      s.handle('POST /api/send', () => ({ json: { sent: "Anna's iPhone" } }));
      await page.getByLabel('Send Pride and Prejudice').check();
      await page.getByLabel('Send The Time Machine').focus();
      await page.keyboard.press('Space');
      await page.getByRole('button', { name: "Send to Anna's iPhone" }).click();
      await until(page, () => document.getElementById('send-line').textContent.startsWith('Sent.'));
    },
  },
  { name: 'narrow', doc: library, width: 400 },
  {
    name: 'stopped', doc: library,
    act: async (page, s) => { await s.down(); await until(page, () => !document.getElementById('banner').hidden); },
  },
];

describe('screenshots', () => {
  for (const scene of scenes) {
    for (const colorScheme of ['light', 'dark']) {
      test(`${scene.name} (${colorScheme})`, async () => {
        await withPage(browser, scene.doc, async (page, s) => {
          if (scene.act) await scene.act(page, s);
          await page.screenshot({ path: screenshotPath(`${scene.name}-${colorScheme}`), fullPage: true, animations: 'disabled' });
        }, { colorScheme, width: scene.width });
      });
    }
  }
});
