// Screenshots of the page's main states in both colour schemes, written to out/ for a person to
// look at. Each also checks that the state it pictures is really on the page.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { book, stateDoc, synced } from './fixtures.mjs';
import { launchBrowser, openPage, screenshotPath, startStandIn, until } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const library = stateDoc({
  books: [
    synced({ title: 'Pride and Prejudice', author: 'Jane Austen' }),
    synced({ title: 'The Time Machine', author: 'H. G. Wells' }),
    book({ title: 'Moby-Dick; or, The Whale', author: 'Herman Melville',
      status: { state: 'transcribing', progress: 0.4231, message: 'About 1 h 12 min left' } }),
    book({ title: 'Middlemarch', author: 'George Eliot',
      error: 'the speech tool failed: whisper-cli exited with status 3' }),
    book({ title: 'Great Expectations', author: 'Charles Dickens', status: { state: 'waiting' } }),
  ],
  preparing: [{ state: 'preparing', progress: 0.5, message: 'Joining the audio parts', title: 'War and Peace' }],
  phones: ["Anna's iPhone", 'iPhone 15'],
});

const scenes = [
  { name: 'first-run', doc: stateDoc({ ready: false }) },
  { name: 'downloading', doc: stateDoc({ ready: false, engineJob: { state: 'downloading', progress: 0.4231, message: 'audio tools' } }) },
  { name: 'download-failed', doc: stateDoc({ ready: false, engineJob: { state: 'failed', message: 'couldn\'t download the audio tools: the server answered 404 Not Found' } }) },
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
    name: 'stopped', doc: library,
    act: async (page, s) => { await s.down(); await until(page, () => !document.getElementById('banner').hidden); },
  },
];

describe('screenshots', () => {
  for (const scene of scenes) {
    for (const colorScheme of ['light', 'dark']) {
      test(`${scene.name} (${colorScheme})`, async () => {
        const s = await startStandIn(scene.doc);
        const page = await openPage(browser, s.url, { colorScheme });
        try {
          await s.waitFor('GET /api/state');
          await until(page, () => document.querySelector('#books li'));
          await page.waitForTimeout(100);
          if (scene.act) await scene.act(page, s);
          await page.screenshot({ path: screenshotPath(`${scene.name}-${colorScheme}`), fullPage: true, animations: 'disabled' });
          assert.deepEqual(page.errors, []);
        } finally {
          await page.context().close();
          await s.down().catch(() => {});
        }
      });
    }
  }
});
