#!/usr/bin/env bash
# Add of a 1 GiB pair (a pandoc EPUB plus 1 GiB of audio bytes) against `openssl dgst -sha256`
# of the same two files, in the same run and from the same warm page cache, so the figures show
# what Add costs beyond the two digests. Run: bench/add_bench.sh (after building the default
# preset); BUILD=folder picks another build.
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

best=""
for _ in 1 2 3 4 5; do
  start=$(date +%s%N)
  openssl dgst -sha256 "$work/book.epub" "$work/audio.m4b" >/dev/null
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
done
echo "openssl dgst -sha256 of the pair: best of 5 ${best} ms"

TAVRUNE_BENCH_PAIR=$work "$build/bench/add_bench" --benchmark_repetitions=1
