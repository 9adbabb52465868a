#!/usr/bin/env bash
# Phone discovery under a hostile host on the network, for each program given (default
# build/default/src/tavrune-pc; an older build can stand beside it), inside a private network
# namespace (loopback only). Each scene starts the program with a fresh data folder, a real
# phone ("Anna's iPhone" at 127.0.0.1, announced by python3-zeroconf) and the flood of
# tests/share/mdns_flood.py from 127.0.0.2 and up, then polls the state document POLLS times a
# second apart and counts the polls that list the phone, with the program's CPU over the polls
# (share of one core). The memory scene polls nothing: new names are announced for HOLD
# seconds, and the program's resident memory is read at the start and at the end.
# Usage: bench/mdns_flood.sh [BUILD_DIR [PROGRAM...]]   (POLLS=40, HOLD=120)
set -euo pipefail
. "$(dirname "$0")/common.sh" mdns-flood-bench "$@"
shift $(($# > 0 ? 1 : 0))
polls=${POLLS:-40}
hold=${HOLD:-120}
need curl
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$build/src/tavrune-pc")
flood=$root/tests/share/mdns_flood.py
tick=$(getconf CLK_TCK)
sources() { for i in $(seq "$1" $(($1 + $2 - 1))); do printf '127.0.0.%d ' "$i"; done; }

cpu_ticks() { awk '{print $14 + $15}' /proc/"$1"/stat; }
rss_kb() { awk '$1 == "VmRSS:" {print $2}' /proc/"$1"/status; }

# Starts the program, the flood (arguments of mdns_flood.py; none: no flood), and then the
# phone, whose announcements thus meet the flood from their first.
start() {
  local program=$1
  shift
  rm -rf "$work/data" && mkdir -p "$work/data"
  # Each child gets none of the pipes' write ends: a pipe ends only when its last one closes.
  TAVRUNE_PC_DATA=$work/data TAVRUNE_PC_NO_BROWSER=1 "$program" >"$work/program.out" 2>&1 7>&- 8>&- &
  prog=$!
  pids+=($prog)
  until grep -q 'is running' "$work/program.out"; do sleep 0.1; done
  rm -f "$work/phone.in" "$work/flood.in"
  mkfifo "$work/phone.in" "$work/flood.in"
  flooder=
  if [ $# -gt 0 ]; then
    /usr/bin/python3 "$flood" "$@" <"$work/flood.in" >"$work/flood.out" 7>&- 8>&- &
    flooder=$!
    pids+=($flooder)
    exec 8>"$work/flood.in"
    until grep -q ready "$work/flood.out"; do sleep 0.1; done
  fi
  /usr/bin/python3 "$root/tests/share/mdns_responder.py" <"$work/phone.in" >"$work/phone.out" 7>&- 8>&- &
  phone=$!
  pids+=($phone)
  exec 7>"$work/phone.in"
  printf "add\tAnna's iPhone\t8080\t127.0.0.1\n" >&7
  until grep -q ok "$work/phone.out"; do sleep 0.1; done
}

stop() {
  if [ -n "$flooder" ]; then exec 8>&-; wait "$flooder" || true; fi
  exec 7>&-
  wait "$phone" || true
  kill "$prog" && wait "$prog" || true
}

scene() {
  local program=$1 label=$2
  shift 2
  start "$program" "$@"
  sleep 7  # one whole browse window with the flood
  local listed=0 before
  before=$(cpu_ticks "$prog")
  for _ in $(seq "$polls"); do
    if curl -s http://127.0.0.1:8766/api/state | grep -q '"name":"Anna'"'"'s iPhone"'; then listed=$((listed + 1)); fi
    sleep 1
  done
  local cpu
  cpu=$(awk -v d=$(($(cpu_ticks "$prog") - before)) -v t="$tick" -v s="$polls" 'BEGIN {printf "%.0f%%", 100 * d / t / s}')
  printf '| %s | %s | %d of %d | %s |\n' "$label" "${program#"$root"/}" "$listed" "$polls" "$cpu"
  stop
}

memory() {
  local program=$1 label=$2
  shift 2
  start "$program" "$@"
  sleep 10
  local first
  first=$(rss_kb "$prog")
  sleep "$hold"
  printf '| %s | %s | %s kB | %s kB |\n' "$label" "${program#"$root"/}" "$first" "$(rss_kb "$prog")"
  stop
}

echo "| scene | build | polls listing the phone | CPU over the polls |"
echo "| --- | --- | --- | --- |"
for program in "${programs[@]}"; do
  scene "$program" "no flood"
  # shellcheck disable=SC2046
  {
    scene "$program" "256 names answered at once from one address" --answer 256 127.0.0.2
    scene "$program" "256 bare names answered at once from one address" --answer 256 --bare 127.0.0.2
    scene "$program" "8 bare names from each of 40 addresses" --answer 8 --bare $(sources 10 40)
    scene "$program" "256 names planted, 2,000 empty answers a second" --answer 256 --empty 2000 127.0.0.2
    scene "$program" "8 names from each of 31 addresses, 2,000 empty answers a second" --answer 8 --empty 2000 $(sources 10 31)
  }
done
echo
echo "| memory scene, no polling, $hold s | build | VmRSS after 10 s | VmRSS after $((hold + 10)) s |"
echo "| --- | --- | --- | --- |"
for program in "${programs[@]}"; do
  # shellcheck disable=SC2046
  memory "$program" "3 new names a second from one address" --new 3 127.0.0.2
  # shellcheck disable=SC2046
  memory "$program" "30 new names a second from 40 addresses" --new 30 $(sources 10 40)
done
