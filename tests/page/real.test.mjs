// The page as the running program serves it (TAVRUNE_PAGE_URL, for example
// http://127.0.0.1:8766/). Skipped without that variable. Tests of the real program start from
// openRealProgram(browser) and compare what the page shows with the program's own state document.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openRealProgram, realProgramUrl, until } from './harness.mjs';

const url = realProgramUrl();
const skip = url ? false : 'TAVRUNE_PAGE_URL is not set (point it at a running Tavrune for PC)';

let browser;
before(async () => { if (url) browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

describe('the running program', { skip }, () => {
  test('serves the page, which shows the program\'s state', async () => {
    const page = await openRealProgram(browser);
    try {
      assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'Tavrune for PC');
      await until(page, () => document.body.dataset.poll === 'ok');
      const doc = await page.evaluate(async () => (await fetch('/api/state')).json());
      const listed = doc.books.length + doc.preparing.length;
      const lines = await page.$$eval('#books > li', (lis) => lis.map((li) => li.textContent));
      assert.equal(lines.length, Math.max(listed, 1));
      if (listed === 0) assert.deepEqual(lines, ['No books yet.']);
      assert.equal(await page.getByRole('region', { name: 'First, the speech engine' }).isVisible(),
        !doc.engine.ready || doc.engine.job !== null);
      assert.deepEqual(page.errors, []);
    } finally {
      await page.context().close();
    }
  });
});
