// The read-aloud EPUB in the real program, driven from the page: the button on a synced book,
// the line while the worker makes it, then the download, which epubcheck validates; the
// warning beside the button for a book whose heard words were mostly not found in the ebook.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, until, withRealPage } from './harness.mjs';
import { RealProgram, realProgramSkip, toneAudio } from './program.mjs';

const skip = realProgramSkip() || (!fs.existsSync('/usr/share/java/epubcheck.jar') && 'epubcheck is not installed');
let browser;
before(async () => { if (!skip) browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const TEXT = 'The first sentence is here. A second one crosses the emphasis and goes on.';

// pandoc's EPUB 3 of a one-chapter book, and a word list that reads it word by word.
function book(dir) {
  fs.writeFileSync(path.join(dir, 'book.md'), `---\ntitle: Aloud\nlang: en\n---\n\n# One\n\n${TEXT.replace('crosses the emphasis', 'crosses *the emphasis*')}\n`);
  const made = spawnSync('pandoc', [path.join(dir, 'book.md'), '--to', 'epub3', '-o', path.join(dir, 'book.epub')]);
  if (made.status !== 0) throw new Error(`pandoc failed: ${made.stderr}`);
  const words = ('One ' + TEXT).split(' ').map((text, i) => ({ text, start: 0.2 + i * 0.4, end: 0.5 + i * 0.4 }));
  return { ebook: fs.readFileSync(path.join(dir, 'book.epub')), words: JSON.stringify(words) };
}

describe('the real program\'s read-aloud EPUB', { skip }, () => {
  test('made from the page, then downloaded as an EPUB that epubcheck passes', async () => {
    const program = new RealProgram();
    const { ebook, words } = book(program.root);
    const audio = toneAudio(path.join(program.root, 'tone.flac'), 12);
    const filed = program.fileBook({ title: 'Persuasion', synced: true, ebook, words, audio, durationSec: 12, extra: { matchRate: 1 } });
    const low = program.fileBook({ title: 'Walden', synced: true, ebook, words, audio: Buffer.concat([audio, Buffer.from('x')]),
      durationSec: 12, extra: { matchRate: 0.2 } });
    await withRealPage(browser, program, async (page) => {
      const line = (title) => page.getByRole('listitem').filter({ hasText: title }).locator('.readaloud');
      assert.match(await line('Walden').textContent(), /Few of the heard words were found in the ebook/);
      assert.doesNotMatch(await line('Persuasion').textContent(), /Few of the heard words/);

      await line('Persuasion').getByRole('button', { name: 'Make read-aloud EPUB' }).click();
      const link = line('Persuasion').getByRole('link', { name: 'Download read-aloud EPUB' });
      await link.waitFor({ timeout: 120000 });
      const stored = program.stored(filed.pairId);
      assert.ok(stored.readAloudBytes > 0, JSON.stringify(stored));

      const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
      assert.equal(download.suggestedFilename(), 'Persuasion.epub');
      const file = path.join(program.root, 'got.epub');
      await download.saveAs(file);
      assert.equal(fs.statSync(file).size, stored.readAloudBytes);
      const check = spawnSync('java', ['-jar', '/usr/share/java/epubcheck.jar', file], { encoding: 'utf8' });
      assert.equal(check.status, 0, check.stdout + check.stderr);
      assert.doesNotMatch(check.stdout + check.stderr, /^(ERROR|WARNING)/m);
      assert.equal(program.stored(low.pairId).readAloudBytes, undefined, 'only the book asked for');
    });
  });
});
