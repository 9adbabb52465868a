"""The Windows program's journey under Wine, checked from the Linux side.

Runs tavrune-pc.exe from the package zip under wine64 in a fresh Wine prefix, inside the private
network namespace (scripts/in-netns), and checks with curl and python3-zeroconf:

  1. start-up without TAVRUNE_PC_DATA: the banner, the data folder in the prefix's LocalAppData,
     the control page and the state document, a second copy that ends at once;
  2. a book added through the API as the control page adds it, with a data folder whose name
     holds letters outside ASCII ("C:\\Zoë 東京"): two audio parts joined and chunks cut by FFmpeg
     for Windows, transcribed by the fake speech tool built for Windows (which reads its
     arguments narrow, as the real one does), placed in the engine folder as the installer would;
  3. kill -9 of the program in the middle of that sync: the tools it started die with it, and a
     restart resumes from the finished chunks to the right words;
  4. the share server: the pairs document, and a file whose SHA-256 is right;
  5. a phone announced by python3-zeroconf listed, and the hello received by a listener here;
  6. with REAL_WHISPER_EXE and MODEL: the real whisper-cli.exe (scripts/build-whisper windows)
     and a generated model in place of the fake. It reads its arguments narrow: given the
     model's absolute path in "C:\\Zoë 東京" it fails, given the relative ASCII path the program
     gives it works, and a book synced in that data folder gets the real tool's words.

Every wait is bounded and fails with a message. Prints one "ok - ..." line per check, and
"not ok - ..." with the reason for the first failed one (the exit status is then 1).

Usage: journey.py ZIP WHISPER_EXE FFMPEG_EXE [REAL_WHISPER_EXE MODEL] (with WINE and WINESERVER in
the environment).
"""
import hashlib
import http.server
import json
import re
import os
import pathlib
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zipfile

CONTROL = "http://127.0.0.1:8766"
DATA_NAME = "Zoë 東京"
# Two parts of 1250 s, tone bursts at known times: three chunks of 1200 s, bursts in each.
PARTS = {
    "01 Opening.flac": [(10.0, 10.5), (1240.0, 1240.5)],
    "02 Closing.flac": [(50.0, 50.5), (1200.0, 1200.5)],
}
PART_SECONDS = 1250
WORDS = [(10.0, 10.5), (1240.0, 1240.5), (1300.0, 1300.5), (2450.0, 2450.5)]


class Failed(Exception):
    pass


def check(ok, what, detail=""):
    if not ok:
        raise Failed(f"{what}{': ' + detail if detail else ''}")
    print(f"ok - {what}", flush=True)


def wait_until(what, done, limit):
    """Polls done() until it gives a true value, which it returns; fails after limit seconds."""
    until = time.monotonic() + limit
    while True:
        got = done()
        if got:
            return got
        if time.monotonic() > until:
            raise Failed(f"{what}: not within {limit} s")
        time.sleep(0.05)


def curl(*args):
    """(status, body) of a curl request; status 0 when there was no answer."""
    r = subprocess.run(["curl", "-sS", "-m", "30", "-w", "\n%{http_code}", *args],
                       capture_output=True)
    body, _, code = r.stdout.rpartition(b"\n")
    return int(code or 0), body


def state():
    status, body = curl(CONTROL + "/api/state")
    return json.loads(body) if status == 200 else None


class Journey:
    def __init__(self, zip_path, whisper, ffmpeg, real_whisper=None, model=None):
        self.wine = os.environ["WINE"]
        self.wineserver = os.environ["WINESERVER"]
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="tavrune-journey."))
        self.prefix = self.tmp / "prefix"
        self.app = self.tmp / "app"
        self.files = self.tmp / "files"
        self.whisper, self.ffmpeg = whisper, ffmpeg
        self.real_whisper, self.model = real_whisper, model
        with zipfile.ZipFile(zip_path) as z:
            names = sorted(z.namelist())
            check(names == ["README.txt", "THIRD-PARTY-NOTICES.txt", "tavrune-pc.exe"],
                  "the zip holds the program, its README and the licences",
                  str(names))
            z.extractall(self.app)
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all", WINEARCH="win64",
                        WINEDLLOVERRIDES="mscoree=;mshtml=", DISPLAY="", LC_ALL="C.UTF-8",
                        TAVRUNE_PC_NO_BROWSER="1")
        self.env.pop("TAVRUNE_PC_DATA", None)
        self.program = None
        self.lines = []

    # --- Wine sessions -------------------------------------------------------------------------

    def boot(self):
        r = subprocess.run([self.wine, "wineboot", "-i"], env=self.env, capture_output=True, timeout=300)
        check(r.returncode == 0, "a fresh Wine prefix", r.stderr.decode(errors="replace")[-500:])
        # Windows 10 1903 and later ship icu.dll, which the read-aloud EPUB's sentence breaks
        # load; Wine has none, so scripts/test-windows names one built from Debian's ICU.
        icu = os.environ.get("TAVRUNE_WINE_ICU")
        if icu:
            shutil.copy(icu, self.prefix / "drive_c" / "windows" / "system32" / "icu.dll")

    def end_session(self):
        """Ends everything in the prefix and waits for it, so that the next start finds a quiet
        wineserver (a start during its shutdown makes children start explorer.exe /desktop)."""
        subprocess.run([self.wineserver, "-k"], env=self.env, capture_output=True, timeout=60)
        subprocess.run([self.wineserver, "-w"], env=self.env, capture_output=True, timeout=60)
        if self.program:
            try:
                self.program.wait(timeout=30)
            except subprocess.TimeoutExpired:
                raise Failed("the program did not end with its Wine session")
        self.program = None

    def start(self, **env):
        self.lines = []
        self.program = subprocess.Popen([self.wine, str(self.app / "tavrune-pc.exe")], cwd=self.app,
                                        env=dict(self.env, **env), stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        threading.Thread(target=self._read, args=(self.program,), daemon=True).start()
        wait_until("the banner", lambda: any("Close it to quit." in l for l in self.lines), 90)

    def _read(self, program):
        for raw in program.stdout:
            self.lines.append(raw.decode(errors="replace"))

    def kill(self):
        os.kill(self.program.pid, signal.SIGKILL)
        self.program.wait(timeout=30)

    def windows_path(self, path):
        """C:\\... for a path under the prefix's drive_c."""
        rel = path.relative_to(self.prefix / "drive_c")
        return "C:\\" + "\\".join(rel.parts)

    def tools_running(self):
        """The speech tools and FFmpeg processes of this prefix that are still alive."""
        found = []
        for proc in pathlib.Path("/proc").iterdir():
            if not proc.name.isdigit():
                continue
            try:
                cmd = (proc / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
                env = (proc / "environ").read_bytes()
            except OSError:
                continue
            if b"WINEPREFIX=" + bytes(self.prefix) not in env:
                continue
            if "whisper-cli.exe" in cmd or "ffmpeg.exe" in cmd:
                found.append(cmd.strip())
        return found

    # --- The steps -----------------------------------------------------------------------------

    def startup(self):
        self.start()
        banner = "".join(self.lines)
        check(banner.startswith("Tavrune for PC is running at http://127.0.0.1:8766/\r\n"), "the banner",
              repr(banner))
        user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
        folder = self.prefix / "drive_c" / "users" / user / "AppData" / "Local" / "Tavrune PC"
        check(folder.is_dir(), "the data folder in LocalAppData", str(folder))
        status, body = curl(CONTROL + "/")
        check(status == 200 and b"<html" in body.lower(), "the control page", f"{status}")
        doc = state()
        check(doc is not None and doc["books"] == [] and doc["engine"]["ready"] is False,
              "the state document", str(doc))
        second = subprocess.run([self.wine, str(self.app / "tavrune-pc.exe")], cwd=self.app, env=self.env,
                                capture_output=True, timeout=60)
        check(second.returncode == 0 and second.stdout == b"", "a second copy ends at once",
              f"status {second.returncode}, {second.stdout!r}")
        check(self.program.poll() is None, "the first copy still runs")
        self.kill()
        self.end_session()

    def make_files(self):
        self.files.mkdir()
        for name, bursts in PARTS.items():
            on = "0" + "".join(f"+between(t,{s - 0.05},{e - 0.05})" for s, e in bursts)
            subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            f"sine=frequency=1000:sample_rate=8000:duration={PART_SECONDS}:samples_per_frame=800",
                            "-af", f"volume=enable='not({on})':volume=0", "-c:a", "flac",
                            str(self.files / name)], check=True)
        md = self.files / "book.md"
        md.write_text("---\ntitle: Tones of Zoë\nauthor: Ada Byron\n---\n# One\n\nSome words.\n")
        subprocess.run(["pandoc", "-o", str(self.files / "Tones.epub"), str(md)], check=True)

    def place_engine(self):
        self.data = self.prefix / "drive_c" / DATA_NAME
        engine = self.data / "engine"
        (engine / "whisper").mkdir(parents=True)
        shutil.copy(self.whisper, engine / "whisper" / "whisper-cli.exe")
        shutil.copy(self.ffmpeg, engine / "ffmpeg.exe")
        (engine / "ggml-base.en.bin").write_text("model")
        self.scratch = self.prefix / "drive_c" / "journey"
        self.scratch.mkdir()
        self.script = self.scratch / "whisper-script.txt"
        self.log = self.scratch / "whisper-log.txt"
        self.data_env = {"TAVRUNE_PC_DATA": self.windows_path(self.data),
                         "TAVRUNE_FAKE_WHISPER_SCRIPT": self.windows_path(self.script),
                         "TAVRUNE_FAKE_WHISPER_LOG": self.windows_path(self.log)}

    def runs(self):
        if not self.log.exists():
            return []
        return [l.split("\t") for l in self.log.read_text(errors="replace").splitlines() if l]

    def book(self):
        doc = state()
        return doc["books"][0] if doc and len(doc["books"]) == 1 else None

    def add_and_kill(self):
        # Each chunk's run pauses half-way for 5 s; once the first run has loaded that script,
        # the later ones are made to pause for good, so the kill finds the second chunk running.
        self.script.write_text("pause-at 50 5\n")
        self.start(**self.data_env)
        check(state()["engine"]["ready"] is True, "the engine placed in the data folder is ready")
        batch = "journey1"
        names = [*PARTS, "Tones.epub"]
        for name in names:
            status, body = curl("-X", "POST", "-H", "Origin: " + CONTROL, "-H",
                                "Content-Type: application/octet-stream", "--data-binary",
                                "@" + str(self.files / name),
                                f"{CONTROL}/api/upload?batch={batch}&name={urllib.parse.quote(name, safe='')}")
            check(status == 204, f"upload of {name}", f"{status} {body!r}")
        status, body = curl("-X", "POST", "-H", "Origin: " + CONTROL, "-H", "Content-Type: application/json",
                            "--data-binary", json.dumps({"batch": batch}), CONTROL + "/api/books")
        check(200 <= status < 300, "the book added", f"{status} {body!r}")

        def syncing():
            b = self.book()
            return b and b.get("status", {}).get("state") == "transcribing" and b["status"]["progress"] > 0
        wait_until("the sync under way (the parts joined by FFmpeg for Windows)", syncing, 600)
        self.script.write_text("pause-at 50 600\n")
        b = self.book()
        check(abs(b["durationSec"] - 2 * PART_SECONDS) < 1, "the parts joined into one audio",
              str(b["durationSec"]))
        self.pair = b["pairId"]
        work = self.data / "library" / self.pair / "work"
        wait_until("the first chunk stored", lambda: (work / "words-000.json").exists(), 300)

        def second_chunk_paused():
            b = self.book()
            return b and b.get("status", {}).get("progress", 0) > 1 / 3 and self.tools_running()
        wait_until("the second chunk's speech tool paused half-way", second_chunk_paused, 300)
        self.kill()
        try:
            wait_until("the tools dying with the program (job object)", lambda: not self.tools_running(), 60)
        except Failed as e:
            raise Failed(f"{e}: {self.tools_running()}")
        print("ok - the tools died with the program (job object)", flush=True)
        check(len(self.runs()) == 1, "one chunk finished before the kill", str(self.runs()))
        self.end_session()

    def resume(self):
        self.script.write_text("")
        self.start(**self.data_env)

        def synced():
            b = self.book()
            return b if b and b.get("wordsSha") else None
        b = wait_until("the sync resumed and finished", synced, 600)
        check("error" not in b, "no error", b.get("error", ""))
        samples = [r[0] for r in self.runs()]
        check(len(samples) == 3, "the restart resumed from the stored chunk (each chunk transcribed once)",
              str(samples))
        args = self.runs()[-1]
        check(args[1:5] == ["-m", "..\\..\\..\\engine\\ggml-base.en.bin", "-f", "chunk.wav"],
              "the speech tool got relative ASCII names", str(args[1:5]))
        words = (self.data / "library" / self.pair / "words.json").read_bytes()
        # The joined audio is AAC: FFmpeg 4.1 keeps its encoder delay (about 0.13 s) in the cut
        # from the start, which the newer FFmpeg of the engine download and Debian's drop.
        got = json.loads(words)
        right = len(got) == len(WORDS) and all(
            w["text"] == "tone" and abs(w["start"] - s) <= 0.2 and abs(w["end"] - e) <= 0.2
            for w, (s, e) in zip(got, WORDS))
        check(right, "the book synced with the right words", words.decode())
        check(hashlib.sha256(words).hexdigest() == b["wordsSha"], "the words' digest in the record")
        self.record = b

    def read_aloud(self):
        """The synced book's read-aloud EPUB: asked for, made on the worker (the joined AAC goes in
        as it is), downloaded with its name, and passed by epubcheck on this side."""
        pair = self.record["pairId"]
        status, body = curl("-X", "POST", "-H", "Origin: " + CONTROL, f"{CONTROL}/api/books/{pair}/readaloud")
        check(status == 204, "the read-aloud EPUB asked for", f"{status} {body!r}")

        def made():
            b = self.book()
            if b and b.get("readAloudJob", {}).get("state") == "failed":
                raise Failed("the read-aloud EPUB failed: " + b["readAloudJob"].get("message", ""))
            return b if b and b.get("readAloudBytes") else None
        b = wait_until("the read-aloud EPUB made", made, 600)
        got = self.scratch / "readaloud.epub"
        r = subprocess.run(["curl", "-sS", "-m", "60", "-D", "-", "-o", str(got),
                            f"{CONTROL}/api/books/{pair}/readaloud.epub"], capture_output=True, text=True)
        check(r.returncode == 0 and " 200 " in r.stdout.splitlines()[0], "the read-aloud EPUB downloaded", r.stdout)
        check("filename*=UTF-8''Tones%20of%20Zo%C3%AB.epub" in r.stdout, "named after the book", r.stdout)
        check(got.stat().st_size == b["readAloudBytes"], "the size the record names", str(got.stat().st_size))
        v = subprocess.run(["java", "-jar", "/usr/share/java/epubcheck.jar", str(got)], capture_output=True, text=True)
        report = v.stdout + v.stderr
        check(v.returncode == 0 and not re.search(r"^(ERROR|WARNING)", report, re.M), "epubcheck passes it", report)
        got.unlink()

    def share_and_hello(self):
        received = []

        class Phone(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                received.append((self.path, body))
                self.send_response(202)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        phone = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Phone)
        threading.Thread(target=phone.serve_forever, daemon=True).start()
        responder = subprocess.Popen(["/usr/bin/python3", str(pathlib.Path(__file__).parent.parent / "share" /
                                                             "mdns_responder.py")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            responder.stdin.write(f"add\tZoë's Phone\t{phone.server_address[1]}\t127.0.0.1\n")
            responder.stdin.flush()
            # It answers at once; one that does not fails the journey here, not at its time-out.
            answered, _, _ = select.select([responder.stdout], [], [], 30)
            answer = responder.stdout.readline().strip() if answered else "no answer within 30 s"
            check(answer == "ok", "the phone announced by python3-zeroconf", answer)
            wait_until("the phone listed", lambda: any(p["name"] == "Zoë's Phone" for p in state()["phones"]),
                       90)
            print("ok - the phone listed", flush=True)
            status, body = curl("-H", "Content-Type: application/json", "--data-binary",
                                json.dumps({"phone": "Zoë's Phone", "books": [self.pair]}), CONTROL + "/api/send")
            check(status == 200, "the send", f"{status} {body!r}")
            check(len(received) == 1 and received[0][0] == "/hello", "the hello received", str(received))
            url = json.loads(received[0][1])["url"]
        finally:
            responder.stdin.close()
            responder.wait(timeout=30)
            phone.shutdown()
        status, body = curl(url + "pairs")
        doc = json.loads(body) if status == 200 else {}
        titles = [p["title"] for p in doc.get("pairs", [])]
        check(titles == ["Tones of Zoë"], "the pairs document", f"{status} {body[:300]!r}")
        audio = doc["pairs"][0]["audio"]
        got = self.tmp / "audio-download"
        subprocess.run(["curl", "-sS", "-m", "60", "-o", str(got), url + "file/" + audio["sha256"]])
        digest = hashlib.sha256(got.read_bytes()).hexdigest() if got.exists() else ""
        check(digest == audio["sha256"] == self.record["audioSha"], "the audio downloaded with the right SHA-256",
              digest)

    def real_tool(self):
        if not self.real_whisper:
            return
        self.kill()
        self.end_session()
        engine = self.data / "engine"
        shutil.copy(self.real_whisper, engine / "whisper" / "whisper-cli.exe")
        shutil.copy(self.model, engine / "ggml-base.en.bin")
        place = self.data / "clip"
        place.mkdir()
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=40", "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le",
                        str(place / "clip.wav")], check=True)

        def tool(model):
            return subprocess.run([self.wine, str(engine / "whisper" / "whisper-cli.exe"), "-m", model, "-f",
                                   "clip.wav", "-l", "en", "-t", "2", "-ml", "1", "-sow", "-oj", "-of", "clip", "-pp"],
                                  cwd=place, env=self.env, capture_output=True, timeout=300)
        whole = tool(self.windows_path(engine / "ggml-base.en.bin"))
        said = whole.stdout.decode(errors="replace") + whole.stderr.decode(errors="replace")
        check(whole.returncode == 3 and "error: failed to initialize whisper context" in said,
              "the real tool cannot open a model by its absolute path in \"C:\\Zoë 東京\"",
              f"status {whole.returncode}: {said[-300:]!r}")
        relative = tool("..\\engine\\ggml-base.en.bin")
        said = relative.stderr.decode(errors="replace")
        check(relative.returncode == 0 and (place / "clip.json").exists(),
              "the real tool opens it by the relative ASCII path", f"status {relative.returncode}: {said[-300:]!r}")
        self.end_session()

        self.start(**self.data_env)
        short = "03 Short.flac"
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=50", "-c:a", "flac", str(self.files / short)], check=True)
        batch = "journey2"
        for name in (short, "Tones.epub"):
            status, body = curl("-X", "POST", "-H", "Origin: " + CONTROL, "-H",
                                "Content-Type: application/octet-stream", "--data-binary",
                                "@" + str(self.files / name),
                                f"{CONTROL}/api/upload?batch={batch}&name={urllib.parse.quote(name, safe='')}")
            check(status == 204, f"upload of {name}", f"{status} {body!r}")
        status, body = curl("-X", "POST", "-H", "Origin: " + CONTROL, "-H", "Content-Type: application/json",
                            "--data-binary", json.dumps({"batch": batch}), CONTROL + "/api/books")
        check(200 <= status < 300, "the second book added", f"{status} {body!r}")

        def synced():
            doc = state()
            books = [b for b in doc["books"] if b["pairId"] != self.pair] if doc else []
            return books[0] if books and (books[0].get("wordsSha") or books[0].get("error")) else None
        b = wait_until("the second book synced with the real tool", synced, 600)
        check("error" not in b, "no error", b.get("error", ""))
        got = json.loads((self.data / "library" / b["pairId"] / "words.json").read_bytes())
        texts = [w["text"] for w in got]
        # Two windows of the tool, four words each, within the audio's 50 s.
        check(texts == ["Once", "upon", "a", "time,"] * 2 and all(0 <= w["start"] <= w["end"] <= 50 for w in got),
              "the book synced with the real tool's words", json.dumps(got))

    def run(self):
        try:
            self.boot()
            self.startup()
            self.make_files()
            self.place_engine()
            self.add_and_kill()
            self.resume()
            self.read_aloud()
            self.share_and_hello()
            self.real_tool()
            return 0
        except Failed as e:
            print(f"not ok - {e}", flush=True)
            if self.lines:
                print("# program output:\n# " + "# ".join(self.lines), flush=True)
            return 1
        finally:
            if self.program and self.program.poll() is None:
                self.program.kill()
            self.end_session()
            shutil.rmtree(self.tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(Journey(*sys.argv[1:6]).run())
