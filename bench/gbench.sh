#!/usr/bin/env bash
# The Google Benchmark programs, each run with REPS repetitions (5 by default) in random
# interleaving (every repetition of every benchmark of a program in a shuffled order, so the
# machine's load falls on all of them alike). Prints min / median / max of each benchmark's real
# time per iteration, and for each benchmark that has a reference in the same program the
# min / median / max of their ratio, the i-th repetition of one against the i-th of the other,
# with the machine's load. Runs inside a private network namespace (loopback only), which the
# download benchmarks need. transcribe_bench and add_bench have scripts of their own
# (transcribe.sh, add_bench.sh), which alternate them with their references.
# Usage: bench/gbench.sh [BUILD_DIR [PROGRAM...]]   (default: every program below)
set -euo pipefail
. "$(dirname "$0")/common.sh" gbench "$@"
shift $(($# > 0 ? 1 : 0))
reps=${REPS:-5}
# Each program with the pairs "BENCHMARK REFERENCE" whose ratio it prints.
declare -A pairs=(
  [library_bench]="BM_OpenLibrary10k BM_ReadRecordsReference10k
BM_WriteWordList100k BM_DumpWordListReference100k"
  [words_bench]="BM_ParseWhisper BM_JsonParseReference"
  [state_build_bench]="BM_BuildAfterABoardChange BM_FirstBuild"
  [match_bench]="BM_BookMatchRate/37500 BM_ParseWhisper/37500
BM_BookMatchRate/75000 BM_ParseWhisper/75000
BM_BookMatchRate/150000 BM_ParseWhisper/150000
BM_BookMatchRate/300000 BM_ParseWhisper/300000"
  [overlay_bench]="BM_OverlayDocuments/37500 BM_BookMatchRate/37500
BM_OverlayDocuments/75000 BM_BookMatchRate/75000
BM_OverlayDocuments/150000 BM_BookMatchRate/150000
BM_OverlayDocuments/300000 BM_BookMatchRate/300000"
  [http_download_bench]="BM_ContentServer/iterations:20/real_time BM_Nginx/iterations:20/real_time
BM_ContentServer/iterations:20/real_time BM_TcpCopyCeiling/iterations:20/real_time"
  [engine_fetch_bench]="BM_Fetch/iterations:5/real_time BM_CurlProgram/iterations:5/real_time
BM_Fetch/iterations:5/real_time BM_CurlThenOpensslSha256/iterations:5/real_time"
)
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(library_bench words_bench state_build_bench match_bench overlay_bench http_download_bench engine_fetch_bench)
machine
for name in "${programs[@]}"; do
  exe=$build/bench/$name
  [ -x "$exe" ] || { echo "build $exe first" >&2; exit 1; }
  # CSV rows: name, iterations, real_time, cpu_time, time_unit, ...; the aggregates are dropped.
  "$exe" --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
    --benchmark_format=csv 2>/dev/null | awk -F, '/^"BM_/ {
      n = $1; gsub(/"/, "", n)
      if (n ~ /_(mean|median|stddev|cv)$/) next
      print n, $3, $5 }' >"$work/$name.rows"
  echo "$name, $reps repetitions interleaved at random, min / median / max of the real time:"
  awk '{print $1}' "$work/$name.rows" | sort -u -t/ -k1,1 -k2,2n | while read -r bm; do
    unit=$(awk -v b="$bm" '$1 == b {print $3; exit}' "$work/$name.rows")
    printf '  %-52s %s %s\n' "$bm" "$(awk -v b="$bm" '$1 == b {print $2}' "$work/$name.rows" | spread %.1f)" "$unit"
  done
  while read -r bm ref; do
    [ -n "$bm" ] || continue
    paste <(awk -v b="$bm" '$1 == b {print $2}' "$work/$name.rows") \
      <(awk -v b="$ref" '$1 == b {print $2}' "$work/$name.rows") |
      awk 'NF == 2 && $2 > 0 {print $1 / $2}' >"$work/ratio"
    [ -s "$work/ratio" ] || { echo "  $bm / $ref: no pair of figures" >&2; continue; }
    printf '  %-52s %s\n' "${bm%%/iter*} / ${ref%%/iter*}" "$(spread <"$work/ratio")"
  done <<<"${pairs[$name]:-}"
done
machine
