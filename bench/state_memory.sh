#!/usr/bin/env bash
# Resident memory of the control server under pollers during a sync, inside a private network
# namespace (loopback only): state_server_main (the program's App, routes and HTTP server) over
# BOOKS records (10,000 by default) with 50 jobs on the board, the transcribing one reporting
# progress 6 times a second for SECONDS_EACH seconds (a sync with a fast speech tool), while 20
# pollers (wrk, 20 connections) fetch GET /api/state without a tag, each change a new 5 MB
# document. VmRSS is read every half second: at rest, the peak during the sync, and 5 s after the
# pollers and the sync stopped (the goal: under 40 MB during, and flat afterwards). Rounds
# alternate the allocator bounded as the program's main bounds it (platform/allocator.h) with
# glibc's defaults; min / median / max over ROUNDS rounds of each.
# Usage: bench/state_memory.sh [BUILD_DIR]   (default build/default; ROUNDS=3, SECONDS_EACH=20)
set -euo pipefail
. "$(dirname "$0")/common.sh" state-memory "$@"
need wrk curl
rounds=${ROUNDS:-3}
seconds=${SECONDS_EACH:-20}
books=${BOOKS:-10000}
server=$build/bench/state_server_main
[ -x "$server" ] || { echo "build $server first" >&2; exit 1; }
machine

rss() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
# one_round NAME [ENV...]: "REST PEAK AFTER" in MB
one_round() {
  local name=$1 pid peak=0 r
  shift
  rm -rf "$work/library" "$work/server.out"
  env "$@" TV_BENCH_BOARD_HZ=6 TV_BENCH_BOARD_SECONDS=$((seconds + 10)) "$server" "$work/library" "$books" 50 \
    >"$work/server.out" &
  pid=$!
  pids+=($pid)
  until [ -s "$work/server.out" ]; do sleep 0.1; done
  read -r port _ <"$work/server.out"
  local rest
  rest=$(rss $pid)
  # The board's reports began at start-up; the pollers run inside its time.
  wrk -t 4 -c 20 -d "${seconds}s" "http://127.0.0.1:$port/api/state" >"$work/wrk.out" &
  local wrk_pid=$!
  while kill -0 $wrk_pid 2>/dev/null; do
    r=$(rss $pid)
    [ "$r" -gt "$peak" ] && peak=$r
    sleep 0.5
  done
  wait $wrk_pid || true
  sleep 15  # the board stops reporting meanwhile
  local after
  after=$(rss $pid)
  kill $pid
  wait $pid 2>/dev/null || true
  echo "$name: at rest $((rest / 1024)) MB, peak during $((peak / 1024)) MB, after $((after / 1024)) MB," \
    "$(awk '/Requests\/sec/ {printf "%.0f", $2}' "$work/wrk.out") req/s" >&2
  echo "$rest $peak $after"
}

: >"$work/bounded" && : >"$work/default"
for r in $(seq "$rounds"); do
  one_round "round $r, bounded" >>"$work/bounded"
  one_round "round $r, glibc defaults" TV_BENCH_DEFAULT_ALLOCATOR=1 >>"$work/default"
done
mb() { awk -v c="$2" '{print $c / 1024}' "$work/$1" | spread %.1f; }
echo "$books books, 20 pollers, $rounds rounds each, min / median / max (MB):"
for a in bounded default; do
  echo "  $a: at rest $(mb $a 1), peak during the sync $(mb $a 2), 5 s after $(mb $a 3)"
done
