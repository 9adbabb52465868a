#!/usr/bin/env bash
# scripts/npm-install against a fake npm that behaves as `npm ci` does (it empties node_modules
# first, then fills it) and can be made to fail half-way, as an interrupted install does.
# Each case prepares a folder, runs npm-install (once or twice) and checks how often npm ran.
set -euo pipefail
install=$(cd "$(dirname "$0")/../.." && pwd)/scripts/npm-install
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/bin"
cat >"$work/bin/npm" <<'NPM'
#!/usr/bin/env bash
[ "$*" = "ci --silent --no-audit --no-fund" ] || { echo "fake npm: unexpected arguments: $*" >&2; exit 64; }
echo ran >>"$FAKE_NPM_CALLS"
rm -rf node_modules
mkdir -p node_modules/playwright-core
[ -z "${FAKE_NPM_FAIL:-}" ] || exit 1
touch node_modules/playwright-core/package.json
NPM
chmod +x "$work/bin/npm"
export PATH=$work/bin:$PATH

failures=0
# check NAME EXPECTED_CALLS: npm runs counted since the case began.
check() {
  local got
  got=$(wc -l <"$FAKE_NPM_CALLS")
  if [ "$got" -ne "$2" ]; then
    echo "FAIL $1: npm ran $got times, expected $2" >&2
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}
# A fresh folder with a lock file; sets dir and FAKE_NPM_CALLS.
fresh() {
  dir=$work/$1
  mkdir -p "$dir"
  echo '{"lockfileVersion": 3}' >"$dir/package-lock.json"
  export FAKE_NPM_CALLS=$work/$1.calls
  : >"$FAKE_NPM_CALLS"
}

fresh first
"$install" "$dir" 2>/dev/null
"$install" "$dir" 2>/dev/null
check "first install, then nothing to do" 1

fresh empty
mkdir "$dir/node_modules"
"$install" "$dir" 2>/dev/null
check "empty node_modules installs" 1

fresh partial
mkdir -p "$dir/node_modules/playwright-core"
"$install" "$dir" 2>/dev/null
check "node_modules without the stamp installs" 1

fresh interrupted
if FAKE_NPM_FAIL=1 "$install" "$dir" 2>/dev/null; then
  echo "FAIL interrupted: npm-install succeeded though npm failed" >&2
  failures=$((failures + 1))
fi
"$install" "$dir" 2>/dev/null
"$install" "$dir" 2>/dev/null
check "failed install is done again, once" 2

fresh changed
"$install" "$dir" 2>/dev/null
echo '{"lockfileVersion": 3, "packages": {}}' >"$dir/package-lock.json"
"$install" "$dir" 2>/dev/null
check "changed lock file installs again" 2

fresh nolock
rm "$dir/package-lock.json"
"$install" "$dir" 2>/dev/null
check "folder without a lock file is left alone" 0
[ ! -e "$dir/node_modules" ] || { echo "FAIL nolock: node_modules was made" >&2; failures=$((failures + 1)); }

exit $((failures > 0))
