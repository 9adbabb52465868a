#!/usr/bin/env bash
# Latency of GET /api/state under pollers against nginx serving the same bytes, inside a private
# network namespace (loopback only). state_server_main (the program's App, routes and HTTP
# server) holds BOOKS records (1,000 by default) with JOBS of them on the board (50); with
# BOARD_HZ set the transcribing job reports progress that many times a second (a sync), so that
# polls find new documents. nginx (sendfile on) serves the document as it was at start from a
# file. wrk with 20 connections that ask again as soon as they are answered, then with one;
# ROUNDS rounds of SECONDS_EACH seconds, the program and nginx alternated. Then 20 pollers
# sending the entity tag back (every answer a 304), beside nginx answering its own 304 for the
# same file. Prints each round, then min / median / max over the rounds of the program's median
# and p99 and of their ratio to nginx's in the same round.
# With BOARD_HZ set, a page's polls after that (see below): the bytes each one transfers.
# Usage: bench/state_latency.sh [BUILD_DIR]   (default build/default; SECONDS_EACH=10, ROUNDS=3,
# BOOKS=1000, JOBS=50, BOARD_HZ unset, PAGE_POLLS=10, PAGE_EVERY=2)
set -euo pipefail
. "$(dirname "$0")/common.sh" state-bench "$@"
need wrk curl nginx
seconds=${SECONDS_EACH:-10}
rounds=${ROUNDS:-3}
server=$build/bench/state_server_main
[ -x "$server" ] || { echo "build $server first" >&2; exit 1; }
machine

env ${BOARD_HZ:+TV_BENCH_BOARD_HZ=$BOARD_HZ} "$server" "$work/library" "${BOOKS:-1000}" "${JOBS:-50}" \
  >"$work/server.out" &
pids+=($!)
until [ -s "$work/server.out" ]; do sleep 0.1; done
read -r port _ <"$work/server.out"
base=http://127.0.0.1:$port
mkdir -p "$work/www"
curl -s "$base/api/state" >"$work/www/state.json"
start_nginx "$work/www" 8781
nginx_url=http://127.0.0.1:8781/state.json
echo "state document: $(wc -c <"$work/www/state.json") bytes${BOARD_HZ:+, the board changing $BOARD_HZ times a second}"

# wrk's latency percentiles in microseconds: "P50 P99 REQ_PER_S".
to_us() { awk '{v=$1; if (v ~ /us$/) x=v+0; else if (v ~ /ms$/) x=(v+0)*1000; else x=(v+0)*1e6; printf "%.0f", x}'; }
# measure URL POLLERS [HEADER]
measure() {
  local out p50 p99 rps threads=$(($2 < 4 ? $2 : 4)) header=()
  [ -z "${3:-}" ] || header=(-H "$3")
  out=$(wrk -t "$threads" -c "$2" -d "${seconds}s" --latency "${header[@]}" "$1")
  # wrk counts 4xx and 5xx here (a 304 is not one).
  if echo "$out" | grep -q 'Non-2xx'; then echo "$out" >&2; exit 1; fi
  p50=$(echo "$out" | awk '$1 == "50%" {print $2}' | to_us)
  p99=$(echo "$out" | awk '$1 == "99%" {print $2}' | to_us)
  rps=$(echo "$out" | awk '/Requests\/sec/ {printf "%.0f", $2}')
  echo "$p50 $p99 $rps"
}
# report TITLE FILE: FILE has "P50 P99 RPS NGINX_P50 NGINX_P99 NGINX_RPS" a round a line.
report() {
  echo "$1, $rounds rounds of ${seconds} s, min / median / max (latency in µs):"
  echo "  program median $(awk '{print $1}' "$2" | spread %.0f)   p99 $(awk '{print $2}' "$2" | spread %.0f)   req/s $(awk '{print $3}' "$2" | spread %.0f)"
  echo "  nginx   median $(awk '{print $4}' "$2" | spread %.0f)   p99 $(awk '{print $5}' "$2" | spread %.0f)   req/s $(awk '{print $6}' "$2" | spread %.0f)"
  echo "  ratio   median $(awk '{print $1 / $4}' "$2" | spread)   p99 $(awk '{print $2 / $5}' "$2" | spread)"
}

wrk -t 4 -c 20 -d 2s "$base/api/state" >/dev/null   # warm-up
for pollers in 20 1; do
  : >"$work/rounds"
  for r in $(seq "$rounds"); do
    s=$(measure "$base/api/state" "$pollers")
    n=$(measure "$nginx_url" "$pollers")
    echo "$pollers pollers, round $r: program p50/p99/rps $s   nginx $n"
    echo "$s $n" >>"$work/rounds"
  done
  report "$pollers pollers" "$work/rounds"
done

# A page's polls: each names the document it holds (since=, If-None-Match), as ui/index.html
# does, PAGE_POLLS of them PAGE_EVERY seconds apart (the page's 2 s); bytes a poll transfers,
# head and body.
if [ -n "${BOARD_HZ:-}" ]; then
  : >"$work/page"
  tag=""
  for i in $(seq "${PAGE_POLLS:-10}"); do
    bare=${tag//\"/}
    curl -s -o "$work/page.body" -D "$work/page.head" -w '%{size_header} %{size_download} %{http_code}\n' \
      ${tag:+-H "If-None-Match: $tag"} "$base/api/state?since=$bare" >>"$work/page"
    tag=$(awk 'tolower($1) == "etag:" {sub(/\r$/, "", $2); print $2}' "$work/page.head")
    sleep "${PAGE_EVERY:-2}"
  done
  # The first poll holds nothing and takes everything.
  echo "a page's polls during the sync, ${PAGE_EVERY:-2} s apart: the first $(head -1 "$work/page" | awk '{print $1 + $2}') bytes, then per poll (bytes, head and body) $(tail -n +2 "$work/page" | awk '{print $1 + $2}' | spread %.0f), statuses $(tail -n +2 "$work/page" | awk '{print $3}' | sort | uniq -c | awk '{printf "%s×%s ", $1, $2}')"
fi

etag=$(curl -s -o /dev/null -D - "$base/api/state" | awk 'tolower($1) == "etag:" {sub(/\r$/, "", $2); print $2}')
nginx_etag=$(curl -s -o /dev/null -D - "$nginx_url" | awk 'tolower($1) == "etag:" {sub(/\r$/, "", $2); print $2}')
if [ -n "$etag" ] && [ -z "${BOARD_HZ:-}" ]; then
  code=$(curl -s -o /dev/null -w '%{http_code}' -H "If-None-Match: $etag" "$base/api/state")
  [ "$code" = 304 ] || { echo "a poll with the tag got $code, not 304" >&2; exit 1; }
  : >"$work/rounds"
  for r in $(seq "$rounds"); do
    s=$(measure "$base/api/state" 20 "If-None-Match: $etag")
    n=$(measure "$nginx_url" 20 "If-None-Match: $nginx_etag")
    echo "20 pollers with the tag, round $r: program 304 p50/p99/rps $s   nginx 304 $n"
    echo "$s $n" >>"$work/rounds"
  done
  report "20 pollers sending the tag back (every answer a 304)" "$work/rounds"
fi
