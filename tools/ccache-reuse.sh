#!/usr/bin/env bash
# How much of the test tree a clone in another folder takes from the compiler cache that the build
# here filled: CI's case, ./test.sh in a fresh clone of the commit the developer has just built.
# Build the test tree here first (./test.sh, at HEAD); this clones HEAD into a temporary folder,
# builds the same tree there with ./test.sh's configuration and the cache as it is (no test runs),
# and prints that build's hits and misses from a statistics log of its own, with every source that
# missed. The cache's own statistics are not touched.
# Usage: tools/ccache-reuse.sh      (JM_JOBS as for ./test.sh; run under taskset as the machine asks)
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
command -v ccache >/dev/null 2>&1 || { echo "ccache-reuse: ccache is missing" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/jm-ccache-reuse.XXXXXX")
cleanup() { [ "${JM_CCACHE_REUSE_KEEP:-0}" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT
commit=$(git -C "$src" rev-parse HEAD)
git clone -q --no-local "$src" "$work/clone"
git -C "$work/clone" checkout -q "$commit"
echo "ccache-reuse: commit $commit built in $work/clone"
export CCACHE_STATSLOG="$work/stats.log"
start=$(date +%s)
# A test name that matches nothing: ./test.sh configures and builds, ctest then runs no test.
if ! (cd "$work/clone" && ./test.sh -R '^$') >"$work/build.log" 2>&1; then
  tail -40 "$work/build.log"
  echo "ccache-reuse: the build in the clone failed (log above)" >&2
  exit 1
fi
echo "ccache-reuse: configure and build took $(($(date +%s) - start)) s"
ccache --show-log-stats
# The log holds one block per compiler call: "# <source>", then the call's counters.
python3 - "$work/stats.log" "$work/clone/" <<'PY'
import sys
log, clone = sys.argv[1], sys.argv[2]
calls = []
for line in open(log, errors="replace"):
    line = line.rstrip("\n")
    if line.startswith("# "):
        calls.append([line[2:], set()])
    elif calls and line:
        calls[-1][1].add(line)
hits = sum(1 for _, c in calls if "direct_cache_hit" in c or "preprocessed_cache_hit" in c)
missed = [s for s, c in calls if "cache_miss" in c]
print("ccache-reuse: %d compiler calls, %d hits, %d misses" % (len(calls), hits, len(missed)))
for s in sorted(missed):
    print("  missed: " + (s[len(clone):] if s.startswith(clone) else s))
PY
