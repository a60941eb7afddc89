#!/usr/bin/env bash
# Lists every CTest test of a build tree with its labels, one "NAME LABEL[,LABEL]" line each, sorted:
# two trees' lists compared show a test lost, added or relabelled. Parameterised tests whose names
# print their parameter's bytes (which hold addresses, different in every run) show the bytes as
# "<bytes>".
# Usage: tools/test-list.sh [BUILD_DIR]      (default build/test)
set -euo pipefail
build=${1:-build/test}
cd "$build"
ctest --show-only=json-v1 | python3 -c '
import json, re, sys
for t in json.load(sys.stdin)["tests"]:
    labels = [v for p in t.get("properties", []) if p["name"] == "LABELS" for v in p["value"]]
    name = re.sub(r"<[0-9A-F -]+(\.\.\.)?>?", "<bytes>", t["name"])
    print(name, ",".join(labels))
' | sort
