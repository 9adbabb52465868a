// Sending to a phone: the phone buttons and the typed-address link, what they post, and the
// lines that follow each kind of answer.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { book, pairId, stateDoc, synced } from './fixtures.mjs';
import { gate, launchBrowser, line, polls, screenshots, until, withPage } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const idA = pairId('send-a'), idB = pairId('send-b'), idC = pairId('send-c');
const library = (phones) => stateDoc({ phones, books: [
  synced({ pairId: idA, title: 'Emma' }), book({ pairId: idB, title: 'Walden' }), synced({ pairId: idC, title: 'Persuasion' }),
] });
const ANNA = "Anna's iPhone";
const URL = 'http://192.168.1.20:8765/s/0123456789abcdef01234567';
const sendLine = (page) => line(page, '#send-line');
const typedLine = (page) => page.locator('#typed').evaluate((a) => a.parentElement.textContent);

describe('send to the phone', () => {
  test('one button per phone, and the typed-address line that fits the list', async () => {
    await withPage(browser, library([]), async (page, s) => {
      assert.equal(await typedLine(page), "Looking for phones… If yours doesn't show up, use an address to type on the phone instead.");
      assert.equal(await page.getByRole('link', { name: 'an address to type on the phone' }).count(), 1);
      assert.equal(await page.getByRole('button', { name: /^Send to / }).count(), 0);
      s.setState(library([ANNA, 'iPhone 15']));
      await until(page, () => document.querySelectorAll('#phones button').length === 2);
      assert.deepEqual(await page.locator('#phones button').allTextContents(), [`Send to ${ANNA}`, 'Send to iPhone 15']);
      assert.equal(await typedLine(page), 'Not your phone? Use an address to type on the phone instead.');
      s.setState(library([]));
      await until(page, () => document.querySelectorAll('#phones button').length === 0);
      assert.match(await typedLine(page), /^Looking for phones… /);
    });
  });

  test('with nothing ticked, neither a phone nor the link sends anything', async () => {
    await withPage(browser, library([ANNA]), async (page, s) => {
      await page.getByRole('button', { name: `Send to ${ANNA}` }).click();
      assert.deepEqual(await sendLine(page), { text: 'Tick the synced books you want to send first.', error: false });
      await page.getByRole('link', { name: 'an address to type on the phone' }).click();
      assert.deepEqual(await sendLine(page), { text: 'Tick the synced books you want to send first.', error: false });
      await polls(page);
      assert.deepEqual(s.actions(), []);
    });
  });

  test('a phone button sends the ticked books in list order and says when the phone took them', async () => {
    await withPage(browser, library([ANNA]), async (page, s) => {
      const held = gate();
      s.handle('POST /api/send', async () => { await held.wait; return { json: { sent: ANNA } }; });
      await page.getByLabel('Send Persuasion').check();
      await page.getByLabel('Send Emma').check();
      const phone = page.getByRole('button', { name: `Send to ${ANNA}` });
      await phone.focus();
      await page.keyboard.press('Enter');
      await s.waitFor('POST /api/send');
      assert.deepEqual(await sendLine(page), { text: `Sending to ${ANNA}…`, error: false });
      held.open();
      await until(page, () => document.getElementById('send-line').textContent.startsWith('Sent.'));
      assert.deepEqual(await sendLine(page),
        { text: `Sent. ${ANNA} is downloading now — keep both on the same Wi-Fi until it finishes.`, error: false });
      const [post] = s.sent('POST /api/send');
      assert.equal(post.headers['content-type'], 'application/json');
      assert.deepEqual(JSON.parse(post.body.toString()), { phone: ANNA, books: [idA, idC] });
      assert.equal(await page.locator('#send-url').textContent(), '');
      // Ticks stay after a send, so the same books can go to another phone.
      assert.equal(await page.getByLabel('Send Emma').isChecked(), true);
    });
  });

  test('the link asks for an address and shows it, ready to type on the phone', async () => {
    await withPage(browser, library([ANNA]), async (page, s) => {
      const held = gate();
      s.handle('POST /api/send', async () => { await held.wait; return { json: { url: URL } }; });
      await page.getByLabel('Send Emma').check();
      await page.getByRole('button', { name: `Send to ${ANNA}` }).click();       // leaves "Sending to …"
      await until(page, () => document.getElementById('send-line').textContent.startsWith('Sending'));
      held.open();
      await s.waitFor('POST /api/send');
      await page.getByRole('link', { name: 'an address to type on the phone' }).click();
      await s.waitFor('POST /api/send', 2);
      await until(page, () => document.querySelector('#send-url code'));
      assert.deepEqual(JSON.parse(s.sent('POST /api/send')[1].body.toString()), { phone: '', books: [idA] });
      assert.equal((await sendLine(page)).text, '', 'the link clears the line');
      assert.equal(await page.locator('#send-url p').textContent(),
        `On the phone, under "Or type the address the other device shows", enter this and tap "Get books":${URL}`);
      const code = page.locator('#send-url code');
      assert.equal(await code.textContent(), URL);
      assert.equal(await code.evaluate((c) => getComputedStyle(c).userSelect), 'all');
      assert.equal(await page.evaluate(() => location.hash), '', 'the link does not navigate');
    });
  });

  test('two devices of one name: a mark, a button for each address, and a send that picks one', async () => {
    const twins = [{ name: ANNA, address: '192.168.1.23' }, { name: ANNA, address: '192.168.1.7' }];
    await withPage(browser, library([...twins, { name: 'iPhone 15', address: '192.168.1.9' }]), async (page, s) => {
      s.handle('POST /api/send', () => ({ json: { sent: ANNA } }));
      assert.deepEqual(await page.locator('#phones > *').allTextContents(), [
        `Two devices call themselves ${ANNA}. Only one is your phone: pick the one at its address (on the iPhone: Settings > Wi-Fi > your network).`,
        `Send to ${ANNA} at 192.168.1.23`, `Send to ${ANNA} at 192.168.1.7`, 'Send to iPhone 15',
      ]);
      assert.equal(await page.getByRole('button', { name: `Send to ${ANNA}`, exact: true }).count(), 0,
        'no button sends by the name alone');
      await screenshots(page, 'send-two-devices');
      await page.getByLabel('Send Emma').check();
      await page.getByRole('button', { name: `Send to ${ANNA} at 192.168.1.7` }).click();
      await s.waitFor('POST /api/send');
      assert.deepEqual(JSON.parse(s.sent('POST /api/send')[0].body.toString()), { phone: ANNA, address: '192.168.1.7', books: [idA] });
      await page.getByRole('button', { name: 'Send to iPhone 15' }).click();
      await s.waitFor('POST /api/send', 2);
      assert.deepEqual(JSON.parse(s.sent('POST /api/send')[1].body.toString()), { phone: 'iPhone 15', books: [idA] },
        'a name of one device is sent as before');

      // The impostor goes quiet: the mark goes, and the one left is sent to by name.
      s.setState(library([twins[1]]));
      await until(page, () => !document.querySelector('#phones .twins'));
      assert.deepEqual(await page.locator('#phones > *').allTextContents(), [`Send to ${ANNA}`]);
    });
  });

  const refusals = [
    { name: 'the phone is gone', status: 409, text: `${ANNA} isn't showing Receive any more. Open Receive on the phone and try again.` },
    { name: 'the phone cannot be reached', status: 502, text: `couldn't reach ${ANNA}: Timeout was reached` },
    { name: 'the request is refused', status: 400, text: 'Pick at least one synced book.' },
  ];
  for (const row of refusals) {
    test(`when ${row.name}, the program's answer shows in the error style`, async () => {
      await withPage(browser, library([ANNA]), async (page, s) => {
        s.handle('POST /api/send', () => ({ status: row.status, text: row.text }));
        await page.getByLabel('Send Emma').check();
        await page.getByRole('button', { name: `Send to ${ANNA}` }).click();
        await until(page, () => document.getElementById('send-line').classList.contains('error'));
        assert.deepEqual(await sendLine(page), { text: row.text, error: true });
        await polls(page);
        assert.deepEqual(await sendLine(page), { text: row.text, error: true }, 'the next poll keeps the answer');
      });
    });
  }
});
