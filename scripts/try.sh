#!/usr/bin/env bash
# First command of the README: install what building needs, build the programs (no tests),
# load the sample listing.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh build
bash scripts/build.sh programs

rm -rf scratch && mkdir scratch
cd scratch
status=0
../build/programs/loader/pbload ../sample/listing.txt || status=$?
echo "pbload exited with status $status"
echo "PHONEBK: $PWD/PHONEBK ($(stat -c %s PHONEBK) bytes, $(($(stat -c %s PHONEBK) / 1192)) records)"
exit "$status"
