#!/usr/bin/env bash
# Add of a 1 GiB pair (a pandoc EPUB and a WAV of just under 1 GiB) through the running program,
# as the control page does it: "POST /api/upload" of the ebook and of the audio, then
# "POST /api/books" {"batch": ID}, timed until the state document shows the batch "added" (the
# pair hashed, its length measured by FFmpeg, filed and its record saved). Against
# `openssl dgst -sha256` of the same two files from the same warm page cache, and beside the
# library's add alone (build/default/bench/add_bench, no HTTP, no FFmpeg). The three alternate,
# ROUNDS rounds (5 by default); after each Add the book is removed again (which stops the sync
# that the Add queued) and the next round waits until the program is idle. Prints each round,
# then min / median / max of each figure and of the ratios to openssl in each round, with the
# machine's load. Runs inside a private network namespace (loopback only).
# Usage: bench/add_bench.sh [BUILD_DIR]   (default build/default; PROGRAM=path for another build)
set -euo pipefail
. "$(dirname "$0")/common.sh" add-bench "$@"
need curl jq pandoc openssl ffmpeg
rounds=${ROUNDS:-5}
program=${PROGRAM:-$build/src/tavrune-pc}
for p in "$program" "$build/bench/add_bench" "$build/tests/fakes/whisper-cli"; do
  [ -x "$p" ] || { echo "build $p first" >&2; exit 1; }
done
machine

printf '# Chapter One\n\nCall me Ishmael.\n' >"$work/text.md"
pandoc "$work/text.md" --to epub3 -o "$work/book.epub" --metadata title=Bench --metadata author=Writer
book=$(stat -c %s "$work/book.epub")
# A WAV header for 44.1 kHz stereo 16-bit, then random samples up to 1 GiB with the ebook.
ffmpeg -v error -f lavfi -i anullsrc=r=44100:cl=stereo -t 0.01 -f wav -bitexact "$work/head.wav"
head -c 44 "$work/head.wav" >"$work/audio.wav"
head -c $((1024 * 1024 * 1024 - book - 44)) /dev/urandom >>"$work/audio.wav"
audio_bytes=$(( $(stat -c %s "$work/audio.wav") - 44 ))
python3 - "$work/audio.wav" "$audio_bytes" <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    n = int(sys.argv[2])
    f.seek(4); f.write(struct.pack("<I", n + 36))
    f.seek(40); f.write(struct.pack("<I", n))
PY
# The library's add reads book.epub and audio.m4b from one folder.
mkdir -p "$work/pair"
ln "$work/book.epub" "$work/pair/book.epub"
ln "$work/audio.wav" "$work/pair/audio.m4b"
cat "$work/book.epub" "$work/audio.wav" >/dev/null  # warm the cache for every side
echo "model" >"$work/model.bin"

control=http://127.0.0.1:8766
TAVRUNE_PC_DATA=$work/data TAVRUNE_PC_NO_BROWSER=1 TAVRUNE_WHISPER=$build/tests/fakes/whisper-cli \
  TAVRUNE_FFMPEG=$(command -v ffmpeg) TAVRUNE_MODEL=$work/model.bin "$program" >"$work/out" 2>&1 &
pid=$!
pids+=($pid)
until grep -q 'Close it to quit.' "$work/out" 2>/dev/null; do sleep 0.1; done
state() { curl -s "$control/api/state"; }
until [ "$(state | jq -r .engine.ready)" = true ]; do sleep 0.1; done

post() { curl -s -o /dev/null -w '%{http_code}' -X POST -H "Origin: $control" "$@"; }
now() { date +%s%N; }
# Milliseconds of an Add through the program: "UPLOAD_MS ADD_MS" (the add from its POST until
# filed). Then removes the book and waits until nothing is left on the board.
program_add() {
  local batch=$1 t0 t1 t2 code pair
  t0=$(now)
  code=$(post -H 'Content-Type: application/octet-stream' --data-binary @"$work/book.epub" \
    "$control/api/upload?batch=$batch&name=book.epub")
  [ "$code" = 204 ] || { echo "ebook upload answered $code" >&2; exit 1; }
  # -T streams the file (--data-binary would read all of it first).
  code=$(post -H 'Content-Type: application/octet-stream' -T "$work/audio.wav" \
    "$control/api/upload?batch=$batch&name=audio.wav")
  [ "$code" = 204 ] || { echo "audio upload answered $code" >&2; exit 1; }
  t1=$(now)
  code=$(post -H 'Content-Type: application/json' --data "{\"batch\":\"$batch\"}" "$control/api/books")
  [ "$code" = 200 ] || { echo "add answered $code" >&2; exit 1; }
  until [ "$(state | jq -r --arg b "$batch" '.outcomes[$b] // empty')" = added ]; do
    if state | jq -e '.preparing[] | select(.state == "failed")' >/dev/null; then
      echo "the add failed: $(state | jq -c .preparing)" >&2
      exit 1
    fi
    sleep 0.005
  done
  t2=$(now)
  echo "$(( (t1 - t0) / 1000000 )) $(( (t2 - t1) / 1000000 ))"
  pair=$(state | jq -r '.books[0].pairId')
  code=$(curl -s -o /dev/null -w '%{http_code}' -X DELETE -H "Origin: $control" "$control/api/books/$pair")
  [ "$code" = 204 ] || [ "$code" = 200 ] || { echo "remove answered $code" >&2; exit 1; }
  until state | jq -e '(.books | length) == 0 and (.preparing | length) == 0' >/dev/null; do sleep 0.05; done
}

: >"$work/rounds"
for i in $(seq "$rounds"); do
  t0=$(now)
  openssl dgst -sha256 "$work/book.epub" "$work/audio.wav" >/dev/null
  ssl=$(( ($(now) - t0) / 1000000 ))
  read -r up add < <(program_add "b$i")
  lib=$(TAVRUNE_BENCH_PAIR=$work/pair TAVRUNE_BENCH_ITERATIONS=1 "$build/bench/add_bench" --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_/ {printf "%.0f", $3}')
  echo "round: openssl $ssl ms; program: upload $up ms, add $add ms; library add $lib ms"
  echo "$ssl $up $add $lib" >>"$work/rounds"
done
col() { awk -v c="$1" '{print $c}' "$work/rounds"; }
echo "1 GiB pair, $rounds alternated rounds, min / median / max:"
echo "  openssl dgst -sha256 of the pair       $(col 1 | spread %.0f) ms"
echo "  program: upload of both files          $(col 2 | spread %.0f) ms"
echo "  program: add, from its POST to filed   $(col 3 | spread %.0f) ms"
echo "  program: upload and add               $(awk '{print $2 + $3}' "$work/rounds" | spread %.0f) ms"
echo "  library add alone                      $(col 4 | spread %.0f) ms"
echo "  program add / openssl                  $(awk '{print $3 / $1}' "$work/rounds" | spread)"
echo "  program upload and add / openssl       $(awk '{print ($2 + $3) / $1}' "$work/rounds" | spread)"
echo "  library add / openssl                  $(awk '{print $4 / $1}' "$work/rounds" | spread)"
machine
