#!/usr/bin/env bash
# Cross-builds and tests one foreign target: cross-build.sh windows|s390x|armhf
#   windows: mingw-w64, tests under wine (a private prefix in build/wine)
#   s390x:   big-endian Linux, tests under qemu-user
#   armhf:   32-bit ARM Linux, tests under qemu-user
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:?usage: cross-build.sh windows|s390x|armhf}
case "$target" in
  windows) toolchain=cmake/mingw-w64.cmake ;;
  s390x) toolchain=cmake/s390x.cmake ;;
  armhf) toolchain=cmake/armhf.cmake ;;
  *) echo "usage: cross-build.sh windows|s390x|armhf" >&2; exit 2 ;;
esac

# Each command the target needs, and the Debian packages that bring it.
need() {
  command -v "$1" >/dev/null && return
  echo "cross-build.sh $target: $1 not found; install $2 (scripts/install-deps.sh does)" >&2
  exit 2
}
if [[ $target == windows ]]; then
  need x86_64-w64-mingw32-g++-posix "g++-mingw-w64-x86-64-posix"
  need wine "wine and wine64"
  need wineserver "wine and wine64"
  need mandoc "mandoc"
fi

if [[ $target == windows ]]; then
  # A prefix of our own, its server kept running, and one warm-up run before configuring:
  # otherwise every test start waits for wine to set itself up.
  export WINEPREFIX=$PWD/build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  # Its output goes nowhere, or it would hold the caller's pipe open; it ends with us.
  wineserver -p </dev/null >/dev/null 2>&1
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
fi

if [[ ! -f "build/$target/CMakeCache.txt" ]]; then
  cmake -S . -B "build/$target" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=ON -DPBLOAD_WERROR=ON >/dev/null
fi
cmake --build "build/$target" -j "$(nproc)"
repeat=()
# wine now and then fails to start a test process at all (no output, about one start in
# 700 here); a test that fails the same way twice more is a real failure.
if [[ $target == windows ]]; then repeat=(--repeat until-pass:3); fi
ctest --test-dir "build/$target" --output-on-failure -j "$(nproc)" "${repeat[@]}"
