#!/usr/bin/env bash
# Second command of the README: build if needed and run the whole suite: natively, again
# under AddressSanitizer and UndefinedBehaviorSanitizer, the fixed-seed fuzz run, then the
# Windows build under wine, the big-endian s390x and the 32-bit ARM builds under qemu-user.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

part() {
  local name=$1
  shift
  local start=$SECONDS
  echo "== $name"
  "$@"
  echo "== $name: done in $((SECONDS - start)) s"
}

native_suite() {
  bash scripts/build.sh "$1" --tests
  ctest --test-dir "build/$1" --output-on-failure -j "$(nproc)"
}

part "release build and tests" native_suite release
part "Debian package, checked by lintian" bash tests/lint_package.sh build/release
part "sanitizer build and tests" native_suite sanitize
part "fuzzing build and fixed-seed run" native_suite fuzz
part "windows build, tests under wine" bash scripts/cross-build.sh windows
part "s390x build, tests under qemu" bash scripts/cross-build.sh s390x
part "s390x writes the same PHONEBK as the native build" bash tests/cross/same_bytes.sh \
  build/release/loader/pbload qemu-s390x build/s390x/bin/pbload sample/listing.txt \
  build/release/bench/make_listing
part "armhf build, tests under qemu" bash scripts/cross-build.sh armhf
part "armhf writes the same PHONEBK as the native build" bash tests/cross/same_bytes.sh \
  build/release/loader/pbload qemu-arm build/armhf/bin/pbload sample/listing.txt \
  build/release/bench/make_listing
