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
# the build's state folder.
socket_args=()
if [ -n "${JM_SIMHOST_SOCKET:-}" ] && [ "${JM_SIMHOST_SOCKET}" != none ]; then
  socket_args=(--socket "$JM_SIMHOST_SOCKET")
fi
"$build/bin/simhost" "${socket_args[@]}" --state "$build/state" "$@" &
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
# The bus driver's device on "\\.\1394BUS0", added as the installation tools add it (persistent: the
# next start brings it back from the registry). Until those tools exist, the daemon tests' client
# program makes the request.
if ! "$build/bin/simctl" "${socket_args[@]}" status | grep -q 'V1394\\JMDBUS\\'; then
  "$build/bin/simhost_testclient" bus-add >/dev/null || true
  for _ in $(seq 50); do
    "$build/bin/simctl" "${socket_args[@]}" status | grep -q 'V1394\\JMDBUS\\.*started' && break
    sleep 0.1
  done
fi
# The programs' folder as the install path (HKLM\SOFTWARE\JEMORA\DOVodizu "Path": CreateProcess
# finds the programs there, the connection manager reads it for its new-card finder), and the
# transfer library and the register-space server registered, as the installer will do; until it
# exists, the daemon tests' client program writes the value and calls their DllRegisterServer.
bin="$(cd "$build/bin" && pwd)"
if [ "$("$build/bin/simhost_testclient" reg-read Path 2>/dev/null)" = "value (none)" ]; then
  "$build/bin/simhost_testclient" reg-write Path "$bin/" >/dev/null || true
fi
for lib in libjmdasync.so libjmdhal.so; do
  [ -f "$bin/$lib" ] && "$build/bin/simhost_testclient" com-register "$bin/$lib" >/dev/null || true
done
# The connection manager, a client program of the daemon: it connects the units that appear and
# starts their streams (the bus driver's audio and MIDI children come up with the function drivers
# on them); at Ctrl-C the daemon's WM_ENDSESSION makes it stop the streams, remove the units and
# save its preferences. The status below is printed once both units stream both ways (the host
# receiving from each, its stream to them carrying packets, the audio child started), or after 30 s.
"$build/bin/jmdcm" &
streaming() {
  local s
  s=$("$build/bin/simctl" "${socket_args[@]}" status) || return 1
  [ "$(grep -c 'receive channel .*, running: ' <<<"$s")" -ge 2 ] &&
    grep -q 'transmit channel [0-9]*, [0-9]* Hz, .*, running: [1-9]' <<<"$s" &&
    grep -q 'AUDIOSTREAM&ADAPTER_01\\.*started' <<<"$s"
}
for _ in $(seq 300); do
  streaming && break
  sleep 0.1
done
# The ASIO driver registered, as the installer will register it; until the installer exists, the
# daemon tests' client program calls the driver's own registration. ASIO hosts (build/release/bin/asiohost)
# then find it.
"$build/bin/simhost_testclient" asio-register "$(cd "$build/bin" && pwd)/libjmdasio64.so" >/dev/null || true
"$build/bin/simctl" "${socket_args[@]}" status
echo "simhost is running (pid $pid); programs reach it through ${JM_SIMHOST_SOCKET:-the per-user socket}. Ctrl-C stops it."
wait "$pid" || true
