#!/usr/bin/env bash
# Peak memory and time of one match rate at growing sizes, up to past the word limit
# (2,000,000 words a side), each rate in a process of its own, against Python's json module
# (C-accelerated) loading the same words.json in a process of its own: the reference reads one
# of the two inputs and aligns nothing, so a ratio near or under 1 means the rate costs no more
# than a general JSON reader would to read its word list. The two alternate, ROUNDS rounds per
# size (3 by default); prints min / median / max of each one's time and peak resident memory
# (VmHWM, ru_maxrss for Python) and of their ratios in each round, with the machine's load.
# Usage: bench/match_peak.sh [BUILD_DIR]   (default build/default)
set -euo pipefail
. "$(dirname "$0")/common.sh" match-peak-bench "$@"
need python3
peak=$build/bench/match_peak
[ -x "$peak" ] || { echo "build $peak first" >&2; exit 1; }
rounds=${ROUNDS:-3}
machine

# "MS KB" of Python loading $1.
reference() {
  /usr/bin/python3 - "$1" <<'PY'
import json, resource, sys, time
start = time.perf_counter()
with open(sys.argv[1], "rb") as f:
    words = json.load(f)
took = time.perf_counter() - start
print("%.0f %d" % (took * 1000, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss))
PY
}
# "MS KB" of one rate of $1.
rate() { "$peak" rate "$1" | awk '{print $4, $7}'; }

echo "no files (the program alone): $("$peak" rate "$work/none")"
echo "Python alone: $(/usr/bin/python3 -c 'import json, resource; print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)') kB"
for sizes in "150000 150000" "300000 300000" "2000000 2000000" "2000000 4000000"; do
  set -- $sizes
  dir=$work/$1-$2
  "$peak" make "$dir" "$1" "$2"
  cat "$dir/book.epub" "$dir/words.json" >/dev/null  # warm the cache for both
  : >"$work/rounds"
  for _ in $(seq "$rounds"); do echo "$(rate "$dir") $(reference "$dir/words.json")" >>"$work/rounds"; done
  echo "book $1 words, heard $2 words, words.json $(du -m "$dir/words.json" | cut -f1) MB, $rounds alternated rounds, min / median / max:"
  echo "  rate            $(awk '{print $1}' "$work/rounds" | spread %.0f) ms, peak $(awk '{print $2 / 1024}' "$work/rounds" | spread %.1f) MB"
  echo "  Python json     $(awk '{print $3}' "$work/rounds" | spread %.0f) ms, peak $(awk '{print $4 / 1024}' "$work/rounds" | spread %.1f) MB"
  echo "  rate / Python   time $(awk '{print $1 / $3}' "$work/rounds" | spread), peak $(awk '{print $2 / $4}' "$work/rounds" | spread)"
  rm -rf "$dir"
done
machine
