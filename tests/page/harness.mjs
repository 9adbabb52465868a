// The page tests' harness. It starts Debian's Chromium (the one on PATH) through playwright-core
// and gives the page a program to talk to: either the stand-in below, a loopback HTTP server that
// answers scripted state documents and records every request the page sends, or the real
// program started by program.mjs (see openRealProgram).
import { EventEmitter } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { findChromium } from './chromium.mjs';
import { programJson, stateDoc } from './fixtures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const pageFile = path.resolve(here, '../../ui/index.html');
export const outDir = process.env.TAVRUNE_PAGE_OUT || path.join(here, 'out');

export async function launchBrowser() {
  const executablePath = findChromium();
  if (!executablePath) throw new Error('no chromium on PATH');
  // Chromium's sandbox refuses to start as root: CI runs as root, and scripts/in-netns maps a
  // plain user to root inside its namespace.
  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  return chromium.launch({ executablePath, args });
}

// Opens url in a fresh context of the given colour scheme, locale (en-GB unless given) and time
// zone (the machine's unless given). Dialogs (the Remove confirmation) are answered by
// page.answerDialogs(true|false) and recorded in page.dialogs.
export async function openPage(browser, url, { colorScheme = 'light', width = 900, locale = 'en-GB', timezoneId } = {}) {
  const context = await browser.newContext({ colorScheme, viewport: { width, height: 900 }, locale, ...(timezoneId ? { timezoneId } : {}) });
  const page = await context.newPage();
  page.setDefaultTimeout(30000);
  page.dialogs = [];
  let accept = true;
  page.answerDialogs = (yes) => { accept = yes; };
  page.on('dialog', (d) => { page.dialogs.push(d.message()); return accept ? d.accept() : d.dismiss(); });
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.goto(url);
  return page;
}

// The page as a real program serves it (see program.mjs), once it has shown the program's first
// state document.
export async function openRealProgram(browser, program, options) {
  const page = await openPage(browser, program.url, options);
  await until(page, () => document.body.dataset.poll === 'ok');
  return page;
}

// Runs fn(page) on the page of program, started here and ended afterwards; fails if the page
// threw a script error on the way.
export async function withRealPage(browser, program, fn, options) {
  try {
    await program.start();
    const page = await openRealProgram(browser, program, options);
    try {
      await fn(page);
      if (page.errors.length) throw new Error('script errors on the page: ' + page.errors.join('; '));
    } finally {
      await page.context().close();
    }
  } finally {
    await program.dispose();
  }
}

// hint: the sentence for the user, sent percent-encoded in Tavrune-Hint as the program does.
function errorReply(res, status, message, hint) {
  res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', 'X-Content-Type-Options': 'nosniff',
    ...(hint ? { 'Tavrune-Hint': encodeURIComponent(hint) } : {}) });
  res.end(message + '\n');
}

// Default answers of the program's routes; a test replaces one with standIn.handle(key, fn),
// whose reply is { status, text, hint } (an error reply when status >= 400), { json }, or { hangUp }.
const defaults = {
  'POST /api/engine': () => ({ status: 202 }),
  'POST /api/upload': () => ({ status: 204 }),
  'POST /api/books': (rec) => ({ json: { batch: JSON.parse(rec.body.toString()).batch } }),
  'POST /api/books/{id}/retry': () => ({ status: 204 }),
  'POST /api/books/{id}/stop': () => ({ status: 204 }),
  'POST /api/books/{id}/readaloud': () => ({ status: 204 }),
  'DELETE /api/upload': () => ({ status: 204 }),
  'DELETE /api/books/{id}': () => ({ status: 204 }),
  'POST /api/send': () => ({ json: { url: 'http://192.168.1.20:8765/s/0123456789abcdef01234567' } }),
  'POST /api/open-folder': () => ({ status: 204 }),
};

function routeKey(method, pathname) {
  if (/^\/api\/books\/[^/]+\/retry$/.test(pathname)) return method + ' /api/books/{id}/retry';
  if (/^\/api\/books\/[^/]+\/stop$/.test(pathname)) return method + ' /api/books/{id}/stop';
  if (/^\/api\/books\/[^/]+\/cover$/.test(pathname)) return method + ' /api/books/{id}/cover';
  if (/^\/api\/books\/[^/]+\/readaloud$/.test(pathname)) return method + ' /api/books/{id}/readaloud';
  if (/^\/api\/books\/[^/]+$/.test(pathname)) return method + ' /api/books/{id}';
  return method + ' ' + pathname;
}

// A stand-in for the program's control API. Every request is recorded in `requests` as
// { key, method, path, url, query, headers, body }; `state` is what GET /api/state answers.
export class StandIn extends EventEmitter {
  constructor() {
    super();
    this.state = stateDoc();
    this.stateNumber = 1;
    this.about = { dataFolder: '/home/anna/.local/share/Tavrune PC', licences: 'The licences are in /usr/share/doc.', version: '1.0.0' };
    this.requests = [];
    this.handlers = { ...defaults };
    this.sockets = new Set();
    this.server = http.createServer((req, res) => this.serve(req, res));
    this.server.on('connection', (s) => { this.sockets.add(s); s.on('close', () => this.sockets.delete(s)); });
  }

  async start(port = 0) {
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(port, '127.0.0.1', () => { this.server.off('error', reject); resolve(); });
    });
    this.port = this.server.address().port;
    this.url = `http://127.0.0.1:${this.port}/`;
    return this;
  }

  setState(doc) { this.state = doc; this.stateNumber++; }
  handle(key, fn) { this.handlers[key] = fn; }
  sent(key) { return this.requests.filter((r) => r.key === key); }
  // What the page asked the program to do: not its reads of the state and of the covers.
  actions() { return this.requests.filter((r) => r.key !== 'GET /api/state' && r.key !== 'GET /api/books/{id}/cover'); }

  // Resolves once `count` requests of `key` have been recorded; fails when they have not come
  // within limit milliseconds, so that a page that never sends fails its test instead of
  // hanging the run (the limit is a guard, far beyond what a working page needs).
  waitFor(key, count = 1, limit = 30000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.off('request', check);
        reject(new Error(`waited ${limit} ms for ${count} × ${key}, got ${this.sent(key).length}`));
      }, limit);
      const check = () => {
        if (this.sent(key).length < count) return;
        clearTimeout(timer);
        this.off('request', check);
        resolve(this.sent(key));
      };
      this.on('request', check);
      check();
    });
  }

  // The program has gone: nothing listens on the port and open connections are cut.
  async down() {
    const closed = new Promise((resolve) => this.server.close(resolve));
    for (const s of this.sockets) s.destroy();
    await closed;
  }

  async up() { await this.start(this.port); }

  async serve(req, res) {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const url = new URL(req.url, 'http://x');
    const rec = {
      key: routeKey(req.method, url.pathname), method: req.method, path: url.pathname, url: req.url,
      query: url.searchParams, headers: req.headers, body: Buffer.concat(chunks),
    };
    // The program admits only requests for its own loopback host from its own origin.
    const host = req.headers.host || '';
    const origin = req.headers.origin;
    if (!/^(127\.0\.0\.1|localhost):\d+$/.test(host) || (origin && origin !== 'http://' + host)) {
      return errorReply(res, 403, 'forbidden');
    }
    if (req.method === 'GET' && url.pathname === '/') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      return res.end(fs.readFileSync(pageFile));
    }
    // Asked once by the page for its About line; not one of the user's actions.
    if (req.method === 'GET' && url.pathname === '/api/about') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify(this.about) + '\n');
    }
    this.requests.push(rec);
    this.emit('request', rec);
    if (req.method === 'GET' && url.pathname === '/api/state') {
      // As the program does: a tag per state set, and 304 without a body for the current one.
      const etag = `"stand-in-${this.stateNumber}"`;
      if (req.headers['if-none-match'] === etag) {
        res.writeHead(304, { ETag: etag });
        return res.end();
      }
      res.writeHead(200, { 'Content-Type': 'application/json', ETag: etag });
      return res.end(programJson(this.state));
    }
    const handler = this.handlers[rec.key];
    if (!handler) return errorReply(res, req.method === 'GET' ? 404 : 405, req.method === 'GET' ? '404 page not found' : 'Method Not Allowed');
    let reply;
    try {
      reply = await handler(rec);
    } catch (e) {
      return errorReply(res, 500, `stand-in handler for ${rec.key} threw: ${e.message}`);
    }
    if (reply.hangUp) return res.socket.destroy();
    if (res.destroyed) return undefined;
    if (reply.json !== undefined) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(programJson(reply.json));
    }
    if (reply.status >= 400) return errorReply(res, reply.status, reply.text ?? '', reply.hint);
    res.writeHead(reply.status);
    return res.end();
  }
}

export async function startStandIn(doc) {
  const s = await new StandIn().start();
  if (doc) s.setState(doc);
  return s;
}

// A promise with its resolve function outside, to hold a reply until the test lets it go.
export function gate() {
  let open;
  const wait = new Promise((r) => { open = r; });
  return { wait, open };
}

// What a user sees of the book list, one entry per line, read through the accessibility-relevant
// parts: the tick box and its label, the text, the status and whether it is in the error style,
// the buttons and the progress bar; the read-aloud line apart (its text, and its buttons and
// links).
export function bookLines(page) {
  return page.$$eval('#books > li', (lis) => lis.map((li) => {
    const tick = li.querySelector('input[type=checkbox]');
    const status = li.querySelector('.meta > span');
    const bar = li.querySelector('[role=progressbar]');
    const title = li.querySelector('.title')?.cloneNode(true);
    title?.querySelectorAll('.sr').forEach((n) => n.remove());
    return {
      title: title ? title.textContent : li.textContent,
      meta: li.querySelector('.meta')?.textContent ?? null,
      status: status ? status.textContent : null,
      error: status ? status.classList.contains('error') : false,
      tick: tick ? { label: tick.labels[0]?.textContent ?? null, checked: tick.checked } : null,
      buttons: [...li.querySelectorAll('button')].filter((b) => !b.closest('.readaloud')).map((b) => b.textContent),
      progress: bar ? bar.getAttribute('aria-valuenow') : null,
      readAloud: li.querySelector('.readaloud') ? {
        text: li.querySelector('.readaloud').textContent,
        controls: [...li.querySelectorAll('.readaloud button, .readaloud a')].map((b) => b.textContent),
      } : null,
    };
  }));
}

// A status line: its text and whether it is in the error style.
export function line(page, selector) {
  return page.$eval(selector, (n) => ({ text: n.textContent, error: n.classList.contains('error') }));
}

// Waits until the page shows what `predicate` (run in the page) asks for.
export function until(page, predicate, arg) {
  return page.waitForFunction(predicate, arg, { polling: 50 });
}

export function screenshotPath(name) {
  fs.mkdirSync(outDir, { recursive: true });
  return path.join(outDir, name + '.png');
}

// Screenshots of the page as it is now in the light and the dark colour scheme, as
// NAME-light.png and NAME-dark.png; the page is left in the light scheme.
export async function screenshots(page, name) {
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme });
    await page.screenshot({ path: screenshotPath(`${name}-${colorScheme}`), fullPage: true, animations: 'disabled' });
  }
  await page.emulateMedia({ colorScheme: 'light' });
}

// Runs fn(page, standIn) on a page served by a fresh stand-in answering doc, once the page has
// shown its first state document; fails if the page threw a script error on the way.
export async function withPage(browser, doc, fn, options) {
  const s = await startStandIn(doc);
  const page = await openPage(browser, s.url, options);
  try {
    await until(page, () => document.body.dataset.poll === 'ok');
    await fn(page, s);
    if (page.errors.length) throw new Error('script errors on the page: ' + page.errors.join('; '));
  } finally {
    await page.context().close();
    await s.down().catch(() => {});
  }
}

// Resolves once the page has shown the outcome of `more` more polls than it had so far.
export async function polls(page, more = 1) {
  const seen = Number(await page.evaluate(() => document.body.dataset.polls || 0));
  await until(page, (n) => Number(document.body.dataset.polls || 0) >= n, seen + more);
}
