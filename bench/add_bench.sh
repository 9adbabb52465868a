#!/usr/bin/env bash
# Add of a 1 GiB pair (a pandoc EPUB plus 1 GiB of audio bytes) against `openssl dgst -sha256`
# of the same two files, in the same run and from the same warm page cache, so the figures show
# what Add costs beyond the two digests. The two alternate, ROUNDS rounds (5 by default); prints
# min / median / max of each and of their ratio in each round. Run: bench/add_bench.sh (after
# building the default preset); BUILD=folder picks another build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build/default}
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrune-add-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

printf '# Chapter One\n\nCall me Ishmael.\n' >"$work/text.md"
pandoc "$work/text.md" --to epub3 -o "$work/book.epub" --metadata title=Bench --metadata author=Writer
book=$(stat -c %s "$work/book.epub")
head -c $((1024 * 1024 * 1024 - book)) /dev/urandom >"$work/audio.m4b"
cat "$work/book.epub" "$work/audio.m4b" >/dev/null  # warm the cache for both sides

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$work/rounds"
for _ in $(seq "${ROUNDS:-5}"); do
  start=$(date +%s%N)
  openssl dgst -sha256 "$work/book.epub" "$work/audio.m4b" >/dev/null
  ssl=$(( ($(date +%s%N) - start) / 1000000 ))
  add=$(TAVRUNE_BENCH_PAIR=$work TAVRUNE_BENCH_ITERATIONS=1 "$build/bench/add_bench" --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_/ {printf "%.0f", $3}')
  echo "round: openssl ${ssl} ms, add ${add} ms"
  echo "$ssl $add" >>"$work/rounds"
done
spread() {
  sort -g | awk -v f="$1" '{a[NR] = $1} END {
    m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
    printf f " / " f " / " f, a[1], m, a[NR]}'
}
echo "${ROUNDS:-5} alternated rounds, min / median / max:"
echo "  openssl dgst -sha256 of the pair  $(awk '{print $1}' "$work/rounds" | spread %.0f) ms"
echo "  add of the pair                   $(awk '{print $2}' "$work/rounds" | spread %.0f) ms"
echo "  add / openssl                     $(awk '{print $2 / $1}' "$work/rounds" | spread %.2f)"
