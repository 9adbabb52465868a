// What holds across the whole page: the outage line while the program is gone and the recovery
// when it is back, server text always shown as text, and readable contrast in both schemes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { book, stateDoc, synced } from './fixtures.mjs';
import { bookLines, launchBrowser, line, polls, until, withPage } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const STOPPED = 'Paused: Tavrune for PC isn\'t running.';

describe('the whole page', () => {
  test('says the program has stopped while it is gone, and recovers when it is back', async () => {
    await withPage(browser, stateDoc({ books: [synced({ title: 'Emma' })] }), async (page, s) => {
      const banner = page.getByRole('alert');
      assert.equal(await banner.isVisible(), false);
      await s.down();
      await until(page, () => document.body.dataset.poll === 'stopped');
      assert.deepEqual(await line(page, '#send-line'), { text: STOPPED, error: false });
      assert.equal(await banner.textContent(), STOPPED + 'Start it again from the Start menu (Tavrune for PC) or with tavrune-pc.exe; this page carries on by itself.');
      assert.equal(await banner.isVisible(), true);
      assert.deepEqual((await bookLines(page)).map((l) => l.title), ['Emma'], 'the last state stays shown');

      s.setState(stateDoc({ books: [synced({ title: 'Emma' }), book({ title: 'Walden' })] }));
      await s.up();
      await until(page, () => document.body.dataset.poll === 'ok');
      assert.deepEqual(await line(page, '#send-line'), { text: '', error: false });
      assert.equal(await banner.isVisible(), false);
      assert.deepEqual((await bookLines(page)).map((l) => l.title), ['Emma', 'Walden']);
    });
  });

  test('polls with the tag of what it shows, keeps it on 304 and shows the next state', async () => {
    await withPage(browser, stateDoc({ books: [synced({ title: 'Emma' })], phones: ['Anna'] }), async (page, s) => {
      await page.getByLabel('Send Emma').check();
      await polls(page, 2);
      const sent = s.sent('GET /api/state');
      assert.equal(sent[0].headers['if-none-match'], undefined, 'the first poll has no tag to send');
      const tag = `"stand-in-${s.stateNumber}"`;
      assert.equal(sent.at(-1).headers['if-none-match'], tag);
      assert.deepEqual((await bookLines(page)).map((l) => l.title), ['Emma'], 'a 304 keeps the page as it was');
      assert.equal(await page.getByLabel('Send Emma').isChecked(), true);
      assert.deepEqual(await page.locator('#phones button').allTextContents(), ['Send to Anna']);
      assert.equal(await page.evaluate(() => document.body.dataset.poll), 'ok');

      s.setState(stateDoc({ books: [synced({ title: 'Emma' }), book({ title: 'Walden' })], phones: [] }));
      await until(page, () => document.querySelectorAll('#books > li').length === 2);
      assert.deepEqual((await bookLines(page)).map((l) => l.title), ['Emma', 'Walden']);
      assert.deepEqual(await page.locator('#phones button').allTextContents(), []);
      await polls(page, 1);
      assert.notEqual(`"stand-in-${s.stateNumber}"`, tag);
      assert.equal(s.sent('GET /api/state').at(-1).headers['if-none-match'], `"stand-in-${s.stateNumber}"`);
    });
  });

  test('text with markup from the program is shown as text, everywhere', async () => {
    const title = '<b>x</b>&amp;', author = '<i>Jane</i> & "Co" \'s', phone = '<b>Ben</b>';
    const evil = '<img src=x onerror="window.__pwned=1">';
    const doc = stateDoc({
      ready: false,
      engineJob: { state: 'failed', message: '<a href="http://example.invalid/">x</a> & more' },
      books: [synced({ title, author }), book({ title: evil, error: '<script>window.__pwned=1</script>' })],
      preparing: [{ state: 'preparing', progress: 0.5, message: '<u>Joining</u>', title: '<svg onload="window.__pwned=1">' }],
      phones: [phone],
    });
    await withPage(browser, doc, async (page, s) => {
      const lines = await bookLines(page);
      assert.deepEqual(lines.map((l) => [l.title, l.meta]), [
        ['<svg onload="window.__pwned=1">', '<u>Joining</u> 50%'],
        [title, `${author} · Synced. Ready to send.`],
        [evil, '<script>window.__pwned=1</script>'],
      ]);
      assert.equal(lines[1].tick.label, `Send ${title}`);
      assert.equal((await line(page, '#engine-line')).text, '<a href="http://example.invalid/">x</a> & more');
      assert.deepEqual(await page.locator('#phones button').allTextContents(), [`Send to ${phone}`]);

      s.handle('POST /api/send', (rec) => (JSON.parse(rec.body).phone ? { json: { sent: phone } } : { json: { url: 'http://h/<b>y</b>' } }));
      await page.getByLabel(`Send ${title}`).check();
      await page.getByRole('button', { name: `Send to ${phone}` }).click();
      await until(page, () => document.getElementById('send-line').textContent.startsWith('Sent.'));
      assert.match((await line(page, '#send-line')).text, /^Sent\. <b>Ben<\/b> is downloading/);
      await page.getByRole('link', { name: 'an address to type on the phone' }).click();
      await until(page, () => document.querySelector('#send-url code'));
      assert.equal(await page.locator('#send-url code').textContent(), 'http://h/<b>y</b>');

      const injected = await page.evaluate(() => ({
        elements: document.querySelectorAll('main b, main i, main u, main img, main svg, main a[href^="http"], main script').length,
        pwned: window.__pwned,
      }));
      assert.deepEqual(injected, { elements: 0, pwned: undefined });
    });
  });

  for (const colorScheme of ['light', 'dark']) {
    test(`text is readable against its background (${colorScheme} scheme)`, async () => {
      const doc = stateDoc({
        ready: false,
        engineJob: { state: 'failed', message: "couldn't download the speech engine: the server answered 404 Not Found" },
        books: [
          synced({ title: 'Emma', author: 'Jane Austen' }),
          book({ title: 'Middlemarch', error: 'the speech tool failed' }),
          book({ title: 'Dracula', status: { state: 'transcribing', progress: 0.3, message: 'About 4 min left' } }),
        ],
        preparing: [{ state: 'failed', message: 'Download the speech engine first.', title: 'Sanditon' }],
        phones: ['iPhone'],
      });
      await withPage(browser, doc, async (page, s) => {
        await page.getByLabel('Send Emma').check();
        await page.getByRole('link', { name: 'an address to type on the phone' }).click();
        await until(page, () => document.querySelector('#send-url code'));
        assert.deepEqual(await page.evaluate(contrastFailures), []);
        await s.down();
        await until(page, () => document.body.dataset.poll === 'stopped');
        assert.deepEqual(await page.evaluate(contrastFailures), [], 'with the outage banner');
      }, { colorScheme });
    });
  }
});

// Runs in the page: every visible piece of text (and each progress bar's fill against its
// track) whose contrast is below what WCAG AA asks, as "text: ratio" lines.
function contrastFailures() {
  const parse = (c) => {
    const m = /rgba?\(([^)]+)\)/.exec(c);
    if (!m) return null;
    const [r, g, b, a = 1] = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return { r, g, b, a };
  };
  const over = (top, under) => ({
    r: top.r * top.a + under.r * (1 - top.a), g: top.g * top.a + under.g * (1 - top.a),
    b: top.b * top.a + under.b * (1 - top.a), a: 1,
  });
  const background = (el) => {
    const layers = [];
    for (let n = el; n; n = n.parentElement) {
      const c = parse(getComputedStyle(n).backgroundColor);
      if (c && c.a > 0) { layers.push(c); if (c.a >= 1) break; }
    }
    return layers.reduceRight((under, top) => over(top, under), { r: 255, g: 255, b: 255, a: 1 });
  };
  const lum = ({ r, g, b }) => {
    const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const ratio = (x, y) => { const [a, b] = [lum(x), lum(y)].sort((p, q) => q - p); return (a + 0.05) / (b + 0.05); };
  const failures = [];
  for (const el of document.body.querySelectorAll('*')) {
    const own = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
    if (!own || !el.checkVisibility() || el.closest('.sr, :disabled, script, style')) continue;
    const style = getComputedStyle(el);
    const bg = background(el);
    const fg = over(parse(style.color), bg);
    const size = parseFloat(style.fontSize), bold = Number(style.fontWeight) >= 700;
    const need = size >= 24 || (bold && size >= 18.66) ? 3 : 4.5;
    const got = ratio(fg, bg);
    if (got < need) failures.push(`${el.textContent.trim().slice(0, 40)}: ${got.toFixed(2)}`);
  }
  for (const bar of document.querySelectorAll('.bar')) {
    if (!bar.checkVisibility()) continue;
    const got = ratio(over(parse(getComputedStyle(bar.firstElementChild).backgroundColor), background(bar)), background(bar));
    if (got < 3) failures.push(`progress bar fill: ${got.toFixed(2)}`);
  }
  return failures;
}
