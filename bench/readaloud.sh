#!/bin/bash
# The read-aloud EPUB of a 10-hour book (a 1 GiB audio file, 150,000 words) against copying
# the same audio with cp, in alternated rounds on the same disk, and the writer's peak memory.
# The goal: at most 1.5x the copy's time, peak memory under 100 MB whatever the audio's size.
# Run: bench/readaloud.sh [BUILD] (after building the default preset); ROUNDS=5, AUDIO_MIB=1024.
set -euo pipefail
. "$(dirname "$0")/common.sh" readaloud "$@"
need pandoc cp
main="$build/bench/readaloud_main"
rounds=${ROUNDS:-5}
mib=${AUDIO_MIB:-1024}
machine
"$main" book "$work" 150000
pandoc "$work/book.md" --to epub3 -o "$work/book.epub"
head -c "$((mib * 1024 * 1024))" /dev/urandom >"$work/audio.mp3"
echo "book: $(du -k "$work/book.epub" | cut -f1) KiB EPUB, $mib MiB audio, $rounds rounds"
: >"$work/cp" >"$work/ours" >"$work/ratio" >"$work/peak"
for ((i = 1; i <= rounds; i++)); do
  sync
  start=$(date +%s.%N)
  cp "$work/audio.mp3" "$work/copy.mp3"
  sync "$work/copy.mp3"  # the writer flushes its file to the disk too
  copy=$(echo "$(date +%s.%N) - $start" | bc)
  rm -f "$work/copy.mp3"
  sync
  start=$(date +%s.%N)
  out=$("$main" write "$work/book.epub" "$work/audio.mp3" "$work/readaloud.epub")
  ours=$(echo "$(date +%s.%N) - $start" | bc)
  rm -f "$work/readaloud.epub"
  echo "$copy" >>"$work/cp"
  echo "$ours" >>"$work/ours"
  echo "$ours / $copy" | bc -l >>"$work/ratio"
  echo "$out" | awk '{print $4 / 1024}' >>"$work/peak"
done
echo "cp of the audio (s):            $(spread <"$work/cp")"
echo "read-aloud EPUB (s):            $(spread <"$work/ours")"
echo "ratio to cp (goal <= 1.5):      $(spread <"$work/ratio")"
echo "peak memory MiB (goal < 100):   $(spread %.1f <"$work/peak")"
