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
bin="$(cd "$build/bin" && pwd)"
# The driver package installed from the medium and the virtual bus device added, by the installation
# tools as client programs of the daemon, unless the device tree has the started bus device already
# (the store and the persistent device bring it back at every start).
bus_started() { "$build/bin/simctl" "${socket_args[@]}" status 2>/dev/null | grep -q 'V1394\\JMDBUS\\.*(driver jmdbus, started)'; }
if ! bus_started; then
  "$bin/jmdinstall" 'D:\Drivers\jmdbus.inf' || echo "run.sh: jmdinstall ended with $?" >&2
  # The adder's exit code is the number of buses that have the device now, 255 (-1) for none.
  added=0
  "$bin/jmdaddvdev" >/dev/null || added=$?
  if [ "$added" -eq 255 ]; then echo "run.sh: jmdaddvdev added the bus device on no bus" >&2; fi
  for _ in $(seq 50); do
    bus_started && break
    sleep 0.1
  done
  bus_started || echo "run.sh: the bus device did not start within 5 s" >&2
fi
# The installation's other steps on the machine (tools/setup-machine.sh): the programs' folder as the
# install path, the transfer library, the register-space server and the parameter memory service
# registered; each step that fails is reported here with its error.
tools/setup-machine.sh "$bin" || echo "run.sh: the machine's set-up was not complete (above); the daemon runs on" >&2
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
streaming || echo "run.sh: the units do not stream both ways after 30 s; the status below shows how far they got" >&2
# The ASIO driver registered, as the installer will register it; until the installer exists, the
# daemon tests' client program calls the driver's own registration. ASIO hosts (build/release/bin/asiohost)
# then find it.
if ! out=$("$build/bin/simhost_testclient" asio-register "$bin/libjmdasio64.so" 2>&1); then
  echo "run.sh: registering $bin/libjmdasio64.so failed: ${out:-no answer}" >&2
fi
"$build/bin/simctl" "${socket_args[@]}" status
echo "simhost is running (pid $pid); programs reach it through ${JM_SIMHOST_SOCKET:-the per-user socket}. Ctrl-C stops it."
wait "$pid" || true
