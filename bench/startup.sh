#!/usr/bin/env bash
# Start-up with a large library: the time from starting the program to its banner on standard
# output, with BOOKS book records (10,000 by default) in its data folder, median of RUNS runs
# (5 by default), and OpenLibrary of the same folder alone, in the same run. Each program given
# (default: build/default/src/tavrune-pc) is measured in turn, so an older build can stand
# beside the current one. Runs inside a private network namespace (loopback only).
# Usage: bench/startup.sh [BUILD_DIR [PROGRAM...]]
set -euo pipefail
. "$(dirname "$0")/common.sh" startup-bench "$@"
shift $(($# > 0 ? 1 : 0))
books=${BOOKS:-10000}
runs=${RUNS:-5}
helper=$build/bench/library_main
[ -x "$helper" ] || { echo "build $helper first" >&2; exit 1; }
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$build/src/tavrune-pc")

"$helper" fill "$work/data/library" "$books"
read -r opened open_ms < <("$helper" open "$work/data/library" "$runs")
echo "OpenLibrary of $opened books alone, median of $runs: $open_ms ms"

# Seconds from the start of the process to the banner's first line, then stops the program.
banner() {
  TAVRUNE_PC_DATA=$work/data TAVRUNE_PC_NO_BROWSER=1 /usr/bin/python3 - "$1" <<'PY'
import subprocess, sys, time
start = time.perf_counter()
p = subprocess.Popen([sys.argv[1]], stdout=subprocess.PIPE)
line = p.stdout.readline()
took = time.perf_counter() - start
p.kill()
p.wait()
if not line.startswith(b"Tavrune for PC is running"):
    sys.exit("no banner: %r" % line)
print("%.4f" % took)
PY
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

banner "${programs[0]}" >/dev/null  # warm the cache
for program in "${programs[@]}"; do
  times=()
  for _ in $(seq "$runs"); do times+=("$(banner "$program")"); done
  med=$(printf '%s\n' "${times[@]}" | median)
  echo "$program: banner after $(awk -v s="$med" 'BEGIN {printf "%.0f", s * 1000}') ms (median of $runs; runs: ${times[*]})"
done
