#!/usr/bin/env bash
# Upload figures of the control API, inside a private network namespace (loopback only): a 1 GiB
# file sent by curl to "POST /api/upload" of the built program, against `cat` writing the same
# bytes to the same disk, median of RUNS runs each, and the program's peak resident memory
# (VmHWM) over all the uploads.
# Usage: bench/upload.sh [BUILD_DIR]   (default build/default; RUNS=5 by default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
if [ "${TAVRUNE_IN_NETNS:-}" != 1 ]; then
  exec "$root/scripts/in-netns" "$0" "$@"
fi
build=${1:-$root/build/default}
runs=${RUNS:-5}
program=$build/src/tavrune-pc
[ -x "$program" ] || { echo "build $program first" >&2; exit 1; }

work=$(mktemp -d /tmp/upload-bench-XXXXXX)
pid=
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

head -c 1G /dev/urandom >"$work/big.bin"
size=$(stat -c %s "$work/big.bin")
want=$(sha256sum "$work/big.bin" | cut -d' ' -f1)

TAVRUNE_PC_DATA=$work/data TAVRUNE_PC_NO_BROWSER=1 "$program" >"$work/out" 2>&1 &
pid=$!
until grep -q 'Close it to quit.' "$work/out" 2>/dev/null; do sleep 0.1; done
echo "program at start: VmHWM $(awk '/VmHWM/ {print $2}' /proc/$pid/status) kB"

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
now() { date +%s.%N; }

up=() copy=()
for i in $(seq "$runs"); do
  # curl -T streams the file (--data-binary @file would read it whole first); -X POST as the page.
  t0=$(now)
  code=$(curl -s -o /dev/null -w '%{http_code}' -X POST -T "$work/big.bin" \
    -H 'Content-Type: application/octet-stream' "http://127.0.0.1:8766/api/upload?batch=b$i&name=big.bin")
  t1=$(now)
  [ "$code" = 204 ] || { echo "upload answered $code" >&2; exit 1; }
  stored=$work/data/incoming/b$i/big.bin
  [ "$(stat -c %s "$stored")" = "$size" ] || { echo "stored size differs" >&2; exit 1; }
  if [ "$i" = 1 ]; then
    [ "$(sha256sum "$stored" | cut -d' ' -f1)" = "$want" ] || { echo "stored bytes differ" >&2; exit 1; }
  fi
  rm -rf "$work/data/incoming/b$i"
  up+=("$(awk -v a="$t0" -v b="$t1" -v s="$size" 'BEGIN {print s / (b - a) / 1e6}')")

  t0=$(now)
  cat "$work/big.bin" >"$work/data/cat.bin"
  t1=$(now)
  rm -f "$work/data/cat.bin"
  copy+=("$(awk -v a="$t0" -v b="$t1" -v s="$size" 'BEGIN {print s / (b - a) / 1e6}')")
done
up_med=$(printf '%s\n' "${up[@]}" | median)
cat_med=$(printf '%s\n' "${copy[@]}" | median)
echo "1 GiB, median of $runs (MB/s):"
awk -v u="$up_med" -v c="$cat_med" 'BEGIN {printf "  upload %.0f  cat %.0f  ratio %.2f\n", u, c, u/c}'
echo "program after the uploads: VmHWM $(awk '/VmHWM/ {print $2}' /proc/$pid/status) kB"
