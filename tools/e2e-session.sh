#!/usr/bin/env bash
# The whole system on a fresh simulated machine, driven only by the commands the README names:
# a new state folder and private socket, `simhost --media <tree>/package`, the ASIO buffer size the
# control panel stores, `simsetup install`; then the installed system is looked at (drivers, the
# launcher's programs unelevated from drive C: with no deliverable of the build mapped, the tray
# icon, both units streaming), the editor is started from the tray's menu and its windows are held
# against their references, a fader drag reaches the unit's memory, audio goes through the ASIO
# driver both ways and is compared sample for sample, and the uninstall is refused while a client
# holds the bus and afterwards leaves drive and registry as the fresh machine had them (but for the
# programs' own user settings). Each step prints its verdict; the exit status is 1 when one failed.
#
# Usage: tools/e2e-session.sh [--tree DIR] [--seconds N] [--out DIR]
#   --tree DIR   a built tree (CTest passes the test tree); without it the Release tree is built as
#                ./run.sh builds it (build/release)
#   --seconds N  seconds of audio each way (default 10)
#   --out DIR    where every WAV, PNG, difference picture and status goes (default
#                build/release/e2e/<time>/)
# JM_REWRITE_REFERENCES=1 rewrites the references in tools/e2e/references/ from this run's pictures.
set -uo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
tree="" seconds=10 out=""
while [ $# -gt 0 ]; do
  case $1 in
  --tree) tree=${2:?--tree needs a folder}; shift 2 ;;
  --seconds) seconds=${2:?--seconds needs a number}; shift 2 ;;
  --out) out=${2:?--out needs a folder}; shift 2 ;;
  *) echo "usage: tools/e2e-session.sh [--tree DIR] [--seconds N] [--out DIR]" >&2; exit 2 ;;
  esac
done
case $seconds in '' | *[!0-9]* | 0) echo "e2e-session: --seconds must be a whole number of at least 1" >&2; exit 2 ;; esac
if [ -z "$tree" ]; then
  cd "$src" || exit 1
  tools/deps.sh || exit 1
  tree=build/release
  . tools/ccache-env.sh
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DJM_TESTS=OFF "${launcher[@]}" >/dev/null || exit 1
  cmake --build "$tree" -j "${JM_JOBS:-$(nproc)}" || exit 1
fi
tree=$(cd "$tree" && pwd) || exit 2
bin=$tree/bin
[ -n "$out" ] || out=$tree/e2e/$(date +%Y%m%d-%H%M%S)
rm -rf "$out"
mkdir -p "$out" || exit 2
out=$(cd "$out" && pwd)
refs=$src/tools/e2e/references
# The programs draw offscreen, as the references were drawn (simctl screenshot shows them).
export QT_QPA_PLATFORM=offscreen
started=$(date +%s)

# The machine: a state folder of this run's and a socket in a private folder (mode 700; a socket's
# path must stay short, so it lies under /tmp whatever --out is).
state=$out/state
sockdir=$(mktemp -d "${TMPDIR:-/tmp}/jm-e2e.XXXXXX") || exit 2
export JM_SIMHOST_SOCKET=$sockdir/simhost.sock
failed=0
daemon=""
pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  if [ -n "$daemon" ]; then
    "$bin/simctl" stop >/dev/null 2>&1 || kill -TERM "$daemon" 2>/dev/null
    wait "$daemon" 2>/dev/null
  fi
  # A program of the session's machine that outlived it (one a failed step left running) goes too.
  for exe in /proc/[0-9]*/exe; do
    case $(readlink "$exe" 2>/dev/null) in "$state/drive-c/"*) p=${exe#/proc/}; kill -9 "${p%/exe}" 2>/dev/null ;; esac
  done
  rm -rf "$sockdir"
}
trap finish EXIT
pass() { printf 'e2e: %-58s ok%s\n' "$1" "${2:+ ($2)}"; }
fail() {
  printf 'e2e: %-58s FAILED: %s\n' "$1" "$2"
  failed=1
}
ctl() { "$bin/simctl" "$@"; }
# Polls CMD every 0.2 s until it succeeds or SECONDS have gone.
poll() {
  local seconds=$1
  shift
  local end=$(($(date +%s) + seconds))
  while :; do
    "$@" && return 0
    [ "$(date +%s)" -lt "$end" ] || return 1
    sleep 0.2
  done
}
status() { ctl status >"$out/status.txt" 2>&1 && cat "$out/status.txt"; }
# The fresh (or current) machine's drive C: and registry, for the uninstall's comparison.
snapshot() {
  (cd "$state/drive-c" && find . -mindepth 1 | LC_ALL=C sort) >"$out/$1-files.txt"
  ctl reg list 'HKLM' >"$out/$1-hklm.txt" 2>&1
  ctl reg list 'HKCU' >"$out/$1-hkcu.txt" 2>&1
}

"$bin/simhost" --socket "$JM_SIMHOST_SOCKET" --state "$state" --media "$tree/package" >"$out/simhost.log" 2>&1 &
daemon=$!
if poll 20 ctl status >/dev/null 2>&1; then pass "a fresh machine answers" "$state"; else
  fail "a fresh machine answers" "simhost did not answer within 20 s ($out/simhost.log)"
  exit 1
fi
snapshot fresh
# 1024-sample buffers (the stored size counts both halves) hold against the sanitizer build's timing;
# the value is the control panel's setting, which the driver package's removal takes with it.
ctl reg set 'HKLM\SOFTWARE\JEMORA\DOVodizu\ASIO' BufferSize dword:2048 >/dev/null ||
  fail "the ASIO buffer size stored" "simctl reg set failed"

# The installation.
if "$bin/simsetup" install >"$out/install.txt" 2>&1; then pass "simsetup install"; else
  fail "simsetup install" "exit status $? ($(tail -n 1 "$out/install.txt"))"
fi
installed() {
  local s
  s=$(status) || return 1
  grep -q '(driver jmdbus, started)' <<<"$s" && grep -q '(driver jmdaudio, started)' <<<"$s" &&
    grep -q '(driver jmdmidi, started)' <<<"$s" &&
    grep -Eq '^  [0-9]+ jmdcm\.exe .*not elevated\): .*drive-c' <<<"$s" &&
    grep -Eq '^  [0-9]+ jmdtray\.exe .*not elevated\): .*drive-c' <<<"$s" &&
    sed -n '/^notification area:/,/^tasks:/p' <<<"$s" | grep -q jmdtray &&
    sed -n '/^tasks:/,/^shutdown:/p' <<<"$s" | grep -q '(none)' &&
    [ "$(grep -c 'receive channel .*, running: ' <<<"$s")" -ge 2 ] &&
    grep -q 'transmit channel [0-9]*, [0-9]* Hz, .*, running: [1-9]' <<<"$s"
}
if poll 60 installed; then pass "drivers started, jmdcm and jmdtray unelevated from C:, units streaming"; else
  fail "drivers started, jmdcm and jmdtray unelevated from C:, units streaming" "not within 60 s ($out/status.txt)"
fi
cp "$out/status.txt" "$out/status-installed.txt"

# Every process of ours runs an image under drive-c and maps no deliverable of the build tree (the
# package's links name the deliverables; the platform's libraries stay where the build put them).
deliverables=$(find "$tree/package" -type l -exec readlink -f {} \; | LC_ALL=C sort -u)
ours() { sed -n 's/^  [0-9]* \(jmdcm\|jmdtray\|HTEditor\)\.exe (pid \([0-9]*\),.*/\1 \2/p' "$out/status.txt"; }
check_images() {
  local what=$1 bad=""
  status >/dev/null
  while read -r name pid; do
    [ -n "$pid" ] || continue
    local exe
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null)
    case $exe in "$state/drive-c/"*) ;; *) bad="$bad $name runs $exe;" ;; esac
    local mapped
    mapped=$(awk '{print $6}' "/proc/$pid/maps" 2>/dev/null | LC_ALL=C sort -u | LC_ALL=C comm -12 - <(echo "$deliverables"))
    [ -z "$mapped" ] || bad="$bad $name maps $(echo $mapped);"
  done < <(ours)
  if [ -z "$bad" ]; then pass "$what run from drive C: only"; else fail "$what run from drive C: only" "$bad"; fi
}
check_images "jmdcm and jmdtray"

# The editor from the tray's menu; its window against its reference once the mixer has connected.
shots=$out/shots
# Compares the window TITLE's picture (written by simctl screenshot PROGRAM into DIR) with REF.
image_matches() {
  local program=$1 title=$2 ref=$3 dir=$4
  rm -rf "$dir" && mkdir -p "$dir"
  ctl screenshot "$program" "$dir" >/dev/null 2>&1 || return 1
  [ -f "$dir/$title.png" ] || return 1
  if [ "${JM_REWRITE_REFERENCES:-0}" = 1 ]; then
    mkdir -p "$refs" && cp "$dir/$title.png" "$refs/$ref"
    return 0
  fi
  "$bin/e2e_check" image "$dir/$title.png" "$refs/$ref" --diff "$dir/$title-difference.png" >"$dir/verdict.txt" 2>&1
}
picture() {
  local what=$1 program=$2 title=$3 ref=$4 dir=$5
  if poll 60 image_matches "$program" "$title" "$ref" "$dir"; then pass "$what"; else
    fail "$what" "$(tail -n 1 "$dir/verdict.txt" 2>/dev/null) ($dir)"
  fi
}
# The mixer's strip 0 given the channel-strip processor (its effect button is enabled then), as
# another client of the unit's memory sets it, before the editor starts.
ctl param HT470DS 3 0 --set 1 >/dev/null || fail "MIC 1 given the channel strip" "simctl param --set failed"
ctl tray jmdtray rclick >/dev/null 2>&1 || fail "the tray's menu opens" "simctl tray jmdtray rclick failed"
menu=$(ctl menu 2>&1)
echo "$menu" >"$out/tray-menu.txt"
# The menu's lines: "  ID<tab>TEXT<tab>STATE".
entry=$(awk -F'\t' '$2 ~ /Editor/ {print $2; exit}' <<<"$menu")
if [ -n "$entry" ] && ctl menu "$entry" >/dev/null 2>&1; then pass "the tray's menu starts the editor" "$entry"; else
  fail "the tray's menu starts the editor" "no editor entry in: $(tr '\n' ' ' <<<"$menu")"
fi
editor_up() { status | grep -Eq '^  [0-9]+ HTEditor\.exe .*not elevated\): .*drive-c'; }
poll 30 editor_up || fail "HTEditor runs unelevated from C:" "not within 30 s"
# HTEditor shows the first unit of the driver's list, on the default bed the HT470R; the HT470DS's
# selector button is the second (the buttons are 36 pixels apart from y 78).
poll 30 ctl screenshot HTEditor "$shots/start" >/dev/null 2>&1
ctl input HTEditor click 32 114 >/dev/null 2>&1
picture "the HT470DS mixer matches its reference" HTEditor "ZE Zoruro" hteditor-ht470ds.png "$shots/mixer"
check_images "jmdcm, jmdtray and HTEditor"

# MIC 1's fader (ChSendBus1Level, address 25, channel 0) dragged to the top of its track reaches
# the unit's memory as the parameter's maximum within 5 s.
ctl input HTEditor drag 101 359 101 250 >"$out/drag.txt" 2>&1 || fail "the fader drag is delivered" "$(cat "$out/drag.txt")"
at_top() { ctl param HT470DS 25 0 2>/dev/null | grep -q ': 127$'; }
if poll 5 at_top; then pass "the fader drag reaches the unit's memory" "127"; else
  fail "the fader drag reaches the unit's memory" "$(ctl param HT470DS 25 0 2>&1)"
fi
picture "the mixer after the drag matches its reference" HTEditor "ZE Zoruro" hteditor-dragged.png "$shots/dragged"
# The strip's channel-strip button opens the strip editor from the installed fx folder.
ctl input HTEditor click 103 164 >/dev/null 2>&1
picture "the channel strip's window matches its reference" HTEditor "Velora Morphing Ch.Strip" strip-window.png "$shots/strip"

# Audio both ways through the ASIO driver: what the host plays on the HT470DS's 18 outputs is what
# the unit's receiver decodes, and what is fed into the unit's inputs is what the host records.
audio=$out/audio
mkdir -p "$audio"
errors() { grep -o '[0-9]* errors' "$out/status.txt" | awk '{s += $1} END {print s + 0}'; }
status >/dev/null
errors_before=$(errors)
"$bin/e2e_check" signal "$audio/played.wav" --channels 36 --seconds "$seconds" >/dev/null &&
  "$bin/e2e_check" signal "$audio/feed.wav" --channels 18 --seconds "$seconds" >/dev/null ||
  fail "the test signals written" "e2e_check signal failed"
ctl audio HT470DS --record "$audio/heard.wav" --seconds $((seconds + 8)) >"$audio/heard.txt" 2>&1 &
recorder=$!
"$bin/asiohost" play --seconds $((seconds + 5)) --out "$audio/played.wav" --record "$audio/captured.wav" >"$audio/asiohost.txt" 2>&1 &
host=$!
pids+=("$recorder" "$host")
plays() { grep -q '^  1 s:' "$audio/asiohost.txt"; }
if poll 30 plays; then
  ctl audio HT470DS --feed "$audio/feed.wav" >"$audio/feed.txt" 2>&1 || fail "the unit's inputs fed" "$(cat "$audio/feed.txt")"
else
  fail "asiohost plays" "$(tail -n 3 "$audio/asiohost.txt")"
fi
wait "$host" || fail "asiohost play" "exit status $? ($(tail -n 1 "$audio/asiohost.txt"))"
wait "$recorder" || fail "simctl audio --record" "$(cat "$audio/heard.txt")"
pids=()
if grep -q 'buffer size: 1024 samples' "$audio/asiohost.txt"; then pass "asiohost plays with 1024-sample buffers"; else
  fail "asiohost plays with 1024-sample buffers" "$(grep 'buffer size' "$audio/asiohost.txt")"
fi
grep '^switches:' "$audio/asiohost.txt" >"$audio/switches.txt"
# The HT470DS's channels by the names asiohost prints: host output n plays file channel n, and the
# k-th of the unit's outputs is channel k of its receiver's recording (PLAYED:RECORDED); fed channel
# k comes back on the host's input of the unit's k-th name (FED:RECORDED).
channels() { sed -n "s/^  $1 *\([0-9]*\): HT470DS .*/\1/p" "$audio/asiohost.txt"; }
outputs=$(channels out | awk '{printf "%s%s:%d", (NR > 1 ? "," : ""), $1, NR - 1}')
inmap=$(channels in | awk '{printf "%s%d:%s", (NR > 1 ? "," : ""), NR - 1, $1}')
if [ "$(tr -cd , <<<"$outputs" | wc -c)" -eq 17 ] &&
  "$bin/e2e_check" audio "$audio/played.wav" "$audio/heard.wav" --map "$outputs" >"$audio/outputs.txt" 2>&1; then
  pass "the HT470DS's 18 outputs heard exact" "$(grep -o 'offset [0-9]*' "$audio/outputs.txt" | head -n 1)"
else fail "the HT470DS's 18 outputs heard exact" "$(grep -v exact "$audio/outputs.txt" | head -n 2 | tr '\n' ' ')"; fi
if [ "$(tr -cd , <<<"$inmap" | wc -c)" -eq 17 ] &&
  "$bin/e2e_check" audio "$audio/feed.wav" "$audio/captured.wav" --map "$inmap" >"$audio/inputs.txt" 2>&1; then
  pass "the HT470DS's 18 inputs recorded exact" "$(grep -o 'offset [0-9]*' "$audio/inputs.txt" | head -n 1)"
else fail "the HT470DS's 18 inputs recorded exact" "$(grep -v exact "$audio/inputs.txt" | head -n 2 | tr '\n' ' ')"; fi
status >/dev/null
if [ "$(errors)" = "$errors_before" ]; then pass "the streams' error counts did not move" "$errors_before"; else
  fail "the streams' error counts did not move" "$errors_before before, $(errors) after"
fi

# The uninstall: refused while a client holds the bus, then it takes down what the install put down.
"$bin/vst3host" --extension ht_extension_u --watch --watch-for 60 >"$out/holder.txt" 2>&1 &
holder=$!
pids+=("$holder")
# The extension holds the bus once its devices are registered: its first watch print names them.
holds() { grep -q 'HT470' "$out/holder.txt"; }
poll 30 holds || fail "the host extension holds the bus" "$(tail -n 2 "$out/holder.txt")"
if "$bin/simsetup" uninstall >"$out/uninstall-refused.txt" 2>&1; then
  fail "simsetup uninstall refused while the bus is held" "it went ahead"
else pass "simsetup uninstall refused while the bus is held" "$(tail -n 1 "$out/uninstall-refused.txt")"; fi
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
pids=()
# The machine lets go of the holder's handles once it has seen the program leave.
gone() { ! status | grep -q 'vst3host'; }
poll 30 gone || fail "the host extension's program leaves the machine" "$(grep vst3host "$out/status.txt")"
cp "$out/status.txt" "$out/status-before-uninstall.txt"
if "$bin/simsetup" uninstall >"$out/uninstall.txt" 2>&1; then pass "simsetup uninstall"; else
  fail "simsetup uninstall" "exit status $? ($(tail -n 1 "$out/uninstall.txt"))"
fi
snapshot after
# The two keys above the buffer size this session stored before the install are the session's own.
grep -vxF -e 'HKLM\SOFTWARE\JEMORA' -e 'HKLM\SOFTWARE\JEMORA\DOVodizu' "$out/after-hklm.txt" >"$out/after-hklm.tmp" &&
  mv "$out/after-hklm.tmp" "$out/after-hklm.txt"
# The programs' own user settings (HKCU, the application-data folder) stay, as a setup leaves them.
if diff -u "$out/fresh-files.txt" "$out/after-files.txt" >"$out/files.diff" &&
  diff -u "$out/fresh-hklm.txt" "$out/after-hklm.txt" >"$out/hklm.diff"; then
  pass "drive C: and HKLM as the fresh machine had them" "user settings kept: $(diff "$out/fresh-hkcu.txt" "$out/after-hkcu.txt" | grep -c '^>')"
else
  fail "drive C: and HKLM as the fresh machine had them" "$(cat "$out/files.diff" "$out/hklm.diff" 2>/dev/null | grep '^[-+][^-+]' | head -n 5 | tr '\n' ' ')"
fi

echo "e2e: $(($(date +%s) - started)) s; everything this run made is in $out"
[ $failed -eq 0 ] && echo "e2e: every step passed" || echo "e2e: some steps FAILED"
exit $failed
