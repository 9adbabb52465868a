// Sending from the page of the real program: the typed-address link, and the buttons of phones
// that announce themselves over multicast DNS on lo (python3-zeroconf) with a loopback server
// of this test taking the hello. The share URLs the program hands out really serve the books.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, line, polls, screenshots, until, withRealPage } from './harness.mjs';
import { PhoneServer, Responder } from './phone.mjs';
import { RealProgram, realProgramSkip } from './program.mjs';

const skip = realProgramSkip();
let browser;
before(async () => { if (!skip) browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const MAYA = "Maya's iPhone", BEN = 'Ben <iPhone>';
const typedLine = (page) => page.locator('#typed').evaluate((a) => a.parentElement.textContent);
const sendLine = (page) => line(page, '#send-line');

function library() {
  const program = new RealProgram({ engine: 'missing' });
  const books = {
    emma: program.fileBook({ title: 'Emma', author: 'Jane Austen', synced: true }),
    persuasion: program.fileBook({ title: 'Persuasion', author: 'Jane Austen', synced: true }),
    walden: program.fileBook({ title: 'Walden' }),
  };
  return { program, books };
}

// The titles of the pairs document under a share URL, fetched as the phone would.
async function offeredTitles(url) {
  const r = await fetch(new URL('pairs', url));
  assert.equal(r.status, 200, `GET ${url}pairs`);
  return (await r.json()).pairs.map((p) => p.title);
}

describe('sending from the real program', { skip }, () => {
  test('the typed-address link shows a share URL on 127.0.0.1 that offers the ticked books', async () => {
    const { program } = library();
    await withRealPage(browser, program, async (page) => {
      assert.equal(await typedLine(page), "Looking for phones… If yours doesn't show up, use an address to type on the phone instead.");
      const link = page.getByRole('link', { name: 'an address to type on the phone' });
      await link.click();
      assert.deepEqual(await sendLine(page), { text: 'Tick the synced books you want to send first.', error: false });
      assert.equal(await page.locator('#send-url code').count(), 0);

      await page.getByLabel('Send Persuasion').check();
      await page.getByLabel('Send Emma').check();
      await link.click();
      await until(page, () => document.querySelector('#send-url code'));
      const url = await page.locator('#send-url code').textContent();
      // Only loopback exists in the test's network namespace, so no private address is found.
      // The port is 8765 unless a unit test running beside this one holds it.
      assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/t\/[0-9a-f]{24}\/$/);
      assert.match(await page.locator('#send-url').textContent(),
        /^On the phone, under "Or type the address the other device shows", enter this and tap "Get books":/);
      assert.deepEqual(await sendLine(page), { text: '', error: false });
      assert.deepEqual(await offeredTitles(url), ['Emma', 'Persuasion'], 'in the order of the list');
      // A phone that fetched with the typed address tells the same way, under that code.
      const persuasion = (await program.state()).books.find((b) => b.title === 'Persuasion');
      assert.equal((await fetch(new URL('delivered', url), { method: 'POST', body: JSON.stringify({ pairId: persuasion.pairId }) })).status, 204);
      await until(page, () => document.querySelector('#books .sent'));
      assert.match(await page.locator('#books .sent').textContent(), /^Fetched with the typed address on \d{1,2} [A-Z][a-z]{2}, \d{1,2}:\d\d$/);
      await polls(page, 2);
      assert.equal(await page.getByLabel('Send Emma').isChecked(), true, 'ticks are kept after a send');
      await screenshots(page, 'real-typed-address');
    });
  });

  test('an announced phone gets a button; sending posts the hello, and a refusal shows in the error style', async () => {
    const { program } = library();
    const maya = await new PhoneServer('accept').start();
    const ben = await new PhoneServer('ok').start();
    const responder = new Responder();
    try {
      await withRealPage(browser, program, async (page) => {
        await responder.add(MAYA, maya.port);
        await until(page, () => document.querySelectorAll('#phones button').length === 1);
        assert.deepEqual(await page.locator('#phones button').allTextContents(), [`Send to ${MAYA}`]);
        assert.equal(await typedLine(page), 'Not your phone? Use an address to type on the phone instead.');

        const mayaButton = page.getByRole('button', { name: `Send to ${MAYA}` });
        await mayaButton.click();
        assert.deepEqual(await sendLine(page), { text: 'Tick the synced books you want to send first.', error: false });
        await polls(page);
        assert.deepEqual(maya.hellos, [], 'nothing was sent');

        await page.getByLabel('Send Emma').check();
        await mayaButton.click();
        await until(page, () => document.getElementById('send-line').textContent.startsWith('Sent.'));
        assert.deepEqual(await sendLine(page),
          { text: `Sent. ${MAYA} is downloading now — keep both on the same Wi-Fi until it finishes.`, error: false });
        assert.equal(maya.hellos.length, 1);
        const [{ method, path, type, body }] = maya.hellos;
        assert.deepEqual([method, path, type], ['POST', '/hello', 'application/json']);
        const hello = JSON.parse(body);
        assert.deepEqual(Object.keys(hello), ['computer', 'url', 'version']);
        assert.equal(hello.computer, (await program.state()).computer);
        assert.equal(hello.version, 1);
        assert.deepEqual(await offeredTitles(hello.url), ['Emma']);

        // The phone's delivery notice to the share server: Emma's line says where it went.
        const emma = (await program.state()).books.find((b) => b.title === 'Emma');
        assert.equal(emma.delivered, undefined, 'nothing delivered yet');
        const notice = await fetch(new URL('delivered', hello.url), { method: 'POST', body: JSON.stringify({ pairId: emma.pairId }) });
        assert.equal(notice.status, 204);
        const { delivered } = (await program.stateWhen((d) => d.books.find((b) => b.title === 'Emma').delivered))
          .books.find((b) => b.title === 'Emma');
        assert.equal(delivered.phone, MAYA);
        assert.match(delivered.at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$/);
        const at = new Date(delivered.at);
        // The page's locale is en-GB (openPage) and its time zone the machine's, as here.
        const when = new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short', hour: 'numeric', minute: '2-digit' }).format(at);
        await until(page, () => document.querySelector('#books .sent'));
        assert.deepEqual(await page.locator('#books .sent').allTextContents(), [`Sent to ${MAYA} on ${when}`]);
        await screenshots(page, 'real-sent');

        // A second phone, whose name is markup, that answers 200 instead of 202.
        await responder.add(BEN, ben.port);
        await until(page, () => document.querySelectorAll('#phones button').length === 2);
        assert.deepEqual(await page.locator('#phones button').allTextContents(), [`Send to ${BEN}`, `Send to ${MAYA}`],
          'in byte order of the names');
        await page.getByRole('button', { name: `Send to ${BEN}` }).click();
        await until(page, () => document.getElementById('send-line').classList.contains('error'));
        assert.deepEqual(await sendLine(page), { error: true,
          text: `${BEN} turned the books down (200 OK). Open Receive on it and send again, or use the address to type on the phone.` });
        assert.equal(await page.locator('#send-line-details a').getAttribute('title'), `${BEN} answered 200 OK`);
        assert.equal(ben.hellos.length, 1);
        assert.equal(await page.evaluate(() => document.querySelectorAll('main iphone').length), 0);
        await screenshots(page, 'real-send-refused');
      });
    } finally {
      await responder.close();
      await maya.close();
      await ben.close();
    }
  });
});
