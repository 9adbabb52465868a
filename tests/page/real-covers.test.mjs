// Covers, the line of queued work, queued intake's places and a book's details, on the page of
// the real program: ebooks made by pandoc (EPUB 3 and EPUB 2 with --epub-cover-image, one
// without a cover), one book syncing (the fake speech tool paused half-way) and one waiting.
// Screenshots of each state in both schemes at 1280 and 390 px go to /tmp/covers-shots.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, until, withRealPage } from './harness.mjs';
import { RealProgram, epub, realProgramSkip, toneAudio } from './program.mjs';

const skip = realProgramSkip() || (spawnSync('pandoc', ['--version']).status !== 0 && 'no pandoc on PATH');
const SHOTS = process.env.TAVRUNE_COVER_SHOTS || '/tmp/covers-shots';
let browser;
before(async () => { if (!skip) browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

function run(command, args) {
  const r = spawnSync(command, args);
  if (r.status !== 0) throw new Error(`${command} failed: ${r.stderr}`);
}

// A pandoc EPUB of format "epub3" or "epub2"; with a cover picture of 60 × 90 pixels when
// cover names its file ("front.png", "front.jpg").
function pandocEpub(dir, format, title, cover) {
  const md = path.join(dir, format + '.md'), out = path.join(dir, format + (cover || 'bare') + '.epub');
  fs.writeFileSync(md, `---\ntitle: ${title}\n---\n\n# One\n\nCall me Ishmael.\n`);
  const args = [md, '--to', format, '-o', out];
  if (cover) {
    const picture = path.join(dir, format + '-' + cover);
    run('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0x8a3b2e:s=60x90', '-frames:v', '1', picture]);
    args.push('--epub-cover-image=' + picture);
  }
  run('pandoc', args);
  return fs.readFileSync(out);
}

async function shots(page, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  for (const width of [1280, 390]) {
    for (const colorScheme of ['light', 'dark']) {
      await page.setViewportSize({ width, height: 900 });
      await page.emulateMedia({ colorScheme });
      await page.screenshot({ path: path.join(SHOTS, `${name}-${width}-${colorScheme}.png`), fullPage: true, animations: 'disabled' });
    }
  }
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.emulateMedia({ colorScheme: 'light' });
}

const ADDED = '2026-12-31T14:54:00+01:00';

// Every sync pauses at 50% for ten minutes: Moby-Dick syncs, Walden waits behind it.
function library() {
  const program = new RealProgram({ script: 'progress 25 50\npause-at 50 600\n' });
  const tone = toneAudio(path.join(program.root, 'tone.flac'));
  const books = {
    bare: program.fileBook({ title: 'Bare Words', synced: true, ebook: pandocEpub(program.root, 'epub3', 'Bare Words') }),
    three: program.fileBook({ title: 'Covered Three', author: 'Ann Writer', synced: true,
      ebook: pandocEpub(program.root, 'epub3', 'Covered Three', 'front.png'),
      extra: { matchRate: 0.971, addedAt: ADDED, uploadedNames: ['Covered Three.epub', 'part 1.mp3', 'part 2.mp3'] } }),
    two: program.fileBook({ title: 'Covered Two', synced: true, ebook: pandocEpub(program.root, 'epub2', 'Covered Two', 'front.jpg') }),
    moby: program.fileBook({ title: 'Moby-Dick', author: 'Herman Melville', audio: tone }),
    walden: program.fileBook({ title: 'Walden', audio: Buffer.concat([tone, Buffer.from('another copy')]) }),
  };
  return { program, books };
}

const item = (page, title) => page.locator('#books > li').filter({ has: page.locator('.title', { hasText: title }) });
const transcribing = (id) => (doc) => doc.books.find((b) => b.pairId === id)?.status?.state === 'transcribing';

describe('covers, the line of work and a book\'s details in the real program', { skip }, () => {
  test('covers from EPUB 3 and EPUB 2, initials without one, the line, the details', async () => {
    const { program, books } = library();
    await withRealPage(browser, program, async (page) => {
      await program.stateWhen(transcribing(books.moby.pairId));
      // The two pictures, as the ebooks hold them (60 × 90), scaled by the browser.
      await until(page, () => [...document.querySelectorAll('#books .cover img')].filter((i) => i.complete && i.naturalWidth === 60).length === 2);
      for (const title of ['Covered Three', 'Covered Two']) {
        const img = item(page, title).locator('.cover img');
        assert.equal(await img.getAttribute('loading'), 'lazy', title);
        const box = await img.boundingBox();
        assert.ok(box.width === 38 && box.height === 58, `${title}: ${box.width} × ${box.height} inside the 40 × 60 frame`);
      }
      // No cover in the ebook, or no EPUB at all behind the stand-in files: the initials.
      await until(page, () => document.querySelectorAll('#books .cover img').length === 2);
      const placeholders = await page.$$eval('#books > li', (lis) => lis.map((li) => [li.querySelector('.title').textContent.replace(/^Send /, ''), li.querySelector('.cover').getAttribute('data-initials') ?? '']));
      assert.deepEqual(placeholders, [['Bare Words', 'BW'], ['Covered Three', ''], ['Covered Two', ''], ['Moby-Dick', 'MD'], ['Walden', 'W']]);

      // One line for the work: Moby-Dick syncs, Walden waits; the time comes from the speed
      // the program measured.
      await until(page, () => /left in all$/.test(document.getElementById('queue-line').textContent));
      assert.match(await page.locator('#queue-line').textContent(), /^Syncing 1 of 2 · (less than a minute|about (\d+ h )?(\d+ min)?) left in all$/);
      await page.selectOption('#sort', 'status');
      assert.equal(await page.locator('#books > li .title').first().textContent(), 'Moby-Dick');
      await page.selectOption('#sort', 'title');

      // The details of a book, on demand, kept open across refreshes.
      const three = item(page, 'Covered Three');
      assert.equal(await three.locator('details.about').evaluate((d) => d.open), false);
      await three.getByText('Book details').click();
      const rows = () => three.locator('dl').evaluate((dl) => [...dl.querySelectorAll('dt')].map((dt) => [dt.textContent, dt.nextElementSibling.textContent]));
      const ebookKb = Math.round(books.three.bookBytes / 1024);
      assert.deepEqual(await rows(), [
        ['Audio', `1 min · ${books.three.audioBytes} bytes`], ['Ebook', `${ebookKb} KB`], ['Added', '31 Dec 2026, 13:54'], ['Synced', '14 Mar 2025, 09:26'],
        ['Match rate', '97.1% of the words heard are in the ebook'], ['Files', 'Covered Three.epub, part 1.mp3, part 2.mp3'],
        ['Pair id', books.three.pairId]]);
      const polls = Number(await page.evaluate(() => document.body.dataset.polls));
      await until(page, (n) => Number(document.body.dataset.polls) > n + 1, polls);
      assert.equal(await three.locator('details.about').evaluate((d) => d.open), true, 'still open after two refreshes');
      // An older record, without the time of adding or the uploaded names.
      const two = item(page, 'Covered Two');
      await two.getByText('Book details').click();
      assert.deepEqual((await two.locator('dt').allTextContents()), ['Audio', 'Ebook', 'Synced', 'Pair id']);
      await shots(page, 'library-details');
    }, { timezoneId: 'UTC' });
  });

  test('queued intake says its place in line and can be cancelled', async () => {
    const { program, books } = library();
    await withRealPage(browser, program, async (page) => {
      await program.stateWhen(transcribing(books.moby.pairId));
      const tone = fs.readFileSync(path.join(program.root, 'tone.flac')).toString('base64');
      for (const [batch, title] of [['b1', 'First Added'], ['b2', 'Second Added']]) {
        const ebook = epub(title, 'Someone').toString('base64');
        const status = await page.evaluate(async ({ batch, title, ebook, tone }) => {
          const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
          const put = (name, body) => fetch(`/api/upload?batch=${batch}&name=${encodeURIComponent(name)}`, { method: 'POST', body });
          await put(title + '.epub', bytes(ebook));
          await put('part 1.flac', bytes(tone));
          const r = await fetch('/api/books', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ batch }) });
          return r.status;
        }, { batch, title, ebook, tone });
        assert.equal(status, 200, batch);
      }
      // Walden's sync was queued first, so the two preparations wait behind it.
      const lines = () => page.$$eval('#books > li', (lis) => lis.map((li) => [li.querySelector('.title').textContent, li.querySelector('.meta').textContent, [...li.querySelectorAll('button')].map((b) => b.getAttribute('aria-label') || b.textContent)]));
      await until(page, () => document.querySelectorAll('#books > li').length === 7);
      const all = await lines();
      assert.deepEqual(all.slice(0, 2), [
        ['First Added', 'Waiting to get the audio ready — 2nd in line', ['Cancel First Added']],
        ['Second Added', 'Waiting to get the audio ready — 3rd in line', ['Cancel Second Added']]]);
      assert.deepEqual(all.find(([t]) => t === 'Walden').slice(0, 2), ['Walden', 'Waiting to sync — 1st in line…']);
      await shots(page, 'intake-places');

      await page.getByRole('button', { name: 'Cancel First Added' }).click();
      await until(page, () => document.querySelectorAll('#books > li').length === 6);
      assert.deepEqual((await lines())[0], ['Second Added', 'Waiting to get the audio ready — 2nd in line', ['Cancel Second Added']]);
      const doc = await program.state();
      assert.deepEqual(doc.preparing.map((j) => [j.batch, j.place]), [['b2', 2]]);
    });
  });
});
