#!/usr/bin/env bash
# Download figures of the program's share server against nginx serving the same file, inside a
# private network namespace (loopback only). The program is the built tavrune-pc, started with a
# data folder holding one synced book whose audio is a 1 GiB file, and the file offered through
# "POST /api/send" as the page does; nginx (sendfile on) serves the same file. In ROUNDS rounds,
# each server in turn:
#  1. CONNECTIONS connections (16 by default: the most one address may open before its requests
#     have named a live code) fetching random 64 KiB ranges for SECONDS_EACH seconds (wrk with
#     share_ranges.lua): requests per second, and CPU time per request (user + system time of
#     the server's processes over the run, divided by the requests answered; the goal: at most
#     1.1 times nginx's);
#  2. the whole file fetched by curl: throughput.
# Prints min / median / max over the rounds of each figure and of the ratio to nginx in the same
# round, and the peak resident memory (VmHWM) of both. PERF=1 also counts, with `perf stat`,
# the servers' context switches and CPU migrations per range request (software events, which
# work where the machine's hardware counters are not offered). The program's threads are counted
# right after each of its range runs.
# Usage: bench/share_download.sh [BUILD_DIR]   (default build/default; ROUNDS=5,
# SECONDS_EACH=10, CONNECTIONS=16; PROGRAM=path runs another build of the program)
set -euo pipefail
. "$(dirname "$0")/common.sh" share-bench "$@"
need nginx wrk curl python3
[ "${PERF:-0}" = 1 ] && need perf
rounds=${ROUNDS:-5}
seconds=${SECONDS_EACH:-10}
connections=${CONNECTIONS:-16}
program=${PROGRAM:-$build/src/tavrune-pc}
filer=$build/bench/share_server_main
for f in "$program" "$filer"; do [ -x "$f" ] || { echo "build $f first" >&2; exit 1; }; done
machine

mkdir -p "$work/www" "$work/data"
head -c 1G /dev/urandom >"$work/www/big.bin"
size=$(stat -c %s "$work/www/big.bin")

# The book is filed (its audio hard-linked to the file) by share_server_main, which is stopped
# once it has said where the file is; its pair id comes from its pairs document.
"$filer" "$work/data/library" "$work/www/big.bin" >"$work/filer.out" &
filer_pid=$!
pids+=($filer_pid)
until [ -s "$work/filer.out" ]; do sleep 0.1; done
read -r filer_url _ <"$work/filer.out"
digest=${filer_url##*/}
pair=$(curl -sf "${filer_url%file/*}pairs" | python3 -c 'import json, sys; print(json.load(sys.stdin)["pairs"][0]["pairId"])')
kill $filer_pid
wait $filer_pid 2>/dev/null || true

TAVRUNE_PC_DATA=$work/data TAVRUNE_PC_NO_BROWSER=1 "$program" >"$work/program.out" 2>&1 &
program_pid=$!
pids+=($program_pid)
until grep -q 'Close it to quit.' "$work/program.out" 2>/dev/null; do sleep 0.1; done
offer=$(curl -sf -X POST -H 'Content-Type: application/json' --data "{\"books\":[\"$pair\"]}" \
  http://127.0.0.1:8766/api/send | python3 -c 'import json, sys; print(json.load(sys.stdin)["url"])')
code=$(echo "$offer" | sed -E 's|.*/t/([0-9a-f]+)/.*|\1|')
port=$(echo "$offer" | sed -E 's|^http://[^/]*:([0-9]+)/.*|\1|')
share_url=http://127.0.0.1:$port/t/$code/file/$digest
curl -sf -o /dev/null -r 0-0 "$share_url" || { echo "the program does not serve $share_url" >&2; exit 1; }

nginx_port=8780
start_nginx "$work/www" $nginx_port
nginx_url=http://127.0.0.1:$nginx_port/big.bin

hwm() { for p; do awk '/VmHWM/ {print $2}' "/proc/$p/status"; done | awk '{s += $1} END {print s}'; }
tick_us=$((1000000 / $(getconf CLK_TCK)))

# ranges URL PID... : "REQ_PER_S CPU_US_PER_REQUEST"; with PERF=1 also "SWITCHES MIGRATIONS"
# per request, counted over the server's threads (new ones too: the counters are inherited).
ranges() {
  local url=$1 out before after
  shift
  local counted=()
  [ "${PERF:-0}" = 1 ] && counted=(perf stat -x, -e context-switches,cpu-migrations -o "$work/perf" -p "$(echo "$@" | tr ' ' ,)" --)
  before=$(cpu_ticks "$@")
  out=$(FILE_SIZE=$size FILE_PATH=${url#http://127.0.0.1:*/} "${counted[@]}" wrk -t $((connections < 4 ? connections : 4)) \
    -c "$connections" -d "${seconds}s" -s "$here/share_ranges.lua" "$url")
  after=$(cpu_ticks "$@")
  if echo "$out" | grep -q 'Non-2xx'; then echo "$out" | grep Non-2xx >&2; fi
  local switches=0 migrations=0
  if [ "${PERF:-0}" = 1 ]; then
    switches=$(awk -F, '$3 == "context-switches" {print $1}' "$work/perf")
    migrations=$(awk -F, '$3 == "cpu-migrations" {print $1}' "$work/perf")
  fi
  echo "$out" | awk -v t=$((after - before)) -v us=$tick_us -v s="$switches" -v m="$migrations" -v p="${PERF:-0}" '
    / requests in / {n = $1} /Requests\/sec/ {r = $2}
    END {printf "%.0f %.2f", r, t * us / n; if (p == 1) printf " %.2f %.3f", s / n, m / n; printf "\n"}'
}
speed() { curl -s -o /dev/null -w '%{speed_download}' "$1" | awk '{print $1 / 1e6}'; }

: >"$work/rounds"
threads=()
for r in $(seq "$rounds"); do
  read -r s_rps s_cpu s_sw s_mig < <(ranges "$share_url" $program_pid)
  threads+=("$(ls "/proc/$program_pid/task" | wc -l)")
  read -r n_rps n_cpu n_sw n_mig < <(ranges "$nginx_url" $(nginx_pids))
  s_whole=$(speed "$share_url")
  n_whole=$(speed "$nginx_url")
  echo "round $r: ranges req/s $s_rps / nginx $n_rps, CPU µs a request $s_cpu / nginx $n_cpu," \
    "whole file MB/s $s_whole / nginx $n_whole, program threads ${threads[-1]}${s_sw:+, context switches a request $s_sw / nginx $n_sw, migrations $s_mig / nginx $n_mig}"
  echo "$s_rps $n_rps $s_cpu $n_cpu $s_whole $n_whole ${s_sw:-0} ${n_sw:-0} ${s_mig:-0} ${n_mig:-0}" >>"$work/rounds"
done
column() { awk -v c="$1" '{print $c}' "$work/rounds"; }
ratio() { awk -v a="$1" -v b="$2" '{print $a / $b}' "$work/rounds"; }
echo "$rounds alternated rounds, min / median / max:"
echo "  random 64 KiB ranges, $connections connections, ${seconds} s:"
echo "    program req/s            $(column 1 | spread %.0f)"
echo "    nginx req/s              $(column 2 | spread %.0f)"
echo "    ratio                    $(ratio 1 2 | spread)"
echo "    program CPU µs a request $(column 3 | spread)"
echo "    nginx CPU µs a request   $(column 4 | spread)"
echo "    ratio                    $(ratio 3 4 | spread)"
if [ "${PERF:-0}" = 1 ]; then
  echo "    program context switches a request  $(column 7 | spread)"
  echo "    nginx context switches a request    $(column 8 | spread)"
  echo "    program CPU migrations a request    $(column 9 | spread %.3f)"
  echo "    nginx CPU migrations a request      $(column 10 | spread %.3f)"
fi
echo "  the whole 1 GiB file, one curl:"
echo "    program MB/s             $(column 5 | spread %.0f)"
echo "    nginx MB/s               $(column 6 | spread %.0f)"
echo "    ratio                    $(ratio 5 6 | spread)"
echo "program threads after each range run: ${threads[*]}"
echo "peak resident memory (VmHWM): program $(hwm $program_pid) kB, nginx $(hwm $(nginx_pids)) kB" \
  "(master + $(($(nginx_pids | wc -w) - 1)) workers, shared pages counted in each)"
