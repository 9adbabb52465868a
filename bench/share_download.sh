#!/usr/bin/env bash
# Download figures of the share server against nginx serving the same file, in the same run,
# inside a private network namespace (loopback only):
#  1. 64 connections fetching random 64 KiB ranges for 20 seconds (wrk with share_ranges.lua):
#     requests per second, and the peak resident memory (VmHWM) of each server;
#  2. throughput of a 1 GiB file fetched whole by curl, median of RUNS runs per server, as a ratio.
# Usage: bench/share_download.sh [BUILD_DIR]   (default build/default; RUNS=5 by default)
set -euo pipefail
. "$(dirname "$0")/common.sh" share-bench "$@"
need nginx wrk curl
runs=${RUNS:-5}
server=$build/bench/share_server_main
[ -x "$server" ] || { echo "build $server first" >&2; exit 1; }


mkdir -p "$work/www" "$work/nginx/logs"
head -c 1G /dev/urandom >"$work/www/big.bin"
size=$(stat -c %s "$work/www/big.bin")

"$server" "$work/library" "$work/www/big.bin" >"$work/share.out" &
pids+=($!)
share_pid=$!
until [ -s "$work/share.out" ]; do sleep 0.1; done
read -r share_url _ <"$work/share.out"

nginx_port=8780
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g "user $(id -un);" 2>"$work/nginx/stderr" &
nginx_pid=$!
pids+=($nginx_pid)
nginx_url=http://127.0.0.1:$nginx_port/big.bin
until curl -sf -o /dev/null -r 0-0 "$nginx_url"; do sleep 0.1; done

# Peak resident memory in kB: of one process, or summed over nginx's master and workers.
hwm() { awk '/VmHWM/ {s += $2} END {print s}' "$@"; }
nginx_procs() { for p in $nginx_pid $(pgrep -P $nginx_pid); do echo /proc/$p/status; done; }

ranges() {
  FILE_SIZE=$size FILE_PATH=${1#http://127.0.0.1:*/} wrk -t 8 -c 64 -d 20s -s "$here/share_ranges.lua" "$1" |
    awk '/Requests\/sec/ {print $2} /Non-2xx/ {print "non-2xx:", $0 > "/dev/stderr"}'
}
share_rps=$(ranges "$share_url")
nginx_rps=$(ranges "$nginx_url")
echo "64 connections, random 64 KiB ranges, 20 s:"
awk -v s="$share_rps" -v n="$nginx_rps" 'BEGIN {printf "  share %.0f req/s  nginx %.0f req/s  ratio %.2f\n", s, n, s/n}'
# Measured before the whole-file downloads, so the peak is that of the range run.
echo "  peak resident memory (VmHWM): share $(hwm /proc/$share_pid/status) kB," \
  "nginx $(hwm $(nginx_procs)) kB (master + $(($(nginx_procs | wc -l) - 1)) workers)"

# Bytes per second of one whole download, as curl measures it.
speed() { curl -s -o /dev/null -w '%{speed_download}' "$1"; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

share_speeds=() nginx_speeds=()
for _ in $(seq "$runs"); do
  share_speeds+=("$(speed "$share_url")")
  nginx_speeds+=("$(speed "$nginx_url")")
done
share_med=$(printf '%s\n' "${share_speeds[@]}" | median)
nginx_med=$(printf '%s\n' "${nginx_speeds[@]}" | median)
echo "1 GiB download, median of $runs (MB/s):"
awk -v s="$share_med" -v n="$nginx_med" 'BEGIN {printf "  share %.0f  nginx %.0f  ratio %.2f\n", s/1e6, n/1e6, s/n}'

