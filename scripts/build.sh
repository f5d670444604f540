#!/usr/bin/env bash
# Configures (once) and builds one flavour of the tree: build.sh release|sanitize|fuzz|programs
#   programs: the two programs alone, without the tests (what scripts/try.sh needs)
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-release}
case "$flavour" in
  release) options=(-DCMAKE_BUILD_TYPE=Release) ;;
  programs) options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF) ;;
  sanitize) options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPBLOAD_SANITIZE=ON) ;;
  fuzz) options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPBLOAD_FUZZ=ON
                 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "usage: build.sh release|sanitize|fuzz|programs" >&2; exit 2 ;;
esac

if [[ ! -f "build/$flavour/CMakeCache.txt" ]]; then
  cmake -S . -B "build/$flavour" -DPBLOAD_WERROR=ON "${options[@]}" >/dev/null
fi
cmake --build "build/$flavour" -j "$(nproc)"
