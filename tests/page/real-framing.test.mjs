// Another page cannot show the real program's control page inside a frame of its own (where a
// transparent frame would catch the user's clicks on Download, Send or Remove).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { launchBrowser, openPage } from './harness.mjs';
import { CONTROL_URL, RealProgram, realProgramSkip } from './program.mjs';

const skip = realProgramSkip();
let browser;
before(async () => { if (!skip) browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// A foreign site on another loopback port whose page frames the control page.
async function framingSite() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><title>elsewhere</title>
      <iframe id="f" style="opacity:0" src="${CONTROL_URL}" onload="document.body.dataset.loaded = 1"></iframe>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

describe('the real program inside a foreign page', { skip }, () => {
  test('the frame stays empty', async () => {
    const program = new RealProgram({ engine: 'missing' });
    const site = await framingSite();
    try {
      await program.start();
      const page = await openPage(browser, `http://127.0.0.1:${site.address().port}/`);
      await page.waitForFunction(() => document.body.dataset.loaded === '1');
      const frame = page.frames().find((f) => f !== page.mainFrame());
      assert.ok(frame, 'the frame exists');
      assert.notEqual(frame.url(), CONTROL_URL, 'the control page was not loaded into the frame');
      // The program itself still serves its page to a top-level visit.
      const direct = await fetch(CONTROL_URL);
      assert.equal(direct.status, 200);
      assert.equal(direct.headers.get('x-frame-options'), 'DENY');
      await page.context().close();
    } finally {
      await program.dispose();
      site.close();
    }
  });
});
