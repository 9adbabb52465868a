// The real program for the page tests: the built tavrune-pc started with a data folder of its
// own holding a prepared library, the fake speech tool (or no engine at all) and no browser.
// It binds 127.0.0.1:8766 and 8765, so only one runs at a time: CTest runs these tests alone
// (RESOURCE_LOCK control-port) inside the private network namespace, one file after another.
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const CONTROL_URL = 'http://127.0.0.1:8766/';

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const file = dir && path.join(dir, name);
    if (file && fs.existsSync(file)) return file;
  }
  return null;
}

const programFile = process.env.TAVRUNE_PROGRAM;
const fakeWhisper = process.env.TAVRUNE_FAKE_WHISPER;
const ffmpeg = process.env.TAVRUNE_FFMPEG || onPath('ffmpeg');

// Why the real program cannot be started here, or false when it can.
export function realProgramSkip() {
  if (!programFile || !fakeWhisper) return 'TAVRUNE_PROGRAM and TAVRUNE_FAKE_WHISPER are not set (CMake sets them)';
  if (process.env.TAVRUNE_IN_NETNS !== '1') return 'starts the program: run inside scripts/in-netns';
  if (!ffmpeg) return 'no ffmpeg on PATH';
  return false;
}

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// The pair id the program derives from the two files' digests.
export function pairIdOf(bookSha, audioSha) {
  return sha256(Buffer.concat([Buffer.from(bookSha, 'hex'), Buffer.from(audioSha, 'hex')])).slice(0, 32);
}

// Audio that FFmpeg and the fake speech tool can really work on: a tone of `seconds`.
export function toneAudio(file, seconds = 30) {
  const r = spawnSync(ffmpeg, ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi',
    '-i', `sine=frequency=1000:sample_rate=8000:duration=${seconds}`, '-c:a', 'flac', file]);
  if (r.status !== 0) throw new Error(`ffmpeg failed: ${r.stderr}`);
  return fs.readFileSync(file);
}

// A small EPUB that passes the program's checks, with the title and author in its package
// document, made with the zip tool.
export function epub(title, author) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrune-epub-'));
  try {
    const put = (name, text) => {
      fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
      fs.writeFileSync(path.join(dir, name), text);
    };
    put('mimetype', 'application/epub+zip');
    put('META-INF/container.xml', '<?xml version="1.0"?><container version="1.0" '
      + 'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
      + '<rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>');
    put('OEBPS/content.opf', '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0">'
      + '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
      + `<dc:title>${title}</dc:title><dc:creator>${author}</dc:creator></metadata></package>`);
    const zip = (...args) => {
      const r = spawnSync('zip', ['-q', '-X', ...args], { cwd: dir });
      if (r.status !== 0) throw new Error(`zip failed: ${r.stderr}`);
    };
    zip('-0', 'book.epub', 'mimetype');
    zip('-r', 'book.epub', 'META-INF', 'OEBPS');
    return fs.readFileSync(path.join(dir, 'book.epub'));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

export const WORDS = '[{"text":"It","start":0.5,"end":0.7},{"text":"is","start":0.7,"end":0.9}]';

// Files one book straight into the library folder as the program stores it: the ebook, the
// audio, words.json when synced, and meta.json with the record's keys in their order.
//   { title, author, synced, error, audio: Buffer (default: a few bytes), ebook: Buffer (default:
//     a few bytes), words: the word list's text when synced, extra: keys added after the
//     record's own (addedAt, uploadedNames, matchRate) }
// Returns the record as written.
export function fileBook(libraryDir, { title, author = '', synced = false, error = '', audio, ebook: epubBytes, durationSec = 30,
  words = WORDS, extra = {} }) {
  const ebook = epubBytes ?? Buffer.from('epub of ' + title);
  const sound = audio ?? Buffer.from('audio of ' + title);
  const bookSha = sha256(ebook), audioSha = sha256(sound);
  const pairId = pairIdOf(bookSha, audioSha);
  const dir = path.join(libraryDir, pairId);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'book.epub'), ebook);
  fs.writeFileSync(path.join(dir, 'audio.flac'), sound);
  const record = {
    pairId, title, ...(author ? { author } : {}),
    bookName: 'book.epub', bookBytes: ebook.length, bookSha,
    audioName: 'audio.flac', audioBytes: sound.length, audioSha,
    durationSec,
    syncedAt: synced ? '2025-03-14T09:26:53Z' : '0001-01-01T00:00:00Z',
    ...(synced ? { wordsBytes: Buffer.byteLength(words), wordsSha: sha256(words) } : {}),
    ...(error ? { error } : {}),
    ...extra,
  };
  if (synced) fs.writeFileSync(path.join(dir, 'words.json'), words);
  fs.writeFileSync(path.join(dir, 'meta.json'), JSON.stringify(record, null, 2));
  return record;
}

// Ends pid at once, as closing its console window would. The tools it runs die with it (they
// are started with a parent-death signal).
function killProgram(pid) {
  try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
}

// Programs still running when this test process ends (a failed test, an interrupt) go with it.
const running = new Set();
process.on('exit', () => { for (const pid of running) killProgram(pid); });

// One copy of the program with its data folder.
//   engine: 'fake' (the fake speech tool, real FFmpeg, a model file) or 'missing'
//   script: the fake speech tool's script (see tests/fakes/whisper_cli.cpp)
export class RealProgram {
  constructor({ engine = 'fake', script = '' } = {}) {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrune-page-'));
    this.data = path.join(this.root, 'data');
    this.library = path.join(this.data, 'library');
    fs.mkdirSync(this.library, { recursive: true });
    this.url = CONTROL_URL;
    const model = path.join(this.root, 'ggml-base.en.bin');
    const scriptFile = path.join(this.root, 'whisper-script.txt');
    fs.writeFileSync(scriptFile, script);
    const none = path.join(this.root, 'no-engine');
    if (engine === 'fake') fs.writeFileSync(model, 'model');
    this.env = {
      ...process.env,
      TAVRUNE_PC_DATA: this.data,
      TAVRUNE_PC_NO_BROWSER: '1',
      TAVRUNE_WHISPER: engine === 'fake' ? fakeWhisper : path.join(none, 'whisper-cli'),
      TAVRUNE_FFMPEG: engine === 'fake' ? ffmpeg : path.join(none, 'ffmpeg'),
      TAVRUNE_MODEL: engine === 'fake' ? model : path.join(none, 'ggml-base.en.bin'),
      TAVRUNE_FAKE_WHISPER_SCRIPT: scriptFile,
    };
    this.child = null;
  }

  fileBook(fields) { return fileBook(this.library, fields); }

  // The record on disk, or null once the pair folder is gone.
  stored(pairId) {
    try {
      return JSON.parse(fs.readFileSync(path.join(this.library, pairId, 'meta.json'), 'utf8'));
    } catch {
      return null;
    }
  }

  // Starts the program and resolves once it has printed its banner (it serves from then on);
  // fails when no banner has come within limit milliseconds, so a program stuck at start-up
  // fails the test instead of hanging the run.
  async start(limit = 30000) {
    const child = spawn(programFile, [], { env: this.env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.child = child;
    running.add(child.pid);
    this.out = '';
    this.err = '';
    child.stderr.on('data', (d) => { this.err += d; });
    this.exited = new Promise((resolve) => child.once('exit', resolve));
    let timer;
    await new Promise((resolve, reject) => {
      child.stdout.on('data', (d) => {
        this.out += d;
        if (this.out.includes('Close it to quit.\n')) resolve();
      });
      child.once('error', reject);
      this.exited.then((code) => reject(new Error(`the program ended (${code}) before serving: ${this.err}`)));
      timer = setTimeout(() => reject(new Error(`no banner within ${limit} ms: ${this.out}${this.err}`)), limit);
    }).finally(() => clearTimeout(timer));
    return this;
  }

  // Ends the program at once, as closing its console window would, and the tools it runs.
  async stop() {
    const child = this.child;
    if (!child) return;
    this.child = null;
    if (child.exitCode === null && child.signalCode === null) killProgram(child.pid);
    await this.exited;
    running.delete(child.pid);
  }

  async dispose() {
    await this.stop();
    fs.rmSync(this.root, { recursive: true, force: true });
  }

  // The program's own state document.
  async state() {
    const r = await fetch(new URL('/api/state', this.url));
    if (!r.ok) throw new Error(`GET /api/state answered ${r.status}`);
    return r.json();
  }

  // Resolves with the state document once predicate(doc) holds; fails with the last one when
  // that has not happened within a minute (so a broken program fails the test, not hangs it).
  async stateWhen(predicate) {
    for (const until = Date.now() + 60000; ;) {
      const doc = await this.state();
      if (predicate(doc)) return doc;
      if (Date.now() > until) throw new Error('the state never became what the test waits for: ' + JSON.stringify(doc));
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}
