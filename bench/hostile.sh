#!/usr/bin/env bash
# Memory of the servers under hostile connections, and whether real clients are still answered
# meanwhile, inside a private network namespace (loopback only). Starts share_server_main (the
# share server on port 8765, one book with a 256 MiB audio file) and state_server_main (the
# control API over 1,000 books), then for each scene opens 1,000 hostile connections to the
# share server with bench/hostile_peer.py (60 KiB unfinished headers, 1 MiB headers, trickled
# headers, silent connections) and holds them for HOLD seconds. While they are held: the whole
# audio file fetched by curl from 127.0.0.1, and the control page and state document fetched.
# Each scene runs ROUNDS times (2 by default), each time right after the same real clients
# with no hostile connection open (the reference: the same servers, the same files, quiet).
# Prints per round what the server did with the connections, the share server's resident
# memory (VmRSS at the end of the hold, VmHWM since start) and the real clients' results, then
# per scene min / median / max of the download speed and the state document's time, held and
# quiet, and of their ratio in each round, with the machine's load. Memory has no reference:
# its figure is set against the share server's own at rest.
#  scene 1: all 1,000 from one LAN address (127.0.0.2);
#  scene 2: 125 from each of eight addresses (127.0.0.10-17), enough to fill every place.
# Usage: bench/hostile.sh [BUILD_DIR]   (default build/default; HOLD=15, ROUNDS=2)
set -euo pipefail
. "$(dirname "$0")/common.sh" hostile-bench "$@"
hold=${HOLD:-15}
rounds=${ROUNDS:-2}
share=$build/bench/share_server_main
state=$build/bench/state_server_main
for p in "$share" "$state"; do [ -x "$p" ] || { echo "build $p first" >&2; exit 1; }; done

head -c 256M /dev/urandom >"$work/audio.bin"
size=$(stat -c %s "$work/audio.bin")
"$share" "$work/library" "$work/audio.bin" >"$work/share.out" &
share_pid=$!
pids+=($share_pid)
"$state" "$work/state-library" 1000 50 >"$work/state.out" &
state_pid=$!
pids+=($state_pid)
until [ -s "$work/share.out" ] && [ -s "$work/state.out" ]; do sleep 0.1; done
read -r share_url _ <"$work/share.out"
read -r state_port _ <"$work/state.out"
control=http://127.0.0.1:$state_port

kb() { awk -v f="$2" '$1 == f":" {print $2}' /proc/"$1"/status; }
echo "at rest: share server VmRSS $(kb $share_pid VmRSS) kB, control server VmRSS $(kb $state_pid VmRSS) kB"

# The real clients: "CODE BYTES SPEED" of the whole audio file, the page's status, and
# "CODE BYTES SECONDS" of the state document.
clients() {
  dl=$(curl -s -o /dev/null -w '%{http_code} %{size_download} %{speed_download}' "$share_url")
  page=$(curl -s -o /dev/null -w '%{http_code}' -H "Host: 127.0.0.1:$state_port" "$control/")
  doc=$(curl -s -o /dev/null -w '%{http_code} %{size_download} %{time_total}' -H "Host: 127.0.0.1:$state_port" "$control/api/state")
}
# Appends "QUIET_SPEED HELD_SPEED QUIET_DOC_S HELD_DOC_S" of one round to $work/scene.
scene() {
  local name=$1
  shift
  clients
  local quiet_dl=$dl quiet_doc=$doc
  /usr/bin/python3 "$here/hostile_peer.py" 127.0.0.1 8765 1000 "$hold" "$@" >"$work/peer.out" &
  local peer=$!
  until [ -s "$work/peer.out" ]; do sleep 0.1; done
  clients
  # Past the clients' requests and well into the hold: every hostile header has been sent.
  sleep $((hold / 2))
  local rss
  rss=$(kb $share_pid VmRSS)
  wait $peer
  echo "$name:"
  echo "  connections: $(tail -n 1 "$work/peer.out")"
  echo "  share server VmRSS $rss kB while held, VmHWM $(kb $share_pid VmHWM) kB since start"
  read -r code bytes speed <<<"$dl"
  awk -v c="$code" -v b="$bytes" -v s="$speed" -v n="$size" -v q="${quiet_dl##* }" \
    'BEGIN {printf "  download: %s, %d of %d bytes, %.0f MB/s (quiet just before: %.0f MB/s)\n", c, b, n, s / 1e6, q / 1e6}'
  echo "  control page: $page; state document: $doc (quiet just before: $quiet_doc)"
  [ "$code" = 200 ] && [ "$bytes" = "$size" ] || speed=0
  echo "${quiet_dl##* } $speed ${quiet_doc##* } ${doc##* }" >>"$work/scene"
}
# ROUNDS rounds of a scene, then its spread.
scenes() {
  local name=$1
  : >"$work/scene"
  for _ in $(seq "$rounds"); do scene "$@"; done
  echo "$name, $rounds rounds, min / median / max:"
  echo "  download held          $(awk '{print $2 / 1e6}' "$work/scene" | spread %.0f) MB/s"
  echo "  download quiet         $(awk '{print $1 / 1e6}' "$work/scene" | spread %.0f) MB/s"
  echo "  held / quiet           $(awk '{print $2 / $1}' "$work/scene" | spread)"
  echo "  state document held    $(awk '{print $4 * 1000}' "$work/scene" | spread %.1f) ms"
  echo "  state document quiet   $(awk '{print $3 * 1000}' "$work/scene" | spread %.1f) ms"
  echo "  held / quiet           $(awk '{print $4 / $3}' "$work/scene" | spread)"
}
machine
scenes "one address, 1,000 connections" 127.0.0.2
scenes "eight addresses, 125 connections each" 127.0.0.{10..17}
machine
