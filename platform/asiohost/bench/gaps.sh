#!/usr/bin/env bash
# The gap after a bus reset or an unplug (not in CI): a daemon of its own with both units streaming
# (bench/daemon.sh), noise fed to the HT470DS's inputs, and for each event `asiohost play --record`
# for 20 s with the event 4 s in (an unplug is followed by its plug 3 s later, or --off seconds).
# Meanwhile the machine's status is read every 50 ms and each change of a unit's or a stream's line
# is kept with its time from the event. Per event it prints the recording's gaps (asiohost_soak_check gaps), the
# ASIO host's reset lines and that timeline, so that a gap can be split into its parts: the reset
# itself, the connection manager's settling and re-connection, the streams' restart, the ASIO
# driver's reset request and the host's restart.
#   platform/asiohost/bench/gaps.sh [--build DIR] [--size N] [--off S] [--events "reset unplug-master unplug-other"]
# With --off 3 the plug's reset can fall into the connection manager's pass after the unplug (it
# starts 2.0-2.5 s after the unplug's resets); that pass then fails and the worker runs another one
# once the bus has settled after the plug. A longer time off shows the other unit alone.
set -uo pipefail
cd "$(dirname "$0")/../../.."
build=build/release
size=256
off=3
events="reset unplug-master unplug-other"
while [ $# -gt 0 ]; do
  case "$1" in
  --build) build=$2; shift 2 ;;
  --size) size=$2; shift 2 ;;
  --off) off=$2; shift 2 ;;
  --events) events=$2; shift 2 ;;
  *) echo "usage: $0 [--build DIR] [--size N] [--off S] [--events \"reset unplug-master unplug-other\"]" >&2; exit 2 ;;
  esac
done
name=gaps
. platform/asiohost/bench/daemon.sh
"$bin/simhost_testclient" buffer-size "$size" >/dev/null 2>&1 || { echo "gaps: buffer size $size refused" >&2; exit 1; }
"$check" noise "$work/noise.wav" 40 2 || exit 1
now() { date +%s%3N; }

# Every 50 ms until the file $work/stop exists: the status lines of units and streams, first as
# they are before the event ("before"), then each new line as "+MS line" and each line that went
# as "+MS gone: line", from the time in
# $work/t0, which the caller writes once $work/ready exists.
snapshot() {
  "$bin/simctl" status 2>/dev/null | grep -E '^    (HT470|TARVO)|channel [0-9]+, [0-9]+ Hz|AUDIOSTREAM.*(started|stopped)' |
    sed -E 's/: [0-9]+ packets (sent|received)(, .*)?/: \1/; s/(running|stopped): .*/\1/'
}
watch() {
  local last cur t0
  last=$(snapshot)
  sed 's/^/before   /' <<<"$last"
  touch "$work/ready"
  while [ ! -e "$work/t0" ]; do sleep 0.01; done
  t0=$(cat "$work/t0")
  while [ ! -e "$work/stop" ]; do
    cur=$(snapshot)
    if [ "$cur" != "$last" ]; then
      local t=$(($(now) - t0))
      diff <(echo "$last") <(echo "$cur") | sed -n "s/^> /+$t ms  /p; s/^< /+$t ms  gone: /p"
      last=$cur
    fi
    sleep 0.05
  done
}

for event in $events; do
  case "$event" in
  reset) act() { "$bin/simctl" reset >/dev/null; } ;;
  unplug-master) act() { "$bin/simctl" unplug HT470R >/dev/null; sleep "$off"; "$bin/simctl" plug HT470R >/dev/null; } ;;
  unplug-other) act() { "$bin/simctl" unplug HT470DS >/dev/null; sleep "$off"; "$bin/simctl" plug HT470DS >/dev/null; } ;;
  *) echo "gaps: unknown event $event" >&2; continue ;;
  esac
  for _ in $(seq 300); do streaming && break; sleep 0.1; done
  "$bin/simctl" audio HT470DS --feed "$work/noise.wav" >/dev/null || exit 1
  rm -f "$work/stop" "$work/ready" "$work/t0"
  "$bin/asiohost" play --seconds 20 --out "$work/noise.wav" --record "$work/rec.wav" >"$work/play.txt" 2>&1 &
  player=$!
  watch >"$work/timeline.txt" &
  watcher=$!
  sleep 4
  while [ ! -e "$work/ready" ]; do sleep 0.01; done
  now >"$work/t0.new" && mv "$work/t0.new" "$work/t0"
  act
  wait "$player"
  touch "$work/stop"
  wait "$watcher"
  echo "== $event (buffer $size, off ${off} s, load $(cut -d' ' -f1-3 /proc/loadavg))"
  input="start not found"
  for first in $(seq 0 2 34); do
    input=$("$check" gaps "$work/noise.wav" "$work/rec.wav" "$size" 2 "$first") && break
  done
  echo "${input:-no gap}"
  grep '^reset request' "$work/play.txt"
  grep '^switches' "$work/play.txt" || tail -3 "$work/play.txt"
  cat "$work/timeline.txt"
done
