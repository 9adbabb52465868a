#!/usr/bin/env bash
# Latency of GET /api/state over a 1,000-book library with 50 jobs on the board, under 20
# concurrent pollers (wrk, 20 connections, each asking again as soon as it is answered), beside
# GET /bench/fixed: the same server and guard answering a prepared byte string of the same size.
# Both in the same run, inside a private network namespace (loopback only), alternated ROUNDS
# times; prints the median and 99th percentile of each and their ratio (best round of each),
# then the same for one poller alone (the time to build one document). When the server tags its
# document, 20 pollers sending that tag back (each answered 304) stand beside GET /bench/tiny, a
# prepared 3-byte answer.
# Usage: bench/state_latency.sh [BUILD_DIR]   (default build/default; SECONDS_EACH=10, ROUNDS=3)
set -euo pipefail
. "$(dirname "$0")/common.sh" state-bench "$@"
need wrk curl
seconds=${SECONDS_EACH:-10}
rounds=${ROUNDS:-3}
server=$build/bench/state_server_main
[ -x "$server" ] || { echo "build $server first" >&2; exit 1; }

"$server" "$work/library" 1000 50 >"$work/server.out" &
pids+=($!)
until [ -s "$work/server.out" ]; do sleep 0.1; done
read -r port bytes <"$work/server.out"
base=http://127.0.0.1:$port
state_bytes=$(curl -s "$base/api/state" | wc -c)
fixed_bytes=$(curl -s "$base/bench/fixed" | wc -c)
echo "state document: $state_bytes bytes; prepared string: $fixed_bytes bytes (server said $bytes)"

# wrk's latency percentiles in microseconds: "P50 P99 REQ_PER_S".
to_us() { awk '{v=$1; if (v ~ /us$/) x=v+0; else if (v ~ /ms$/) x=(v+0)*1000; else x=(v+0)*1e6; printf "%.0f", x}'; }
# measure PATH POLLERS [HEADER]
measure() {
  local out p50 p99 rps threads=$(($2 < 4 ? $2 : 4)) header=()
  [ -z "${3:-}" ] || header=(-H "$3")
  out=$(wrk -t "$threads" -c "$2" -d "${seconds}s" --latency "${header[@]}" "$base$1")
  # wrk counts 4xx and 5xx here (a 304 is not one).
  if echo "$out" | grep -q 'Non-2xx'; then echo "$out" >&2; exit 1; fi
  p50=$(echo "$out" | awk '$1 == "50%" {print $2}' | to_us)
  p99=$(echo "$out" | awk '$1 == "99%" {print $2}' | to_us)
  rps=$(echo "$out" | awk '/Requests\/sec/ {printf "%.0f", $2}')
  echo "$p50 $p99 $rps"
}

wrk -t 4 -c 20 -d 2s "$base/api/state" >/dev/null   # warm-up
for pollers in 20 1; do
  best_state= best_fixed=
  for r in $(seq "$rounds"); do
    s=$(measure /api/state "$pollers")
    f=$(measure /bench/fixed "$pollers")
    echo "$pollers pollers, round $r: state p50/p99/rps $s   fixed $f"
    if [ -z "$best_state" ] || [ "${s%% *}" -lt "${best_state%% *}" ]; then best_state=$s; fi
    if [ -z "$best_fixed" ] || [ "${f%% *}" -lt "${best_fixed%% *}" ]; then best_fixed=$f; fi
  done
  read -r s50 s99 srps <<<"$best_state"
  read -r f50 f99 frps <<<"$best_fixed"
  echo "$pollers pollers, best of $rounds rounds of ${seconds} s (latency in µs):"
  printf '  /api/state     median %6d  p99 %6d  %7d req/s\n' "$s50" "$s99" "$srps"
  printf '  /bench/fixed   median %6d  p99 %6d  %7d req/s\n' "$f50" "$f99" "$frps"
  awk -v a="$s50" -v b="$f50" -v c="$s99" -v d="$f99" 'BEGIN {printf "  ratio          median %6.1f  p99 %6.1f\n", a/b, c/d}'
done

etag=$(curl -s -o /dev/null -D - "$base/api/state" | awk 'tolower($1) == "etag:" {sub(/\r$/, "", $2); print $2}')
if [ -n "$etag" ]; then
  code=$(curl -s -o /dev/null -w '%{http_code}' -H "If-None-Match: $etag" "$base/api/state")
  [ "$code" = 304 ] || { echo "a poll with the tag got $code, not 304" >&2; exit 1; }
  best_state= best_tiny=
  for r in $(seq "$rounds"); do
    s=$(measure /api/state 20 "If-None-Match: $etag")
    f=$(measure /bench/tiny 20)
    echo "20 pollers with the tag, round $r: state 304 p50/p99/rps $s   tiny $f"
    if [ -z "$best_state" ] || [ "${s%% *}" -lt "${best_state%% *}" ]; then best_state=$s; fi
    if [ -z "$best_tiny" ] || [ "${f%% *}" -lt "${best_tiny%% *}" ]; then best_tiny=$f; fi
  done
  read -r s50 s99 srps <<<"$best_state"
  read -r f50 f99 frps <<<"$best_tiny"
  echo "20 pollers sending the tag back, best of $rounds rounds of ${seconds} s (latency in µs):"
  printf '  /api/state 304 median %6d  p99 %6d  %7d req/s\n' "$s50" "$s99" "$srps"
  printf '  /bench/tiny    median %6d  p99 %6d  %7d req/s\n' "$f50" "$f99" "$frps"
  awk -v a="$s50" -v b="$f50" -v c="$s99" -v d="$f99" 'BEGIN {printf "  ratio          median %6.1f  p99 %6.1f\n", a/b, c/d}'
fi
