#!/usr/bin/env bash
# Start-up with a large library: the time from starting the program to its banner on standard
# output, with BOOKS book records (10,000 by default) in its data folder, against `cat` of the
# same records (`find` listing the pair folders, `cat` reading every meta.json: the bytes the
# program has to read before it can answer), in ROUNDS alternated rounds (7 by default) after
# one warm-up of each. Prints every round, then min / median / max of both times and of their
# ratio in each round, with the machine's load; and OpenLibrary of the same folder alone (median
# of ROUNDS), the part of the start-up that grows with the library.
# Runs inside a private network namespace (loopback only).
# Usage: bench/startup.sh [BUILD_DIR]   (PROGRAM=path starts another build of the program)
set -euo pipefail
. "$(dirname "$0")/common.sh" startup-bench "$@"
need python3
books=${BOOKS:-10000}
rounds=${ROUNDS:-7}
helper=$build/bench/library_main
program=${PROGRAM:-$build/src/tavrune-pc}
for p in "$helper" "$program"; do [ -x "$p" ] || { echo "build $p first" >&2; exit 1; }; done
machine

"$helper" fill "$work/data/library" "$books"
read -r opened open_ms < <("$helper" open "$work/data/library" "$rounds")
echo "OpenLibrary of $opened books alone, median of $rounds: $open_ms ms"

# Alternates the two, one of each a round; prints "CAT_SECONDS BANNER_SECONDS" for each round.
TAVRUNE_PC_DATA=$work/data TAVRUNE_PC_NO_BROWSER=1 /usr/bin/python3 - "$program" "$work/data/library" "$rounds" <<'PY' >"$work/rounds"
import subprocess, sys, time
program, library, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])

def banner():
    start = time.perf_counter()
    p = subprocess.Popen([program], stdout=subprocess.PIPE)
    line = p.stdout.readline()
    took = time.perf_counter() - start
    p.kill()
    p.wait()
    if not line.startswith(b"Tavrune for PC is running"):
        sys.exit("no banner: %r" % line)
    return took

def cat():
    start = time.perf_counter()
    subprocess.run(["find", library, "-name", "meta.json", "-exec", "cat", "{}", "+"],
                   stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start

cat(), banner()  # warm the cache and the program's pages
for _ in range(rounds):
    print("%.4f %.4f" % (cat(), banner()), flush=True)
PY
awk '{printf "round: cat %.0f ms, banner %.0f ms\n", $1 * 1000, $2 * 1000}' "$work/rounds"
echo "$books books, $rounds alternated rounds, min / median / max:"
echo "  cat of the records      $(awk '{print $1 * 1000}' "$work/rounds" | spread %.0f) ms"
echo "  start to banner         $(awk '{print $2 * 1000}' "$work/rounds" | spread %.0f) ms"
echo "  banner / cat            $(awk '{print $2 / $1}' "$work/rounds" | spread)"
machine
