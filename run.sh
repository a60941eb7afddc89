#!/usr/bin/env bash
# Builds the release tree and runs the main job.
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh
build=${JM_RUN_BUILD_DIR:-build/release}
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DJM_TESTS=OFF "${launcher[@]}"
cmake --build "$build" -j "${JM_JOBS:-$(nproc)}"
if [ -x "$build/bin/jmdemo" ]; then
  exec "$build/bin/jmdemo" "$@"
fi
echo "nothing to run yet"
