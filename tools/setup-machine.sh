#!/usr/bin/env bash
# The installation's steps on a running simhost daemon, as the installers will take them; until they
# exist, the daemon tests' client program makes the requests: the bus driver's device on
# "\\.\1394BUS0" (persistent: the next start brings it back from the registry), the programs' folder
# as the install path (HKLM\SOFTWARE\JEMORA\DOVodizu "Path": CreateProcess finds the programs there,
# the connection manager reads it for its new-card finder), and the in-process servers registered
# through their own DllRegisterServer: the transfer library, the register-space server and the
# parameter memory service. run.sh runs it once the daemon answers; the acceptance tests run it on
# their own daemons.
# Usage: tools/setup-machine.sh BIN_DIR (the daemon: JM_SIMHOST_SOCKET, else the per-user socket).
# Each step that fails is reported with its error; the exit status is then 1.
set -uo pipefail
bin=${1:?usage: tools/setup-machine.sh BIN_DIR}
bin=$(cd "$bin" && pwd) || exit 1
failed=0
fail() {
  echo "setup-machine: $*" >&2
  failed=1
  return 1
}
# The client program's request; its output, or the failure reported.
request() {
  local what=$1 out rc
  shift
  out=$("$bin/simhost_testclient" "$@" 2>&1)
  rc=$?
  if [ $rc -ne 0 ]; then
    fail "$what failed (exit status $rc): ${out:-no output}"
    return 1
  fi
  printf '%s\n' "$out"
}

if ! status=$("$bin/simctl" status 2>&1); then
  fail "no daemon answers: $status"
  exit 1
fi
if ! grep -q 'V1394\\JMDBUS\\' <<<"$status"; then
  if added=$(request "adding the bus driver's device" bus-add) && { [ "$added" = "error 0" ] || fail "adding the bus driver's device failed: $added"; }; then
    for _ in $(seq 50); do
      "$bin/simctl" status 2>/dev/null | grep -q 'V1394\\JMDBUS\\.*started' && break
      sleep 0.1
    done
    "$bin/simctl" status 2>/dev/null | grep -q 'V1394\\JMDBUS\\.*started' || fail "the bus driver's device did not start within 5 s"
  fi
fi
if path=$(request "reading the install path" reg-read Path) && [ "$path" = "value (none)" ]; then
  request "writing the install path" reg-write Path "$bin/" >/dev/null
fi
for lib in libjmdasync.so libjmdhal.so libParmBank.so; do
  if [ ! -f "$bin/$lib" ]; then
    fail "$bin/$lib is not built"
    continue
  fi
  request "registering $lib" com-register "$bin/$lib" >/dev/null
done
exit $failed
