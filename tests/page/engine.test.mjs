// The engine card: when it shows, its bar, its line and its Download button, and what Download
// sends.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { book, stateDoc } from './fixtures.mjs';
import { launchBrowser, line, polls, until, withPage } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const failedText = "couldn't download the audio tools: the server answered 404 Not Found";

const rows = [
  { name: 'engine missing, no job', ready: false, job: null,
    card: true, download: true, line: '', error: false, bar: null, add: false },
  { name: 'downloading', ready: false, job: { state: 'downloading', progress: 0.42317, message: 'audio tools' },
    card: true, download: false, line: 'Downloading the audio tools…', error: false, bar: '42.3', add: false },
  { name: 'downloading, no message yet', ready: false, job: { state: 'downloading', progress: 0 },
    card: true, download: false, line: 'Downloading the files…', error: false, bar: '0.0', add: false },
  { name: 'download failed', ready: false, job: { state: 'failed', progress: 0, message: failedText },
    card: true, download: true, line: failedText, error: true, bar: '0.0', add: false },
  { name: 'ready, no job', ready: true, job: null,
    card: false, add: true },
  { name: 'ready while the finished job is still listed', ready: true, job: { state: 'downloading', progress: 1, message: 'done' },
    card: true, download: false, line: 'Downloading the done…', error: false, bar: '100.0', add: true },
];

describe('engine card', () => {
  for (const row of rows) {
    test(row.name, async () => {
      const doc = stateDoc({ ready: row.ready, engineJob: row.job, books: [book({ title: 'Emma' })] });
      await withPage(browser, doc, async (page) => {
        const card = page.getByRole('region', { name: 'First, the speech engine' });
        assert.equal(await card.isVisible(), row.card, 'card shown');
        const add = page.getByRole('button', { name: 'Add and sync' });
        assert.equal(await add.isEnabled(), row.add, 'Add and sync enabled');
        const [lineOfBook] = await page.$$eval('#books .meta', (m) => m.map((n) => n.textContent));
        assert.equal(lineOfBook, row.ready ? 'Waiting to sync…' : 'Waits for the speech engine.');
        if (!row.card) return;
        assert.equal(await page.getByRole('button', { name: 'Download' }).isEnabled(), row.download, 'Download enabled');
        assert.deepEqual(await line(page, '#engine-line'), { text: row.line, error: row.error });
        const bar = page.getByRole('progressbar', { name: 'Speech engine download' });
        assert.equal(await bar.isVisible(), row.bar !== null, 'bar shown');
        if (row.bar !== null) assert.equal(await bar.getAttribute('aria-valuenow'), row.bar);
      });
    });
  }

  test('Download asks for the engine and shows the download that starts', async () => {
    await withPage(browser, stateDoc({ ready: false }), async (page, s) => {
      s.handle('POST /api/engine', () => {
        s.setState(stateDoc({ ready: false, engineJob: { state: 'downloading', progress: 0.01, message: 'speech engine' } }));
        return { status: 202 };
      });
      const download = page.getByRole('button', { name: 'Download' });
      await download.focus();
      await page.keyboard.press('Enter');
      await until(page, () => document.getElementById('engine-line').textContent === 'Downloading the speech engine…');
      assert.equal(await download.isEnabled(), false);
      const [post] = s.sent('POST /api/engine');
      assert.equal(post.body.length, 0);
      assert.equal(s.sent('POST /api/engine').length, 1);
      assert.ok(s.requests.indexOf(post) < s.requests.length - 1, 'the state is asked for after the press');
    });
  });

  test('a failed download can be started again, and the card goes once the engine is ready', async () => {
    const doc = stateDoc({ ready: false, engineJob: { state: 'failed', message: failedText } });
    await withPage(browser, doc, async (page, s) => {
      await page.getByRole('button', { name: 'Download' }).click();
      await s.waitFor('POST /api/engine');
      s.setState(stateDoc({ ready: true }));
      await until(page, () => document.getElementById('engine').hidden);
      assert.equal(await page.getByRole('button', { name: 'Add and sync' }).isEnabled(), true);
      await polls(page);
      assert.equal(await page.locator('#add-why').isVisible(), false);
    });
  });
});
