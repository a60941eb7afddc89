# The audio benches' daemon (sourced by soak.sh and gaps.sh, not run alone): a daemon of its own
# with the default bed as ./run.sh starts it, on a private socket in a fresh folder, the connection
# manager streaming both units and the ASIO driver registered. Set before sourcing: build (the tree),
# name (for messages and the folder). Gives: bin, check (the file tool), work (the folder, removed at
# the end unless JM_BENCH_KEEP is set), pids (the daemon first), streaming (a check that both units stream).
bin=$(cd "$build/bin" && pwd) || exit 1
check=${JM_SOAK_CHECK:-$bin/asiohost_soak_check}  # the benchmarks' build has it; a test tree names one
for p in "$bin/simhost" "$bin/simctl" "$bin/jmdcm" "$bin/asiohost" "$bin/simhost_testclient" "$check"; do
  [ -x "$p" ] || { echo "$name: $p is not built" >&2; exit 1; }
done
work=$(mktemp -d /tmp/jm-$name-XXXXXX)
chmod 700 "$work"
mkdir -m 700 "$work/run"
export JM_SIMHOST_SOCKET=$work/run/simhost.sock
pids=()
cleanup() {
  # The daemon ends its programs' sessions itself; what is still running after it has gone (or
  # after 30 s) is ended.
  "$bin/simctl" stop >/dev/null 2>&1
  for _ in $(seq 300); do kill -0 "${pids[0]}" 2>/dev/null || break; sleep 0.1; done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  # JM_BENCH_KEEP=1 keeps the folder (the daemon's and the programs' logs) for a look afterwards.
  if [ -n "${JM_BENCH_KEEP:-}" ]; then echo "$name: kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT INT TERM

# The drivers bound as the tests bind them (the benches measure audio, not the installation).
"$bin/simhost" --socket "$JM_SIMHOST_SOCKET" --state "$work/state" --builtin-drivers >"$work/simhost.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do "$bin/simctl" status >/dev/null 2>&1 && break; sleep 0.1; done
tools/setup-machine.sh "$bin" >/dev/null || { echo "$name: the machine's set-up failed" >&2; exit 1; }
"$bin/jmdcm" >"$work/jmdcm.log" 2>&1 &
pids+=($!)
streaming() {
  local s
  s=$("$bin/simctl" status) || return 1
  [ "$(grep -c 'receive channel .*, running: ' <<<"$s")" -ge 2 ] &&
    grep -q 'transmit channel [0-9]*, [0-9]* Hz, .*, running: [1-9]' <<<"$s"
}
for _ in $(seq 300); do streaming && break; sleep 0.1; done
streaming || { echo "$name: the units do not stream after 30 s" >&2; exit 1; }
"$bin/simhost_testclient" asio-register "$bin/libjmdasio64.so" >/dev/null || { echo "$name: the ASIO driver did not register" >&2; exit 1; }
