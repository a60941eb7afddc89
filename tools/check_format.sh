#!/usr/bin/env bash
# Fails when a tracked C or C++ source file differs from what clang-format makes of it
# (the repository's .clang-format). Run from anywhere; lists the files to format.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null 2>&1 || { echo "check_format: clang-format is missing (tools/deps.sh installs it)"; exit 2; }
mapfile -t files < <(git ls-files -co --exclude-standard '*.c' '*.cpp' '*.h' '*.hpp' | grep -v '^build/' || true)
existing=()
for f in "${files[@]}"; do [ -f "$f" ] && existing+=("$f"); done
mapfile -t bad < <(printf '%s\0' "${existing[@]}" | xargs -0 -P "$(nproc)" -n 40 clang-format --dry-run -Werror 2>&1 |
    sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ ${#bad[@]} -gt 0 ]; then
    echo "check_format: these files are not formatted (run: clang-format -i FILE):"
    printf '  %s\n' "${bad[@]}"
    exit 1
fi
echo "check_format: ${#existing[@]} files formatted"
