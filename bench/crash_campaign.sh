#!/usr/bin/env bash
# A seeded random kill campaign against the real program with the fake speech tool, inside a
# private network namespace: KILLS SIGKILLs (default 200) at random moments of adds, syncs,
# re-syncs, stops, removals and downloads, each restart checked (see crash_campaign.py). Long
# (several minutes), so it is run by hand, not by CTest.
# Usage: bench/crash_campaign.sh [BUILD_DIR]   (default build/default; SEED=20, KILLS=200)
set -euo pipefail
. "$(dirname "$0")/common.sh" crash-campaign "$@"
need pandoc ffmpeg
for p in "$build/src/tavrune-pc" "$build/tests/fakes/whisper-cli"; do [ -x "$p" ] || { echo "build $p first" >&2; exit 1; }; done
# Copies, so that a rebuild meanwhile does not pull the program from under the campaign.
mkdir -p "$work/bin/src" "$work/bin/tests/fakes"
cp "$build/src/tavrune-pc" "$work/bin/src/"
cp "$build/tests/fakes/whisper-cli" "$work/bin/tests/fakes/"
/usr/bin/python3 "$here/crash_campaign.py" "$work/bin" "$work" --seed "${SEED:-20}" --kills "${KILLS:-200}"
