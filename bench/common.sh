# Sourced by the benchmark scripts that start servers: `. "$(dirname "$0")/common.sh" NAME "$@"`.
# Runs the calling script again inside a private network namespace (loopback only) unless it
# already is in one, then sets here (bench/), root, build (the script's first argument, default
# build/default) and work, a temporary folder that is removed at exit, after every process
# whose pid the script added to pids has been stopped. `need TOOL...` stops the script with a
# message when a tool it runs is not installed.
bench_name=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
if [ "${TAVRUNE_IN_NETNS:-}" != 1 ]; then
  exec "$root/scripts/in-netns" "$0" "$@"
fi
build=${1:-$root/build/default}
# nginx is in /usr/sbin, which is on root's PATH only.
PATH=$PATH:/usr/sbin:/sbin
need() {
  for tool; do
    command -v "$tool" >/dev/null || { echo "$bench_name: $tool is missing (scripts/setup test installs it)" >&2; exit 1; }
  done
}
work=$(mktemp -d "/tmp/$bench_name-XXXXXX")
pids=()
bench_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap bench_cleanup EXIT

# min / median / max of the numbers on standard input, with FORMAT for each (default %.2f).
spread() {
  sort -g | awk -v f="${1:-%.2f}" '{a[NR] = $1} END {
    m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
    printf f " / " f " / " f, a[1], m, a[NR]}'
}
# The machine the figures come from: cores, and the load other work puts on it now.
machine() { echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"; }
# CPU time (user + system) in clock ticks of the processes given by pid, summed.
cpu_ticks() { for p; do awk '{print $14 + $15}' "/proc/$p/stat"; done | awk '{s += $1} END {print s}'; }
# Starts nginx serving the folder $1 on 127.0.0.1:$2 with sendfile, in $work/nginx; sets
# nginx_pid and waits until it answers.
start_nginx() {
  mkdir -p "$work/nginx/logs"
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
  types { application/json json; }
  server {
    listen 127.0.0.1:$2;
    root $1;
  }
}
CONF
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g "user $(id -un);" 2>"$work/nginx/stderr" &
  nginx_pid=$!
  pids+=($nginx_pid)
  until curl -s -o /dev/null "http://127.0.0.1:$2/"; do sleep 0.1; done
}
# nginx's master and workers.
nginx_pids() { echo $nginx_pid $(pgrep -P $nginx_pid); }
