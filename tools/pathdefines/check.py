#!/usr/bin/env python3
"""Fails when a compile line of the build defines a macro whose value names the source or the build
folder (NAME="/path/of/the/tree/..."): such an object differs in every clone, so that a build in
another folder (CI's) cannot take it from the compiler cache. jm_paths() in cmake/Jm.cmake gives
paths relative to the program's folder instead. Lists every such define with its source file.
Usage: check.py COMPILE_COMMANDS_JSON FOLDER...   (the folders that must not appear)"""
import json
import re
import shlex
import sys


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1]) as f:
            commands = json.load(f)
    except (OSError, ValueError) as error:
        print("pathdefines: cannot read %s: %s" % (sys.argv[1], error), file=sys.stderr)
        return 2
    folders = [f.rstrip("/") for f in sys.argv[2:]]
    found = []
    for entry in commands:
        words = shlex.split(entry.get("command", "")) if "command" in entry else entry.get("arguments", [])
        for i, word in enumerate(words):
            define = word[2:] if word.startswith("-D") and len(word) > 2 else (words[i + 1] if word == "-D" and i + 1 < len(words) else None)
            if define is None or "=" not in define:
                continue
            name, value = define.split("=", 1)
            if any(re.search(re.escape(folder) + r"(/|\"|$)", value) for folder in folders):
                found.append("%s: -D%s=%s" % (entry.get("file", "?"), name, value))
    for line in found:
        print(line)
    if found:
        print("pathdefines: the defines above (%d) name paths of the tree; give each with jm_paths() (cmake/Jm.cmake)" % len(found))
        return 1
    print("pathdefines: %d compile lines, none defines a path of the tree" % len(commands))
    return 0


if __name__ == "__main__":
    sys.exit(main())
