"""What a Windows user meets beyond the journey, under Wine, checked from the Linux side.

Runs the program from the package zip in a fresh Wine prefix, inside the private network
namespace (scripts/in-netns), with the helpers of journey.py:

  1. a rundll32.exe planted beside tavrune-pc.exe never runs when the program opens the page
     (the first copy at start-up, and a second copy that only opens the page and ends);
  2. a data folder that cannot be made stops the program with one line in Windows' own words
     (a non-ASCII path readable in it), exit status 1, and no wait in a console shared with
     the shell that started it;
  3. a data folder of over 300 characters: start, add a book, sync it, restart, and the book is
     still listed, synced;
  4. the installer, in a prefix of its own whose user is "Zoë": a silent install, its shortcut and
     its uninstall entry, the installed program answering on 8766 (and setup refusing to run
     while it does), a reinstall that keeps the library, a silent uninstall that leaves no
     program file, shortcut or key and keeps the data folder.

Every wait is bounded and fails with a message. Prints one "ok - ..." line per check, and
"not ok - ..." with the reason for the first failed one (the exit status is then 1).

Usage: windows_user.py ZIP SETUP_EXE WHISPER_EXE FFMPEG_EXE PLANTED_EXE (with WINE and
WINESERVER in the environment).
"""
import json
import re
import shutil
import subprocess
import sys
import urllib.parse

import journey
from journey import CONTROL, Failed, check, curl, state, wait_until

# Two words of the fake speech tool: tone bursts at known times in one short part.
BURSTS = [(1.0, 1.5), (3.0, 3.5)]


class WindowsUser(journey.Journey):
    def __init__(self, zip_path, setup, whisper, ffmpeg, planted):
        super().__init__(zip_path, whisper, ffmpeg)
        self.setup, self.planted = setup, planted
        # The shell's handler of http URLs (winebrowser) would hand the page to xdg-open on the
        # Linux side: it is turned off, so opening the page does nothing but ask for it.
        self.env["WINEDLLOVERRIDES"] += ";winebrowser.exe=d"

    def planted_rundll32(self):
        marker = self.app / "planted-ran.txt"
        shutil.copy(self.planted, self.app / "rundll32.exe")
        # The stand-in works: started, it leaves its marker.
        r = subprocess.run([self.wine, str(self.app / "rundll32.exe")], cwd=self.app, env=self.env,
                           capture_output=True, timeout=60)
        check(r.returncode == 0 and marker.exists(), "the planted rundll32.exe leaves a marker when run")
        marker.unlink()
        browsing = dict(self.env)
        browsing.pop("TAVRUNE_PC_NO_BROWSER")
        self.env, saved = browsing, self.env
        try:
            self.start()
            second = subprocess.run([self.wine, str(self.app / "tavrune-pc.exe")], cwd=self.app, env=self.env,
                                    capture_output=True, timeout=60)
            check(second.returncode == 0, "a second copy opens the page and ends", str(second.returncode))
            self.kill()
            # The prefix's server ends once every process in it has: anything the program
            # started has run to its end by then.
            subprocess.run([self.wineserver, "-w"], env=self.env, capture_output=True, timeout=60)
        finally:
            self.env = saved
            self.end_session()
        check(not marker.exists(), "opening the page never ran the planted rundll32.exe")
        (self.app / "rundll32.exe").unlink()

    def fatal_error(self):
        blocker = self.prefix / "drive_c" / "Zoë 東京.txt"
        blocker.write_text("a file where the data folder should be")
        env = dict(self.env, TAVRUNE_PC_DATA=self.windows_path(blocker))
        # Standard input stays open: a program that waited for Enter would hang here.
        program = subprocess.Popen([self.wine, str(self.app / "tavrune-pc.exe")], cwd=self.app, env=env,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = program.communicate(timeout=90)
        except subprocess.TimeoutExpired:
            program.kill()
            raise Failed("the program with an unusable data folder did not end (it waited for Enter?)")
        finally:
            self.end_session()
        text = err.decode("utf-8", errors="replace")
        check(program.returncode == 1, "an unusable data folder: exit status 1", str(program.returncode))
        lines = text.splitlines()
        check(len(lines) == 1 and ("mkdir C:\\Zoë 東京.txt: ") in lines[0],
              "one line naming the folder, its letters intact", repr(text))
        check("Not a directory" not in text and "Press Enter" not in text,
              "in Windows' words, without a wait in a shared console", repr(text))

    def long_folder(self):
        self.files.mkdir(exist_ok=True)
        on = "0" + "".join(f"+between(t,{s - 0.05},{e - 0.05})" for s, e in BURSTS)
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=1000:sample_rate=8000:duration=5:samples_per_frame=800",
                        "-af", f"volume=enable='not({on})':volume=0", "-c:a", "flac",
                        str(self.files / "01 Part.flac")], check=True)
        md = self.files / "book.md"
        md.write_text("---\ntitle: Long Way\nauthor: Ada Byron\n---\n# One\n\nSome words.\n")
        subprocess.run(["pandoc", "-o", str(self.files / "Long.epub"), str(md)], check=True)

        data = self.prefix / "drive_c" / "long"
        while len(self.windows_path(data)) <= 300:
            data = data / "a folder name of fifty characters or so, Zoë 東京 x"
        engine = data / "engine"
        (engine / "whisper").mkdir(parents=True)
        shutil.copy(self.whisper, engine / "whisper" / "whisper-cli.exe")
        shutil.copy(self.ffmpeg, engine / "ffmpeg.exe")
        (engine / "ggml-base.en.bin").write_text("model")
        env = {"TAVRUNE_PC_DATA": self.windows_path(data)}

        self.start(**env)
        check(state()["engine"]["ready"] is True, f"a data folder of {len(env['TAVRUNE_PC_DATA'])} characters")
        batch = "long1"
        for name in ["01 Part.flac", "Long.epub"]:
            status, body = curl("-X", "POST", "-H", "Origin: " + CONTROL, "-H",
                                "Content-Type: application/octet-stream", "--data-binary",
                                "@" + str(self.files / name),
                                f"{CONTROL}/api/upload?batch={batch}&name={urllib.parse.quote(name, safe='')}")
            check(status == 204, f"upload of {name} into the long folder", f"{status} {body!r}")
        status, body = curl("-X", "POST", "-H", "Origin: " + CONTROL, "-H", "Content-Type: application/json",
                            "--data-binary", json.dumps({"batch": batch}), CONTROL + "/api/books")
        check(200 <= status < 300, "the book added in the long folder", f"{status} {body!r}")

        def synced():
            b = self.book()
            return b if b and b.get("wordsSha") else None
        try:
            b = wait_until("the book synced in the long folder", synced, 300)
        except Failed as e:
            raise Failed(f"{e}: {self.book()}")
        check("error" not in b, "no error", b.get("error", ""))
        self.kill()
        self.end_session()

        self.start(**env)
        b = self.book()
        check(b is not None and b["title"] == "Long Way" and b.get("wordsSha"),
              "after a restart the synced book is listed", str(state()))
        self.kill()
        self.end_session()

    def reg_query(self, key):
        """(status, {name: value}) of a registry key, read through "reg export", whose UTF-16 file
        keeps the letters that reg query's console output would turn into the OEM code page."""
        out = self.prefix / "drive_c" / "key.reg"
        out.unlink(missing_ok=True)
        r = subprocess.run([self.wine, "reg", "export", key, self.windows_path(out), "/y"],
                           env=self.env, capture_output=True, timeout=60)
        values = {}
        if r.returncode == 0 and out.exists():
            for line in out.read_bytes().decode("utf-16").splitlines():
                m = re.fullmatch(r'"(.*?)"=(?:"(.*)"|dword:([0-9a-f]{8}))', line.strip())
                if m:
                    values[m[1]] = m[2].replace('\\"', '"').replace("\\\\", "\\") if m[2] is not None else int(m[3], 16)
        return r.returncode, values

    def run_setup(self, *args, settle=True):
        r = subprocess.run([self.wine, str(self.setup), *args], env=self.env, capture_output=True, timeout=300)
        if settle:
            # Whatever setup started has ended with the prefix's server.
            subprocess.run([self.wineserver, "-w"], env=self.env, capture_output=True, timeout=120)
        return r.returncode

    def installer(self):
        self.prefix = self.tmp / "prefix-installer"
        self.env = dict(self.env, WINEPREFIX=str(self.prefix), USER="Zoë", LOGNAME="Zoë")
        self.boot()
        home = self.prefix / "drive_c" / "users" / "Zoë"
        check(home.is_dir(), "a Wine prefix whose user is Zoë", str(list((self.prefix / "drive_c" / "users").iterdir())))
        folder = home / "AppData" / "Local" / "Programs" / "Tavrune PC"
        shortcut = home / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Tavrune for PC.lnk"
        data = home / "AppData" / "Local" / "Tavrune PC"
        key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavrune PC"
        program_files = ["README.txt", "THIRD-PARTY-NOTICES.txt", "tavrune-pc.exe", "uninstall.exe"]

        check(self.run_setup("/S") == 0, "a silent install")
        check(sorted(p.name for p in folder.iterdir()) == program_files if folder.is_dir() else False,
              "the program in LocalAppData\\Programs\\Tavrune PC", str(folder))
        check(shortcut.is_file(), "the Start-menu shortcut", str(shortcut))
        status, values = self.reg_query(key)
        windows_folder = self.windows_path(folder)
        want = {"DisplayName": "Tavrune for PC", "Publisher": "Tavrune", "InstallLocation": windows_folder,
                "DisplayIcon": windows_folder + "\\tavrune-pc.exe,0",
                "UninstallString": f'"{windows_folder}\\uninstall.exe"',
                "QuietUninstallString": f'"{windows_folder}\\uninstall.exe" /S',
                "NoModify": 1, "NoRepair": 1}
        check(status == 0 and all(values.get(k) == v for k, v in want.items())
              and values.get("DisplayVersion", "").count(".") == 2 and values.get("EstimatedSize", 0) > 0,
              "the uninstall entry in the registry", str(values))

        self.app = folder
        self.start()
        check(state() is not None and data.is_dir(), "the installed program answers on 8766")
        check(self.run_setup("/S", settle=False) == 2 and (folder / "tavrune-pc.exe").is_file(),
              "setup refuses to run while the program does (its mutex)")
        self.kill()
        self.end_session()

        kept = data / "library" / "kept-pair" / "meta.json"
        kept.parent.mkdir(parents=True)
        kept.write_text("{}")
        check(self.run_setup("/S") == 0 and (folder / "tavrune-pc.exe").is_file() and kept.is_file(),
              "a reinstall replaces the program and keeps the library")

        r = subprocess.run([self.wine, str(folder / "uninstall.exe"), "/S"], env=self.env, capture_output=True,
                           timeout=300)
        subprocess.run([self.wineserver, "-w"], env=self.env, capture_output=True, timeout=120)
        check(r.returncode == 0, "a silent uninstall")
        left = sorted(p.name for p in folder.iterdir()) if folder.exists() else []
        check(left == [], "no program file left", str(left))
        check(not shortcut.exists(), "no shortcut left")
        check(self.reg_query(key)[0] != 0, "no uninstall key left", str(self.reg_query(key)[1]))
        check(kept.is_file(), "the data folder kept")
        self.end_session()

    def run(self):
        try:
            self.boot()
            self.planted_rundll32()
            self.fatal_error()
            self.long_folder()
            self.installer()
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
    sys.exit(WindowsUser(*sys.argv[1:6]).run())
