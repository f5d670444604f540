#!/usr/bin/env bash
# Configures (once) and builds one flavour of the tree: build.sh release|sanitize
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-release}
case "$flavour" in
  release) options=(-DCMAKE_BUILD_TYPE=Release) ;;
  sanitize) options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPBLOAD_SANITIZE=ON) ;;
  *) echo "usage: build.sh release|sanitize" >&2; exit 2 ;;
esac

if [[ ! -f "build/$flavour/CMakeCache.txt" ]]; then
  cmake -S . -B "build/$flavour" -DPBLOAD_WERROR=ON "${options[@]}" >/dev/null
fi
cmake --build "build/$flavour" -j "$(nproc)"
