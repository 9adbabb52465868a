#!/usr/bin/env bash
# The real speech tool (scripts/build-whisper) with the generated model (make-whisper-model):
#  1. our part around the tool: the whole transcribe of a generated 25-minute book (two chunks)
#     with each run of the tool and of FFmpeg's cut timed by a wrapper in the same run; prints
#     the tool's time, the cuts' time and the rest (ours: starting the tools, reading the
#     transcripts, writing the word lists), each as a share of the tool's time;
#  2. threads: the tool on a 2-minute chunk with -t 1, 2, 4, 8 and logical processors - 1, the
#     best of two runs each.
# Usage: bench/whisper.sh [build folder, default build/default]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/default}
ffmpeg=$(command -v ffmpeg)
whisper=$("$top/scripts/build-whisper" linux | tail -1)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
length=1500

"$build/tests/fakes/make-whisper-model" "$tmp/model.bin" 7
"$ffmpeg" -hide_banner -loglevel error -y -f lavfi \
  -i "sine=frequency=1000:sample_rate=22050:duration=$length:samples_per_frame=2205" \
  -af "volume=enable='gte(mod(t,60),0.5)':volume=0" -c:a libmp3lame -b:a 48k "$tmp/book.mp3"

# A wrapper that runs a tool and adds the seconds it took to a file.
timed() {
  printf '#!/bin/sh\ns=$(date +%%s.%%N)\n"%s" "$@"\nr=$?\necho "$s $(date +%%s.%%N)" >> "%s"\nexit $r\n' \
    "$1" "$2" >"$3"
  chmod +x "$3"
}
timed "$whisper" "$tmp/tool.times" "$tmp/whisper-cli"
timed "$ffmpeg" "$tmp/cut.times" "$tmp/ffmpeg"
total() { awk '{ s += $2 - $1 } END { print s + 0 }' "$1"; }

out=$(TV_BENCH_AUDIO="$tmp/book.mp3" TV_BENCH_LENGTH=$length TV_BENCH_WORK="$tmp/run" \
  TV_BENCH_WHISPER="$tmp/whisper-cli" TV_BENCH_FFMPEG="$tmp/ffmpeg" TV_BENCH_MODEL="$tmp/model.bin" \
  "$build/bench/transcribe_bench" --benchmark_format=csv 2>/dev/null | grep '^"BM_')
whole=$(echo "$out" | cut -d, -f3)
awk -v whole="$whole" -v tool="$(total "$tmp/tool.times")" -v cuts="$(total "$tmp/cut.times")" 'BEGIN {
  ours = whole - tool - cuts
  printf "transcribe, 25 min in 2 chunks: %.2f s\n", whole
  printf "the tool'"'"'s runs:                %.2f s\n", tool
  printf "FFmpeg'"'"'s cuts:                  %.2f s (%.1f%% of the tool'"'"'s time)\n", cuts, 100 * cuts / tool
  printf "the rest (ours):                %.2f s (%.1f%% of the tool'"'"'s time)\n", ours, 100 * ours / tool }'

"$ffmpeg" -hide_banner -loglevel error -y -t 120 -i "$tmp/book.mp3" -ar 16000 -ac 1 -c:a pcm_s16le \
  "$tmp/clip.wav"
logical=$(nproc)
for t in 1 2 4 8 $((logical > 1 ? logical - 1 : 1)); do
  best=
  for _ in 1 2; do
    start=$(date +%s.%N)
    (cd "$tmp" && "$whisper" -m model.bin -f clip.wav -l en -t "$t" -ml 1 -sow -oj -of clip -pp >/dev/null 2>&1)
    took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
    best=$(awk -v a="${best:-$took}" -v b="$took" 'BEGIN { print (b < a ? b : a) }')
  done
  printf -- "-t %-2d  2 min of audio: %.2f s\n" "$t" "$best"
done
