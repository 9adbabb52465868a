// A phone showing Receive, for the tests against the real program: a loopback HTTP server of
// the test that takes the hello, announced over multicast DNS on lo by Debian's
// python3-zeroconf (tests/share/mdns_responder.py), as the Tavrune app announces itself.
// Only inside the private network namespace.
import { spawn } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const responderScript = path.resolve(here, '../share/mdns_responder.py');

// The responder as a child process: one command a line, each answered "ok" or "error TEXT"
// once it has taken effect.
export class Responder {
  constructor() {
    // By full path: Debian's interpreter is the one with python3-zeroconf.
    this.child = spawn('/usr/bin/python3', [responderScript], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.lines = readline.createInterface({ input: this.child.stdout })[Symbol.asyncIterator]();
    this.exited = new Promise((resolve) => this.child.once('exit', resolve));
  }

  // Fails when the responder has not answered within limit milliseconds, so a stuck responder
  // fails the test instead of hanging the run.
  async command(...fields) {
    const limit = 30000;
    this.child.stdin.write(fields.join('\t') + '\n');
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(() => resolve({ late: true }), limit); });
    const answer = await Promise.race([this.lines.next(), late]).finally(() => clearTimeout(timer));
    if (answer.late) throw new Error(`responder: ${fields.join(' ')}: no answer within ${limit} ms`);
    const { value, done } = answer;
    if (done || value !== 'ok') throw new Error(`responder: ${fields.join(' ')}: ${done ? 'ended' : value}`);
  }

  add(name, port, address = '127.0.0.1') { return this.command('add', name, String(port), address); }

  // End of input: the responder withdraws every service and ends.
  async close() {
    this.child.stdin.end();
    await this.exited;
  }
}

// The phone's own server, answering every request 'accept' (202), 'ok' (200) or 'silent' (never:
// the connection stays open until close). Each request is kept in `hellos` as
// { method, path, type, body }.
export class PhoneServer {
  constructor(answer = 'accept') {
    this.answer = answer;
    this.hellos = [];
    this.held = new Set();
    this.server = http.createServer(async (req, res) => {
      const chunks = [];
      for await (const c of req) chunks.push(c);
      const body = Buffer.concat(chunks).toString();
      this.hellos.push({ method: req.method, path: req.url, type: req.headers['content-type'], body });
      if (this.answer === 'silent') { this.held.add(res); return; }
      res.writeHead(this.answer === 'ok' ? 200 : 202);
      res.end();
    });
  }

  async start() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.port = this.server.address().port;
    return this;
  }

  async close() {
    for (const res of this.held) res.socket?.destroy();
    this.server.closeAllConnections?.();
    await new Promise((resolve) => this.server.close(resolve));
  }
}
