#!/usr/bin/env bash
# The audio soak (not in CI): a daemon of its own with the default bed as ./run.sh starts it (both
# units streaming), white noise fed to the HT470DS's inputs, and for each ASIO buffer size
# `asiohost play --record` for SECONDS while the HT470DS records what it hears; then both recordings
# are compared block by block with what was fed and played (asiohost_soak_check), beside the
# dropouts the counters saw (asiohost's late switches, simctl status's stream errors).
#   platform/asiohost/bench/soak.sh [--build DIR] [--seconds N] [--sizes "64 128 256 1024"] [--burners N]
# --burners N runs N CPU burners at normal priority beside it (stress-ng, Debian's package) on the
# cores the soak runs on. One line per size:
#   size S: load L; switches N, late K (M missed, longest G ms); ASIO input: <compare>; unit heard: <compare>; streams: E errors
set -uo pipefail
cd "$(dirname "$0")/../../.."
build=build/release
seconds=60
sizes="64 128 256 1024"
burners=0
while [ $# -gt 0 ]; do
  case "$1" in
  --build) build=$2; shift 2 ;;
  --seconds) seconds=$2; shift 2 ;;
  --sizes) sizes=$2; shift 2 ;;
  --burners) burners=$2; shift 2 ;;
  *) echo "usage: $0 [--build DIR] [--seconds N] [--sizes \"64 128 256 1024\"] [--burners N]" >&2; exit 2 ;;
  esac
done
name=soak
. platform/asiohost/bench/daemon.sh
grep '^real time' <("$bin/simctl" status)

if [ "$burners" -gt 0 ]; then
  command -v stress-ng >/dev/null || { echo "soak: stress-ng is not installed (apt-get install stress-ng)" >&2; exit 1; }
  # They last the whole soak (each size takes its seconds and up to two minutes of set-up and
  # comparison); the end of the soak ends them.
  sizeCount=$(wc -w <<<"$sizes")
  stress-ng --cpu "$burners" --taskset "$(taskset -pc $$ | sed 's/.*: //')" --timeout $(((seconds + 120) * sizeCount + 120))s >/dev/null 2>&1 &
  pids+=($!)
fi

# Noise longer than every run: the feed starts over for each size.
"$check" noise "$work/noise.wav" $((seconds + 20)) 2 || exit 1
streamErrors() {
  "$bin/simctl" status | sed -n 's/.* packets, \([0-9]*\) errors.*/\1/p' | awk '{ n += $1 } END { print n + 0 }'
}
for size in $sizes; do
  "$bin/simhost_testclient" buffer-size "$size" >"$work/size.txt" 2>&1 || { echo "size $size: refused ($(cat "$work/size.txt"))"; continue; }
  "$bin/simctl" audio HT470DS --feed "$work/noise.wav" >/dev/null || exit 1
  before=$(streamErrors)
  "$bin/simctl" audio HT470DS --record "$work/heard.wav" --seconds "$seconds" >"$work/heard.txt" 2>&1 &
  recorder=$!
  "$bin/asiohost" play --seconds "$seconds" --out "$work/noise.wav" --record "$work/rec.wav" >"$work/play.txt" 2>&1
  wait "$recorder"
  after=$(streamErrors)
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  switches=$(sed -n 's/^switches: //p' "$work/play.txt")
  # The HT470DS's first inputs among the ASIO inputs: where the noise is found.
  input="start not found"
  for first in $(seq 0 2 34); do
    input=$("$check" compare "$work/noise.wav" "$work/rec.wav" "$size" 2 "$first") || true
    grep -q 'start at fed frame' <<<"$input" && break
  done
  heard=$("$check" compare "$work/noise.wav" "$work/heard.wav" "$size") || true
  echo "size $size: load $load; switches ${switches:-(none: $(tail -1 "$work/play.txt"))}; ASIO input: $input; unit heard: $heard; streams: $((after - before)) errors"
  # The real-time state after the run: a thread the guard held at normal scheduling shows here.
  grep '^real time' <("$bin/simctl" status) | sed 's/^/  /'
  # What the damaged blocks hold, one line each (the first eight).
  if grep -q 'damaged [1-9]' <<<"$input"; then "$check" damaged "$work/noise.wav" "$work/rec.wav" "$size" 2 "$first" | head -n 8 | sed 's/^/  ASIO input /'; fi
  if grep -q 'damaged [1-9]' <<<"$heard"; then "$check" damaged "$work/noise.wav" "$work/heard.wav" "$size" | head -n 8 | sed 's/^/  unit heard /'; fi
done
