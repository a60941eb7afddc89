#!/usr/bin/env bash
# Builds the release tree and runs the main job: the simhost daemon with the default bed, showing
# its device tree; Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh
build=${JM_RUN_BUILD_DIR:-build/release}
. tools/ccache-env.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DJM_TESTS=OFF "${launcher[@]}"
cmake --build "$build" -j "${JM_JOBS:-$(nproc)}"

# The machine's socket: JM_SIMHOST_SOCKET when set, else the per-user default. The registry lives in
# the build's state folder, named absolute: the programs find their application-data folder below it
# from whatever folder they are started in.
socket_args=()
if [ -n "${JM_SIMHOST_SOCKET:-}" ] && [ "${JM_SIMHOST_SOCKET}" != none ]; then
  socket_args=(--socket "$JM_SIMHOST_SOCKET")
fi
# The programs the machine starts itself (the launcher's, those of the tray's menu) inherit the
# daemon's environment: without an X display they draw offscreen, where simctl screenshot shows them.
if [ -z "${DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then export QT_QPA_PLATFORM=offscreen; fi
# The build's package folder is the install medium D:; the daemon binds only installed drivers.
"$build/bin/simhost" "${socket_args[@]}" --state "$(cd "$build" && pwd)/state" --media "$(cd "$build" && pwd)/package" "$@" &
pid=$!
stop() {
  trap - INT TERM
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  exit 0
}
trap stop INT TERM
for _ in $(seq 100); do
  if "$build/bin/simctl" "${socket_args[@]}" status >/dev/null 2>&1; then break; fi
  if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; exit $?; fi
  sleep 0.1
done
# A fresh machine (or one whose install path names a host folder, an earlier run's) is set up by the
# installation package from D:, as a person installs the system: simsetup install copies the
# deliverables onto C:, registers the servers, installs the drivers and starts the launcher, which
# starts the connection manager and the tray program. On later starts the machine's Run key starts
# the launcher at logon; this script starts no program of the system itself.
path=$("$build/bin/simctl" "${socket_args[@]}" reg get 'HKLM\SOFTWARE\JEMORA\DOVodizu' Path 2>/dev/null || true)
case "$path" in
sz:[Cc]:\\*) ;;
*) "$build/bin/simsetup" install || echo "run.sh: simsetup install ended with $?; the daemon runs on" >&2 ;;
esac
# The status below is printed once both units stream both ways (the host receiving from each, its
# stream to them carrying packets, the audio child started), or after 60 s. At Ctrl-C the daemon's
# WM_ENDSESSION makes the connection manager stop the streams and save its preferences.
streaming() {
  local s
  s=$("$build/bin/simctl" "${socket_args[@]}" status) || return 1
  [ "$(grep -c 'receive channel .*, running: ' <<<"$s")" -ge 2 ] &&
    grep -q 'transmit channel [0-9]*, [0-9]* Hz, .*, running: [1-9]' <<<"$s" &&
    grep -q 'AUDIOSTREAM&ADAPTER_01\\.*started' <<<"$s"
}
for _ in $(seq 600); do
  streaming && break
  sleep 0.1
done
streaming || echo "run.sh: the units do not stream both ways after 60 s; the status below shows how far they got" >&2
"$build/bin/simctl" "${socket_args[@]}" status
echo "simhost is running (pid $pid); programs reach it through ${JM_SIMHOST_SOCKET:-the per-user socket}. Ctrl-C stops it."
wait "$pid" || true
