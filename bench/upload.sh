#!/usr/bin/env bash
# Upload figures of the control API, inside a private network namespace (loopback only): a 1 GiB
# file sent by curl to "POST /api/upload" of the built program, against `cat` writing the same
# bytes to the same disk and against curl sending them to a sink that reads and drops them
# (what curl itself can send). The upload and `cat` alternate, round after round; prints
# min / median / max of each one's speed and of their ratio in each round (the goal: at least
# 0.8 of `cat`), and the program's peak resident memory (VmHWM) over all the uploads.
# Usage: bench/upload.sh [BUILD_DIR]   (default build/default; RUNS=5 by default; PROGRAM=path
# runs another build of the program, to set one build beside another)
set -euo pipefail
. "$(dirname "$0")/common.sh" upload-bench "$@"
need curl python3
runs=${RUNS:-5}
program=${PROGRAM:-$build/src/tavrune-pc}
machine
[ -x "$program" ] || { echo "build $program first" >&2; exit 1; }


head -c 1G /dev/urandom >"$work/big.bin"
size=$(stat -c %s "$work/big.bin")
want=$(sha256sum "$work/big.bin" | cut -d' ' -f1)

TAVRUNE_PC_DATA=$work/data TAVRUNE_PC_NO_BROWSER=1 "$program" >"$work/out" 2>&1 &
pid=$!
pids+=($pid)
until grep -q 'Close it to quit.' "$work/out" 2>/dev/null; do sleep 0.1; done
echo "program at start: VmHWM $(awk '/VmHWM/ {print $2}' /proc/$pid/status) kB"

now() { date +%s.%N; }

up=() copy=()
for i in $(seq "$runs"); do
  # curl -T streams the file (--data-binary @file would read it whole first); -X POST as the page.
  read -r code speed < <(curl -s -o /dev/null -w '%{http_code} %{speed_upload}\n' -X POST -T "$work/big.bin" \
    -H 'Content-Type: application/octet-stream' "http://127.0.0.1:8766/api/upload?batch=b$i&name=big.bin")
  [ "$code" = 204 ] || { echo "upload answered $code" >&2; exit 1; }
  stored=$work/data/incoming/b$i/big.bin
  [ "$(stat -c %s "$stored")" = "$size" ] || { echo "stored size differs" >&2; exit 1; }
  if [ "$i" = 1 ]; then
    [ "$(sha256sum "$stored" | cut -d' ' -f1)" = "$want" ] || { echo "stored bytes differ" >&2; exit 1; }
  fi
  rm -rf "$work/data/incoming/b$i"
  up+=("$(awk -v s="$speed" 'BEGIN {print s / 1e6}')")

  t0=$(now)
  cat "$work/big.bin" >"$work/data/cat.bin"
  t1=$(now)
  rm -f "$work/data/cat.bin"
  copy+=("$(awk -v a="$t0" -v b="$t1" -v s="$size" 'BEGIN {print s / (b - a) / 1e6}')")
done
# The sink: reads the head, then Content-Length bytes in 1 MiB reads, and answers 204.
python3 - "$runs" >"$work/sink.out" <<'PY' &
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 8799))
s.listen(1)
print("ready", flush=True)
buf = memoryview(bytearray(1 << 20))
for _ in range(int(sys.argv[1])):
    c, _ = s.accept()
    head = b""
    while b"\r\n\r\n" not in head:
        head += c.recv(4096)
    head, _, rest = head.partition(b"\r\n\r\n")
    length = next(int(l.split(b":")[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:"))
    got = len(rest)
    while got < length:
        n = c.recv_into(buf)
        if not n:
            break
        got += n
    c.sendall(b"HTTP/1.1 204 No Content\r\n\r\n")
    c.close()
PY
pids+=($!)
until grep -q ready "$work/sink.out" 2>/dev/null; do sleep 0.1; done
sink=()
for _ in $(seq "$runs"); do
  sink+=("$(curl -s -o /dev/null -w '%{speed_upload}' -X POST -T "$work/big.bin" -H 'Expect:' http://127.0.0.1:8799/)")
done

echo "1 GiB, $runs alternated rounds, min / median / max (MB/s):"
echo "  upload          $(printf '%s\n' "${up[@]}" | spread %.0f)"
echo "  cat             $(printf '%s\n' "${copy[@]}" | spread %.0f)"
echo "  curl to a sink  $(printf '%s\n' "${sink[@]}" | awk '{print $1 / 1e6}' | spread %.0f)"
echo "  upload / cat    $(for i in "${!up[@]}"; do echo "${up[$i]} ${copy[$i]}"; done | awk '{print $1 / $2}' | spread)"
echo "program after the uploads: VmHWM $(awk '/VmHWM/ {print $2}' /proc/$pid/status) kB"
