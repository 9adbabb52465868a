#!/usr/bin/env bash
# Transcribe of a generated 3-hour audiobook (MP3, 22.05 kHz mono, a 0.5 s tone every minute)
# with the fake speech tool answering at once, against the bare FFmpeg cut commands of the same
# nine chunks run one after the other: what the program adds to FFmpeg's own work (tool
# start-up, reading the chunk, transcript and per-chunk files). The two alternate, ROUNDS rounds
# (3 by default); prints each round, then min / median / max of both and of their ratio in each
# round, with the machine's load.
# Usage: bench/transcribe.sh [BUILD_DIR]   (default build/default)
set -euo pipefail
. "$(dirname "$0")/common.sh" transcribe-bench "$@"
need ffmpeg
ffmpeg=$(command -v ffmpeg)
length=10800
rounds=${ROUNDS:-3}
for p in "$build/bench/transcribe_bench" "$build/tests/fakes/whisper-cli"; do
  [ -x "$p" ] || { echo "build $p first" >&2; exit 1; }
done
machine

"$ffmpeg" -hide_banner -loglevel error -y -f lavfi \
  -i "sine=frequency=1000:sample_rate=22050:duration=$length:samples_per_frame=2205" \
  -af "volume=enable='gte(mod(t,60),0.5)':volume=0" -c:a libmp3lame -b:a 48k "$work/book.mp3"

now() { date +%s.%N; }
bare() {
  local start
  start=$(now)
  for i in $(seq 0 8); do
    "$ffmpeg" -hide_banner -y -nostdin -loglevel error -ss $((i * 1200)) -t 1200 -i "$work/book.mp3" \
      -vn -ar 16000 -ac 1 -c:a pcm_s16le "$work/chunk.wav"
  done
  awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }'
}
whole() {
  rm -rf "$work/run"
  TV_BENCH_AUDIO="$work/book.mp3" TV_BENCH_LENGTH=$length TV_BENCH_WORK="$work/run" \
    TV_BENCH_WHISPER="$build/tests/fakes/whisper-cli" TV_BENCH_FFMPEG="$ffmpeg" \
    "$build/bench/transcribe_bench" --benchmark_format=csv 2>/dev/null | grep '^"BM_' | cut -d, -f3
}

: >"$work/rounds"
for _ in $(seq "$rounds"); do
  b=$(bare)
  w=$(whole)
  words=$(grep -o '"text"' "$work/run/words.json" | wc -l)
  printf 'round: bare ffmpeg cuts %.2f s, transcribe %.2f s (%d words)\n' "$b" "$w" "$words"
  echo "$b $w" >>"$work/rounds"
done
echo "$rounds alternated rounds, min / median / max:"
echo "  bare ffmpeg cuts      $(awk '{print $1}' "$work/rounds" | spread) s"
echo "  transcribe            $(awk '{print $2}' "$work/rounds" | spread) s"
echo "  transcribe / cuts     $(awk '{print $2 / $1}' "$work/rounds" | spread %.3f)"
machine
