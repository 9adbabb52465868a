#!/usr/bin/python3
"""A seeded random kill campaign against the real program (run by bench/crash_campaign.sh).

Each round starts the program on one data folder, checks what the restart shows, does a few
random things a user does (add a book, Try again on a synced book, which re-syncs it, Stop,
Remove, download as a phone while all that runs), waits a random moment and kills the program
with SIGKILL. The speech tool is the fake one (tests/fakes), scripted per round with other words
and a short pause, so a re-sync makes a new word list and a kill can land anywhere in a sync.

What every restart must show:
  - every listed book whole and true to its files: the ebook and the audio with the recorded
    sizes and digests, and for a synced book words.json with the recorded size and digest;
  - every transcript a phone downloads has the digest its pairs document gives (and so do the
    ebook and the audio);
  - no pair folder left without a record once the repairs queued at start have run, no removal
    leftovers, an empty incoming folder.
While the program runs, a download whose pairs document gives the same digest before and after
it must match that digest too (a re-sync between the two may change it, which is no fault).

Prints one line per failure and a summary; exits 1 when anything failed.
Usage: crash_campaign.py BUILD_DIR WORK_DIR [--seed N] [--kills N]
"""
import argparse
import hashlib
import json
import os
import random
import signal
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

CONTROL = "http://127.0.0.1:8766"
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def sha(data):
    return hashlib.sha256(data).hexdigest()


def file_sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def http(method, url, body=None, headers=None, timeout=10):
    """(status, body); status 0 when the program did not answer."""
    req = urllib.request.Request(url, data=body, method=method, headers=headers or {})
    try:
        with OPENER.open(req, timeout=timeout) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()
    except (urllib.error.URLError, OSError):
        return 0, b""


class Campaign:
    def __init__(self, build, work, seed):
        self.build = build
        self.work = work
        self.rng = random.Random(seed)
        self.data = os.path.join(work, "data")
        self.lib = os.path.join(self.data, "library")
        self.failures = []
        self.counts = {"kills": 0, "adds": 0, "resyncs": 0, "stops": 0, "removals": 0, "downloads": 0,
                       "checked books": 0, "checked transcripts": 0,
                       "folders without a record at restart": 0, "kills just after a change on disk": 0}
        self.proc = None
        self.script = os.path.join(work, "whisper-script.txt")
        self.model = os.path.join(work, "ggml-base.en.bin")
        with open(self.model, "w") as f:
            f.write("model")
        self.pool = self.make_pool()

    # ---- fixtures ---------------------------------------------------------------------------

    def make_pool(self):
        """A few (ebook, audio) pairs; one long enough for two chunks."""
        files = os.path.join(self.work, "files")
        os.makedirs(files, exist_ok=True)
        pool = []
        for i, (title, length) in enumerate([("Emma", 20), ("Walden", 30), ("Ivanhoe", 25), ("Dracula", 1250)]):
            md = os.path.join(files, f"{i}.md")
            with open(md, "w") as f:
                f.write(f"---\ntitle: {title}\nauthor: Author {i}\n---\n# One\n\nSome words of {title}.\n")
            epub = os.path.join(files, f"{title}.epub")
            subprocess.run(["pandoc", "-o", epub, md], check=True)
            audio = os.path.join(files, f"{title.lower()}.flac")
            bursts = "+".join(f"between(t,{s - 0.05},{s + 0.45})" for s in (2, 7.5, 12, length - 5))
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            f"sine=frequency=1000:sample_rate=8000:duration={length}:samples_per_frame=800",
                            "-af", f"volume=enable='not(0+{bursts})':volume=0", "-c:a", "flac", audio], check=True)
            pool.append((epub, audio))
        return pool

    def set_words(self):
        pause = self.rng.choice(["", "pause-at 50 0.3\n", "pause-at 90 0.6\n"])
        with open(self.script, "w") as f:
            f.write(f"burst-text w{self.rng.randrange(1000)}\n{pause}")

    # ---- the program ------------------------------------------------------------------------

    def start(self):
        env = dict(os.environ, TAVRUNE_PC_DATA=self.data, TAVRUNE_PC_NO_BROWSER="1",
                   TAVRUNE_WHISPER=os.path.join(self.build, "tests", "fakes", "whisper-cli"),
                   TAVRUNE_FFMPEG="/usr/bin/ffmpeg", TAVRUNE_MODEL=self.model,
                   TAVRUNE_FAKE_WHISPER_SCRIPT=self.script)
        env.pop("TAVRUNE_PC_HOLD_AT", None)
        self.proc = subprocess.Popen([os.path.join(self.build, "src", "tavrune-pc")], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        for line in self.proc.stdout:
            if b"Close it to quit." in line:
                threading.Thread(target=self.proc.stdout.read, daemon=True).start()
                return True
        self.fail(f"the program ended at start with status {self.proc.wait()}")
        return False

    def kill(self):
        if self.proc and self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.counts["kills"] += 1
        if self.proc:
            self.proc.wait()
        self.proc = None

    def state(self):
        status, body = http("GET", CONTROL + "/api/state")
        return json.loads(body) if status == 200 else None

    def fail(self, text):
        self.failures.append(f"round {self.round}: {text}")
        print("FAIL", self.failures[-1], flush=True)

    # ---- checks after a restart -------------------------------------------------------------

    def check_restart(self):
        # The repairs queued at start (pair folders without a record) run first in the queue.
        deadline = time.monotonic() + 30
        first = True
        while True:
            unrecorded = [n for n in os.listdir(self.lib)
                          if os.path.isdir(os.path.join(self.lib, n)) and len(n) == 32
                          and not os.path.exists(os.path.join(self.lib, n, "meta.json"))]
            if first:
                self.counts["folders without a record at restart"] += len(unrecorded)
                first = False
            if not unrecorded or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        for n in unrecorded:
            self.fail(f"pair folder {n} still has no record: {sorted(os.listdir(os.path.join(self.lib, n)))}")
        for n in os.listdir(self.lib):
            if n.endswith(".removed"):
                self.fail(f"leftover of a removal: {n}")
        incoming = os.path.join(self.data, "incoming")
        if os.path.isdir(incoming) and os.listdir(incoming):
            self.fail(f"incoming not cleared: {os.listdir(incoming)}")

        doc = self.state()
        if doc is None:
            self.fail("no state document")
            return
        synced = []
        for b in doc["books"]:
            self.counts["checked books"] += 1
            if self.check_files(b) and b.get("wordsSha"):
                synced.append(b["pairId"])
        if synced:
            self.check_download(synced, strict=True)

    def check_files(self, b):
        """True when the book's files are what its record says."""
        d = os.path.join(self.lib, b["pairId"])
        files = [(b["bookName"], b["bookBytes"], b["bookSha"]), (b["audioName"], b["audioBytes"], b["audioSha"])]
        if b.get("wordsSha"):
            files.append(("words.json", b["wordsBytes"], b["wordsSha"]))
        whole = True
        for name, size, digest in files:
            p = os.path.join(d, name)
            if not os.path.isfile(p) or os.path.getsize(p) != size or file_sha(p) != digest:
                whole = False
                self.fail(f"{b['title']} ({b['pairId']}): {name} is not the recorded file; error {b.get('error')!r}")
        return whole

    def check_download(self, pair_ids, strict):
        body = json.dumps({"phone": "", "books": pair_ids}).encode()
        status, answer = http("POST", CONTROL + "/api/send", body, {"Content-Type": "application/json"})
        if status != 200:
            if strict:
                self.fail(f"send answered {status}: {answer[:200]!r}")
            return
        url = json.loads(answer)["url"]
        status, pairs = http("GET", url + "pairs")
        if status != 200:
            if strict:
                self.fail(f"pairs answered {status}")
            return
        for p in json.loads(pairs)["pairs"]:
            self.counts["downloads"] += 1
            want = p["transcript"]["sha256"]
            status, words = http("GET", url + "transcript/" + p["pairId"] + ".json")
            got = sha(words) if status == 200 else f"status {status}"
            if strict:
                self.counts["checked transcripts"] += 1
                if got != want:
                    self.fail(f"{p['title']}: transcript {got}, pairs document {want}")
                for f in (p["book"], p["audio"]):
                    status, data = http("GET", url + "file/" + f["sha256"])
                    if status != 200 or sha(data) != f["sha256"]:
                        self.fail(f"{p['title']}: {f['name']} download does not match its digest")
            elif got != want and status == 200:
                # Only a fault when the record did not change meanwhile.
                status, again = http("GET", url + "pairs")
                now = [q["transcript"]["sha256"] for q in json.loads(again)["pairs"] if q["pairId"] == p["pairId"]] \
                    if status == 200 else []
                if now == [want]:
                    self.fail(f"{p['title']}: transcript {got} while running, pairs document {want} before and after")

    # ---- what a user does ---------------------------------------------------------------------

    def add(self):
        ebook, audio = self.rng.choice(self.pool)
        batch = "b%08x" % self.rng.getrandbits(32)
        for path in (ebook, audio):
            with open(path, "rb") as f:
                data = f.read()
            name = urllib.request.quote(os.path.basename(path))
            status, _ = http("POST", f"{CONTROL}/api/upload?batch={batch}&name={name}", data,
                             {"Content-Type": "application/octet-stream", "Origin": CONTROL})
            if status != 204:
                return
        http("POST", CONTROL + "/api/books", json.dumps({"batch": batch}).encode(),
             {"Content-Type": "application/json", "Origin": CONTROL})
        self.counts["adds"] += 1

    def act(self, doc):
        books = doc["books"] if doc else []
        synced = [b for b in books if b.get("wordsSha")]
        running = [b for b in books if (b.get("status") or {}).get("state") in ("waiting", "transcribing")]
        choices = ["add", "add", "download"]
        if synced:
            choices += ["resync"] * 3
        if running:
            choices += ["stop"]
        if len(books) > 3:
            choices += ["remove"]
        what = self.rng.choice(choices)
        if what == "add":
            self.add()
        elif what == "resync":
            b = self.rng.choice(synced)
            http("POST", f"{CONTROL}/api/books/{b['pairId']}/retry", b"", {"Origin": CONTROL})
            self.counts["resyncs"] += 1
        elif what == "stop":
            b = self.rng.choice(running)
            http("POST", f"{CONTROL}/api/books/{b['pairId']}/stop", b"", {"Origin": CONTROL})
            self.counts["stops"] += 1
        elif what == "remove":
            b = self.rng.choice(books)
            http("DELETE", f"{CONTROL}/api/books/{b['pairId']}", None, {"Origin": CONTROL})
            self.counts["removals"] += 1
        elif synced:
            self.check_download([b["pairId"] for b in synced], strict=False)

    def snapshot(self):
        """Every file of the pair folders and their work folders, with its size and time."""
        seen = {}
        try:
            for pair in os.scandir(self.lib):
                if not pair.is_dir():
                    continue
                for d in (pair.path, os.path.join(pair.path, "work")):
                    try:
                        for f in os.scandir(d):
                            try:
                                st = f.stat()
                                seen[f.path] = (st.st_mtime_ns, st.st_size)
                            except OSError:
                                pass
                    except OSError:
                        pass
        except OSError:
            pass
        return seen

    def wait_for_changes(self, before, n, deadline):
        """Polls the library until it has changed n times (or the deadline passes)."""
        while n > 0 and time.monotonic() < deadline:
            now = self.snapshot()
            if now != before:
                n -= 1
                before = now
            else:
                time.sleep(0.0002)

    def run(self, kills):
        os.makedirs(self.data, exist_ok=True)
        self.round = 0
        while self.counts["kills"] < kills:
            self.round += 1
            self.set_words()
            if not self.start():
                break
            self.check_restart()
            # Work for a random moment, then kill: actions first, then a wait that may end in
            # the middle of whatever they queued.
            end = time.monotonic() + self.rng.uniform(0.05, 2.5)
            downloads = None
            if self.rng.random() < 0.3:
                doc = self.state()
                ids = [b["pairId"] for b in (doc or {}).get("books", []) if b.get("wordsSha")]
                if ids:
                    downloads = threading.Thread(target=self.check_download, args=(ids, False), daemon=True)
                    downloads.start()
            # Half the kills land just after a change on disk (a file written, renamed or
            # deleted in a pair folder), where the windows between two steps are.
            watch = self.rng.random() < 0.5
            before = self.snapshot() if watch else None
            for _ in range(self.rng.randint(1, 3)):
                self.act(self.state())
                if time.monotonic() > end:
                    break
            if watch:
                self.wait_for_changes(before, self.rng.randint(1, 8), end + 2)
                time.sleep(self.rng.uniform(0, 0.003))
                self.counts["kills just after a change on disk"] += 1
            else:
                time.sleep(max(0.0, end - time.monotonic()))
            self.kill()
            if downloads:
                downloads.join(timeout=15)
        # The last restart is checked too.
        self.round += 1
        if self.start():
            self.check_restart()
            self.kill()
            self.counts["kills"] -= 1  # not one of the campaign's
        doc_books = len(os.listdir(self.lib))
        print("summary:", ", ".join(f"{k} {v}" for k, v in self.counts.items()),
              f", rounds {self.round}, library folders at the end {doc_books}, failures {len(self.failures)}")
        return not self.failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("work")
    ap.add_argument("--seed", type=int, default=20)
    ap.add_argument("--kills", type=int, default=200)
    a = ap.parse_args()
    c = Campaign(a.build, a.work, a.seed)
    try:
        ok = c.run(a.kills)
    finally:
        c.kill()
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
