#!/bin/sh
# Peak memory and time of one match rate at growing sizes, up to past the word limit
# (2,000,000 words a side). Run: bench/match_peak.sh (after building the default preset).
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
peak="$top/build/default/bench/match_peak"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$peak" rate "$dir/none" | sed 's/^/no files (the program alone): /'
for sizes in "150000 150000" "300000 300000" "2000000 2000000" "2000000 4000000"; do
  set -- $sizes
  "$peak" make "$dir/$1-$2" "$1" "$2"
  echo "book $1 words, heard $2 words, words.json $(du -m "$dir/$1-$2/words.json" | cut -f1) MB: $("$peak" rate "$dir/$1-$2")"
  rm -rf "$dir/$1-$2"
done
