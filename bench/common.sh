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
