#!/usr/bin/env bash
# Longer fuzzing runs than the test suite's: fuzz.sh [SECONDS] (default 60), each fuzzer
# in turn. New inputs are kept in build/fuzz/tests/fuzz/corpus, listing_corpus and
# rows_corpus; crashes
# are written to build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
bash scripts/build.sh fuzz
cd build/fuzz
mkdir -p tests/fuzz/corpus tests/fuzz/listing_corpus tests/fuzz/rows_corpus
./tests/fuzz/load_fuzzer -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  -dict=../../tests/fuzz/high_bytes.dict \
  tests/fuzz/corpus ../../tests/fuzz/corpus
./tests/fuzz/listing_fuzzer -max_total_time="$seconds" -max_len=1192 -print_final_stats=1 \
  tests/fuzz/listing_corpus ../../tests/fuzz/listing_corpus
./tests/fuzz/rows_fuzzer -max_total_time="$seconds" -max_len=256 -print_final_stats=1 \
  tests/fuzz/rows_corpus
