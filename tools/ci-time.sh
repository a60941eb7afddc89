#!/usr/bin/env bash
# Measures what CI costs on a two-core machine: the commit at HEAD is cloned into a temporary folder
# and ./test.sh runs there under `taskset -c 0,1` twice, first with an empty ccache (a folder of its
# own), then in a second fresh clone with the cache the first run filled. Prints, for both runs, the
# configure, build and test wall times, the number of tests, the machine's load average while it ran,
# and the twenty slowest tests; after the warm run, ccache's statistics.
# Usage: tools/ci-time.sh [CPUS]      (CPUS: taskset's list, default 0,1)
# Needs about 10 GB of disk in $TMPDIR (two sanitizer trees and the cache); removes them at the end
# unless JM_CI_TIME_KEEP=1.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
cpus=${1:-0,1}
work=$(mktemp -d "${TMPDIR:-/tmp}/jm-ci-time.XXXXXX")
cleanup() { [ "${JM_CI_TIME_KEEP:-0}" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT
export CCACHE_DIR="$work/ccache"
mkdir -p "$CCACHE_DIR"
commit=$(git -C "$src" rev-parse HEAD)
echo "ci-time: commit $commit, cpus $cpus ($(taskset -c "$cpus" nproc) usable), $(nproc) on the machine"

# One run: clone, then ./test.sh with every output line stamped, so that its phases can be timed.
run() {
  local name=$1 dir="$work/$1"
  git clone -q --no-local "$src" "$dir"
  git -C "$dir" checkout -q "$commit"
  local loadlog="$work/$name.load"
  (while sleep 15; do cut -d' ' -f1 /proc/loadavg; done) >"$loadlog" &
  local sampler=$!
  local rc=0
  (cd "$dir" && taskset -c "$cpus" ./test.sh 2>&1) | while IFS= read -r line; do
    printf '%s %s\n' "$(date +%s.%N)" "$line"
  done >"$work/$name.log" || rc=$?
  kill "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  report "$name" "$rc"
}

report() {
  local name=$1 rc=$2 log="$work/$1.log"
  python3 - "$log" "$work/$name.load" "$name" "$rc" <<'EOF'
import re, sys
log, loadlog, name, rc = sys.argv[1:5]
lines = []
for raw in open(log, errors="replace"):
    stamp, _, text = raw.rstrip("\n").partition(" ")
    lines.append((float(stamp), text))
start = lines[0][0] if lines else 0.0
end = lines[-1][0] if lines else 0.0
def first(pattern):
    for t, text in lines:
        if re.search(pattern, text):
            return t
    return None
conf_start = first(r"^-- ") or start
conf_end = first(r"Build files have been written") or conf_start
test_start = first(r"^Test project ") or end
tests = []
for _, text in lines:
    m = re.search(r"Test +#\d+: (\S+) [.*]+ *(Passed|\*+Failed|\*+Timeout|\*+Exception|Skipped|\S+)[^0-9]*([0-9.]+) sec", text)
    if m:
        tests.append((float(m.group(3)), m.group(1), m.group(2)))
summary = next((text for _, text in lines if re.search(r"tests passed|tests failed", text)), "no test summary")
loads = [float(x) for x in open(loadlog).read().split()]
def mmss(s):
    return "%d min %02d s" % (s // 60, s % 60)
print("== %s run (exit %s)" % (name, rc))
print("  set-up (deps, format):  %s" % mmss(conf_start - start))
print("  configure:              %s" % mmss(conf_end - conf_start))
print("  build:                  %s" % mmss(test_start - conf_end))
print("  tests:                  %s" % mmss(end - test_start))
print("  total:                  %s" % mmss(end - start))
print("  %s; %d tests timed" % (summary.strip(), len(tests)))
if loads:
    print("  load average (1 min, every 15 s): min %.1f, mean %.1f, max %.1f" % (min(loads), sum(loads) / len(loads), max(loads)))
print("  slowest tests:")
for secs, test, result in sorted(tests, reverse=True)[:20]:
    print("    %7.2f s  %s%s" % (secs, test, "" if result == "Passed" else "  (" + result + ")"))
EOF
}

run cold
ccache -z >/dev/null
run warm
echo "== ccache after the warm run"
ccache -s
