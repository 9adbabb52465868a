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
# Past 4 GiB the audio needs ZIP64: a sparse 4400 MiB audio, its entry read back by Python's
# zipfile (its size and its last bytes), and the peak memory again.
rm -f "$work/audio.mp3"
truncate -s 4400M "$work/big.mp3"
out=$("$main" write "$work/book.epub" "$work/big.mp3" "$work/big.epub")
rm -f "$work/big.mp3"
/usr/bin/python3 - "$work/big.epub" <<'PY'
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
first = z.infolist()[0]
assert first.filename == "mimetype" and first.compress_type == zipfile.ZIP_STORED
audio = z.getinfo("EPUB/readaloud/audio.mp3")
assert audio.file_size == 4400 * 1024 * 1024 and audio.compress_type == zipfile.ZIP_STORED
with z.open(audio) as f:
    f.seek(audio.file_size - 16)
    assert f.read() == bytes(16)
print("ZIP64: a 4400 MiB audio entry reads back whole")
PY
echo "peak memory with it (MiB):       $(echo "$out" | awk '{printf "%.1f", $4 / 1024}')"
