# Sourced by the benchmark scripts that start servers: `. "$(dirname "$0")/common.sh" NAME "$@"`.
# Runs the calling script again inside a private network namespace (loopback only) unless it
# already is in one, then sets here (bench/), root, build (the script's first argument, default
# build/default) and work, a temporary folder that is removed at exit, after every process
# whose pid the script added to pids has been stopped.
bench_name=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
if [ "${TAVRUNE_IN_NETNS:-}" != 1 ]; then
  exec "$root/scripts/in-netns" "$0" "$@"
fi
build=${1:-$root/build/default}
work=$(mktemp -d "/tmp/$bench_name-XXXXXX")
pids=()
bench_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap bench_cleanup EXIT
