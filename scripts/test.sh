#!/usr/bin/env bash
# Second command of the README: build if needed and run the whole suite, then run it
# again under AddressSanitizer and UndefinedBehaviorSanitizer, then the fixed-seed fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."

for flavour in release sanitize fuzz; do
  echo "== $flavour build"
  bash scripts/build.sh "$flavour"
  echo "== $flavour tests"
  ctest --test-dir "build/$flavour" --output-on-failure -j "$(nproc)"
done
