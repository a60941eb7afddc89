#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when some are missing.
# Usage: tools/deps.sh [extra-package...]
set -euo pipefail
# Qt 6 (Widgets, Xml, Test, uic/moc/rcc, the offscreen and xcb platforms, the X client library's
# headers), the font files the Qt programs load by path, so that text renders the same on every
# machine, an X server with its screen reader for the tests of the programs on a real display, and
# zlib (the members of the host extension's skin container).
pkgs=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev clang-format
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libxcb1-dev zlib1g-dev fonts-dejavu-core fonts-dejavu-extra fonts-liberation2 xvfb x11-apps "$@")
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq </dev/null
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
# ccache and mold are optional (the build is the same without them, only slower): installed when
# they can be had.
for tool in ccache mold; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$tool" </dev/null >/dev/null 2>&1 || true
  fi
done
