#!/usr/bin/env bash
# Measures pbdump's questions on a large book against printing it:
#   bench/questions.sh [RECORDS] [REPETITIONS]      (default 1,000,000 records, 3 repetitions)
#
# The book is a listing of RECORDS/2 lines loaded twice, so that half its records repeat
# the other half. Each question is asked of it with -f tsv into /dev/null, interleaved
# with its limit, pbdump -f tsv of the same book: --duplicates, --sort=wide_text, and
# --diff against a copy with one record removed from the middle and one changed (which
# the matcher must find by content, not by position). For each: wall time, CPU (user +
# system) and peak RSS; medians, and the ratio to the limit's wall time.
set -euo pipefail
cd "$(dirname "$0")/.."

records=${1:-1000000}
repetitions=${2:-3}
bash scripts/build.sh release --tests >/dev/null
bin=$PWD/build/release
pbdump=$(realpath "${PBDUMP:-$bin/pbdump/pbdump}")
work=$PWD/build/bench-questions
rm -rf "$work" && mkdir -p "$work"
trap '[[ -n ${KEEP:-} ]] || rm -rf "$work"' EXIT

source bench/median.sh

"$bin/bench/make_listing" $((records / 2)) >"$work/listing.txt"
(cd "$work" && "$bin/loader/pbload" listing.txt >/dev/null && "$bin/loader/pbload" listing.txt >/dev/null)
# The other book: one record gone from the middle, one changed after it.
mkdir "$work/other"
sed "$((records / 4))d; $((records / 3))s/^./#/" "$work/listing.txt" >"$work/other/listing.txt"
(cd "$work/other" && "$bin/loader/pbload" listing.txt >/dev/null &&
  "$bin/loader/pbload" ../listing.txt >/dev/null)
rm "$work/listing.txt" "$work/other/listing.txt"
book_bytes=$(stat -c %s "$work/PHONEBK")
# Both books in the page cache, as a person's book read twice is.
cat "$work/PHONEBK" "$work/other/PHONEBK" >/dev/null

contenders=(limit duplicates sort diff)
declare -A arguments=([limit]="" [duplicates]="--duplicates" [sort]="--sort=wide_text"
                      [diff]="--diff=other/PHONEBK")
for who in "${contenders[@]}"; do : >"$work/$who.txt"; done
for ((i = 1; i <= repetitions; i++)); do
  for who in "${contenders[@]}"; do
    # shellcheck disable=SC2086  # the arguments split as written
    (cd "$work" && LC_ALL=en_US.UTF-8 "$bin/bench/measure" sh -c 'exec "$0" "$@" >/dev/null' \
       "$pbdump" -f tsv ${arguments[$who]}) >>"$work/$who.txt"
  done
done

# A status of 1 is --diff's "they differ", which it must say here.
awk '$5 != 0 && !(FILENAME ~ /diff/ && $5 == 1) {bad = 1; print FILENAME ": status " $5} END {exit bad}' \
  "$work"/*.txt
limit=$(awk '{print $1}' "$work/limit.txt" | median)
printf 'book: %d records, %d bytes; medians of %d runs, -f tsv into /dev/null\n' \
  "$records" "$book_bytes" "$repetitions"
printf '%-12s %9s %9s %12s %8s\n' run wall_s cpu_s peak_rss_mib ratio
for who in "${contenders[@]}"; do
  wall=$(awk '{print $1}' "$work/$who.txt" | median)
  cpu=$(awk '{print $2 + $3}' "$work/$who.txt" | median)
  rss=$(awk '{print $4}' "$work/$who.txt" | median)
  awk -v who="$who" -v wall="$wall" -v cpu="$cpu" -v rss="$rss" -v limit="$limit" \
    'BEGIN {printf "%-12s %9.3f %9.3f %12.1f %8.2f\n", who, wall, cpu, rss / 1024, wall / limit}'
done
