#!/usr/bin/env bash
# Configures (once) and builds one flavour of the tree: build.sh FLAVOUR [--tests]
#   release:  the programs, optimised and hardened; with --tests also the test suite and
#             the benchmarks (GoogleTest and the test tools must be installed)
#   programs: the programs alone, without the tests (what scripts/try.sh needs)
#   sanitize: the test suite under AddressSanitizer and UndefinedBehaviorSanitizer
#   fuzz:     the libFuzzer target and its fixed-seed run (clang)
# A release tree once configured with --tests keeps its tests on later runs.
set -euo pipefail
cd "$(dirname "$0")/.."

usage="usage: build.sh release|programs|sanitize|fuzz [--tests]"
flavour=${1:-release}
tests=OFF
case "${2:-}" in
  --tests) tests=ON ;;
  "") ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
case "$flavour" in
  release) options=(-DCMAKE_BUILD_TYPE=Release) ;;
  programs) options=(-DCMAKE_BUILD_TYPE=Release)
            [[ $tests == OFF ]] || { echo "$usage" >&2; exit 2; } ;;
  sanitize) options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPBLOAD_SANITIZE=ON) tests=ON ;;
  fuzz) options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPBLOAD_FUZZ=ON
                 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "$usage" >&2; exit 2 ;;
esac

if [[ ! -f "build/$flavour/CMakeCache.txt" ]]; then
  cmake -S . -B "build/$flavour" -DPBLOAD_WERROR=ON -DBUILD_TESTING="$tests" "${options[@]}" \
    >/dev/null
elif [[ $tests == ON ]]; then
  cmake -S . -B "build/$flavour" -DBUILD_TESTING=ON >/dev/null
fi
cmake --build "build/$flavour" -j "$(nproc)"
