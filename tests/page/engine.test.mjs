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
  // A failure keeps no bar standing at 0.0%, and its button says what pressing it does.
  { name: 'download failed', ready: false, job: { state: 'failed', progress: 0, message: failedText },
    card: true, download: true, line: failedText, error: true, bar: null, add: false, button: 'Try again' },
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
        assert.equal(await page.getByRole('button', { name: row.button ?? 'Download', exact: true }).isEnabled(), row.download, 'Download enabled');
        assert.deepEqual(await line(page, '#engine-line'), { text: row.line, error: row.error });
        const bar = page.getByRole('progressbar', { name: 'Speech engine download' });
        assert.equal(await bar.isVisible(), row.bar !== null, 'bar shown');
        if (row.bar !== null) assert.equal(await bar.getAttribute('aria-valuenow'), row.bar);
      });
    });
  }

  // What went wrong, in words a person can act on; a sentence the program already made for the
  // user (the missing tool) and texts of unknown causes are shown as they are.
  const failures = [
    { name: 'no network', message: "couldn't download the speech engine: Could not resolve host: github.com",
      shows: "Tavrune for PC couldn't reach the download server. Check that this PC is online, then try again." },
    { name: 'no connection', message: "couldn't download the audio tools: Failed to connect to www.gyan.dev port 443: Couldn't connect to server",
      shows: "Tavrune for PC couldn't reach the download server. Check that this PC is online, then try again." },
    { name: 'disk full', message: "couldn't download the English speech model: write /data/engine/x.part: No space left on device",
      shows: 'The disk is full. Free some space on this PC, then try again.' },
    { name: 'checksum', message: "couldn't download the English speech model: the file was damaged on the way (checksum 0123456789ab…)",
      shows: 'The download arrived damaged. Try again; if it happens again, your network may be changing downloads.' },
    { name: 'tool missing', message: 'The speech model is ready, but whisper-cli was not found. Install whisper.cpp and try again.',
      shows: 'The speech model is ready, but whisper-cli was not found. Install whisper.cpp and try again.' },
  ];
  for (const row of failures) {
    test(`a failed download explains itself: ${row.name}`, async () => {
      const doc = stateDoc({ ready: false, engineJob: { state: 'failed', progress: 0.37, message: row.message } });
      await withPage(browser, doc, async (page) => {
        assert.deepEqual(await line(page, '#engine-line'), { text: row.shows, error: true });
        assert.equal(await page.getByRole('progressbar', { name: 'Speech engine download' }).isVisible(), false);
        assert.equal(await page.getByRole('button', { name: 'Try again' }).isEnabled(), true);
      });
    });
  }

  test('the download size is the platform\'s, and where the tools come from the system the card says what to install', async () => {
    for (const [platform, size, tools] of [['windows', 'about 280 MB', false], ['linux', 'about 148 MB', true], ['macos', 'about 148 MB', true]]) {
      await withPage(browser, stateDoc({ ready: false, platform }), async (page) => {
        const card = page.getByRole('region', { name: 'First, the speech engine' });
        assert.match(await card.textContent(), new RegExp(`a one-time download of ${size}\\.`), platform);
        assert.equal(await page.locator('#engine-tools').isVisible(), tools, `${platform}: install hint`);
        if (tools) assert.match(await page.locator('#engine-tools').textContent(), /install ffmpeg and whisper\.cpp's whisper-cli/);
        // The firewall question is a Windows one.
        assert.equal(await page.getByText('When Windows asks').isVisible(), platform === 'windows', `${platform}: firewall hint`);
      });
    }
  });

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
      await page.getByRole('button', { name: 'Try again' }).click();
      await s.waitFor('POST /api/engine');
      s.setState(stateDoc({ ready: true }));
      await until(page, () => document.getElementById('engine').hidden);
      assert.equal(await page.getByRole('button', { name: 'Add and sync' }).isEnabled(), true);
      await polls(page);
      assert.equal(await page.locator('#add-why').isVisible(), false);
    });
  });
});
