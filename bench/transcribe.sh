#!/usr/bin/env bash
# Transcribe of a generated 3-hour audiobook (MP3, 22.05 kHz mono, a 0.5 s tone every minute)
# with the fake speech tool answering at once, against the bare FFmpeg cut commands of the same
# nine chunks run one after the other. Prints both times and their ratio: what the program adds
# to FFmpeg's own work (tool start-up, reading the chunk, transcript and per-chunk files).
# Usage: bench/transcribe.sh [build folder, default build/default]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/default}
ffmpeg=$(command -v ffmpeg)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
length=10800

"$ffmpeg" -hide_banner -loglevel error -y -f lavfi \
  -i "sine=frequency=1000:sample_rate=22050:duration=$length:samples_per_frame=2205" \
  -af "volume=enable='gte(mod(t,60),0.5)':volume=0" -c:a libmp3lame -b:a 48k "$tmp/book.mp3"

now() { date +%s.%N; }
start=$(now)
for i in $(seq 0 8); do
  "$ffmpeg" -hide_banner -y -nostdin -loglevel error -ss $((i * 1200)) -t 1200 -i "$tmp/book.mp3" \
    -vn -ar 16000 -ac 1 -c:a pcm_s16le "$tmp/chunk.wav"
done
bare=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')

out=$(TV_BENCH_AUDIO="$tmp/book.mp3" TV_BENCH_LENGTH=$length TV_BENCH_WORK="$tmp/run" \
  TV_BENCH_WHISPER="$build/tests/fakes/whisper-cli" TV_BENCH_FFMPEG="$ffmpeg" \
  "$build/bench/transcribe_bench" --benchmark_format=csv 2>/dev/null | grep '^"BM_')
whole=$(echo "$out" | cut -d, -f3)
words=$(grep -o '"text"' "$tmp/run/words.json" | wc -l)
awk -v bare="$bare" -v whole="$whole" -v words="$words" 'BEGIN {
  printf "bare ffmpeg cuts: %.2f s\nTranscribe:       %.2f s (%d words)\nratio:            %.3f\n",
    bare, whole, words, whole / bare }'
