// Deliveries on the page of the real program: a send follows the phone's delivery notices
// ("2 of 3 received", then "All 3 books received."), and each book's latest delivery, with its
// date, is still shown after the program is ended and started again.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, line, openRealProgram, screenshots, until } from './harness.mjs';
import { PhoneServer, Responder } from './phone.mjs';
import { RealProgram, realProgramSkip } from './program.mjs';

const skip = realProgramSkip();
let browser;
before(async () => { if (!skip) browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const ANNA = "Anna's iPhone";
const when = (at) => new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short', hour: 'numeric', minute: '2-digit' }).format(new Date(at));
const sentLines = (page) => page.$$eval('#books li', (items) => items.map((li) =>
  [li.querySelector('.title').textContent.replace(/^Send /, ''), li.querySelector('.sent')?.textContent ?? null]));

describe('deliveries', { skip }, () => {
  test('a send counts the books the phone reports, and the deliveries outlive a restart', async () => {
    const program = new RealProgram({ engine: 'missing' });
    const emma = program.fileBook({ title: 'Emma', author: 'Jane Austen', synced: true });
    const persuasion = program.fileBook({ title: 'Persuasion', author: 'Jane Austen', synced: true });
    const walden = program.fileBook({ title: 'Walden', synced: true });
    program.fileBook({ title: 'Middlemarch', synced: true });
    const phone = await new PhoneServer('accept').start();
    const responder = new Responder();
    let page;
    try {
      await program.start();
      page = await openRealProgram(browser, program);
      await responder.add(ANNA, phone.port);
      for (const title of ['Emma', 'Persuasion', 'Walden']) await page.getByLabel(`Send ${title}`).check();
      await page.getByRole('button', { name: `Send to ${ANNA}` }).click();
      await until(page, () => document.getElementById('send-line').textContent.startsWith('Sent.'));
      const { url } = JSON.parse(phone.hellos[0].body);
      const notice = async (book) => {
        const r = await fetch(new URL('delivered', url), { method: 'POST', body: JSON.stringify({ pairId: book.pairId }) });
        assert.equal(r.status, 204);
      };

      await notice(emma);
      await notice(persuasion);
      await until(page, () => document.getElementById('send-line').textContent.startsWith('2 of 3'));
      assert.deepEqual(await line(page, '#send-line'),
        { text: '2 of 3 received. Keep both on the same Wi-Fi until it finishes.', error: false });
      await screenshots(page, 'words-2-of-3');
      await notice(walden);
      await until(page, () => document.getElementById('send-line').textContent.startsWith('All'));
      assert.deepEqual(await line(page, '#send-line'), { text: 'All 3 books received.', error: false });

      const doc = await program.state();
      assert.deepEqual(doc.send, { books: 3, number: 1, phone: ANNA, received: 3 });
      const at = Object.fromEntries(doc.books.filter((b) => b.delivered).map((b) => [b.title, b.delivered.at]));
      const want = [['Emma', `Sent to ${ANNA} on ${when(at.Emma)}`], ['Middlemarch', null],
        ['Persuasion', `Sent to ${ANNA} on ${when(at.Persuasion)}`], ['Walden', `Sent to ${ANNA} on ${when(at.Walden)}`]];
      await until(page, () => document.querySelectorAll('#books .sent').length === 3);
      assert.deepEqual(await sentLines(page), want);
      await screenshots(page, 'words-all-received');

      // The program ends as closing its window would, and starts again on the same folder.
      await program.stop();
      await until(page, () => document.body.dataset.poll === 'stopped');
      assert.ok(fs.existsSync(path.join(program.data, 'deliveries.json')), 'kept beside the library');
      await program.start();
      await until(page, () => document.body.dataset.poll === 'ok');
      const again = await program.state();
      assert.equal(again.send, undefined, 'a send is over with the process that made it');
      assert.deepEqual(Object.fromEntries(again.books.filter((b) => b.delivered).map((b) => [b.title, b.delivered])),
        Object.fromEntries(doc.books.filter((b) => b.delivered).map((b) => [b.title, b.delivered])));
      await until(page, () => document.querySelectorAll('#books .sent').length === 3);
      assert.deepEqual(await sentLines(page), want);
      // A new page, as after a reboot, shows them the same.
      const fresh = await openRealProgram(browser, program);
      assert.deepEqual(await sentLines(fresh), want);
      await fresh.context().close();
    } finally {
      await page?.context().close();
      await responder.close();
      await phone.close();
      await program.dispose();
    }
  });
});
