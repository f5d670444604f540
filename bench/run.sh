#!/usr/bin/env bash
# Measures pbload against the limit of the disk: bench/run.sh [LINES] [REPETITIONS]
# (PBLOAD=path measures another build of pbload, such as one from before a change.)
#
# The limit is what the same work costs without pbload: read the source, then write and
# sync the same number of output bytes with dd. Runs are interleaved (pbload, limit,
# pbload, ...) so both see the same disk. For both: wall time, total CPU (user + system) and
# the page cache's peak growth during the run; for pbload also the share of PHONEBK still
# resident in the page cache after it (fincore). Also: the 12-line sample's load time, peak
# RSS at 10 thousand and 10 million lines, instructions per line under callgrind, and the
# per-line micro-benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."

lines=${1:-1000000}
repetitions=${2:-5}
bash scripts/build.sh release --tests >/dev/null
bin=$PWD/build/release
pbload=$(realpath "${PBLOAD:-$bin/loader/pbload}")
work=$PWD/build/bench-run
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

"$bin/bench/make_listing" "$lines" >"$work/listing.txt"
output_bytes=$((lines * 1192))
sync

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
spread() { sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%.3f-%.3f", lo, hi}'; }

: >"$work/pbload.txt"
: >"$work/limit.txt"
: >"$work/resident.txt"
for ((i = 1; i <= repetitions; i++)); do
  rm -rf "$work/run" && mkdir "$work/run"
  (cd "$work/run" && "$bin/bench/measure" "$pbload" ../listing.txt) >>"$work/pbload.txt"
  [[ $(stat -c %s "$work/run/PHONEBK") == "$output_bytes" ]] || { echo "pbload wrote the wrong size" >&2; exit 1; }
  if command -v fincore >/dev/null; then
    fincore --bytes --noheadings --output RES "$work/run/PHONEBK" |
      awk -v size="$output_bytes" '{printf "%.3f\n", 100 * $1 / size}' >>"$work/resident.txt"
  fi
  rm -rf "$work/run" && mkdir "$work/run"
  (cd "$work/run" && "$bin/bench/measure" sh -c "cat ../listing.txt >/dev/null &&
     dd if=/dev/zero of=out bs=1M count=$output_bytes iflag=count_bytes conv=fdatasync status=none") \
    >>"$work/limit.txt"
done
rm -rf "$work/run"

pbload_wall=$(cut -d' ' -f1 "$work/pbload.txt" | median)
limit_wall=$(cut -d' ' -f1 "$work/limit.txt" | median)
pbload_user=$(cut -d' ' -f2 "$work/pbload.txt" | median)
pbload_rss=$(cut -d' ' -f4 "$work/pbload.txt" | median)
cpu() { awk '{print $2 + $3}' "$1"; }
cache_mib() { awk '{print $6 / 1024}' "$1"; }
pbload_cpu=$(cpu "$work/pbload.txt" | median) pbload_cpu_spread=$(cpu "$work/pbload.txt" | spread)
limit_cpu=$(cpu "$work/limit.txt" | median) limit_cpu_spread=$(cpu "$work/limit.txt" | spread)
pbload_cache=$(cache_mib "$work/pbload.txt" | median) pbload_cache_spread=$(cache_mib "$work/pbload.txt" | spread)
limit_cache=$(cache_mib "$work/limit.txt" | median)
resident="(fincore not installed)"
if [[ -s "$work/resident.txt" ]]; then
  resident="$(median <"$work/resident.txt") % (spread $(spread <"$work/resident.txt"))"
fi

# The 12-line sample, loaded 101 times into one PHONEBK: a small load is mostly start-up
# and its syncs (the undo record's, the data's, the commit's). Interleaved with its limit:
# appending and syncing the same 14,304 bytes with dd.
: >"$work/small.txt"
: >"$work/small_limit.txt"
mkdir "$work/run"
sample=$PWD/sample/listing.txt
small_bytes=$((12 * 1192))
for ((i = 0; i < 101; i++)); do
  (cd "$work/run" && "$bin/bench/measure" "$pbload" "$sample") >>"$work/small.txt"
  (cd "$work/run" && "$bin/bench/measure" dd if=/dev/zero of=out bs="$small_bytes" count=1 \
     oflag=append conv=notrunc,fdatasync status=none) >>"$work/small_limit.txt"
done
[[ $(awk '$5 != 0' "$work/small.txt") == "" ]] || { echo "a 12-line load failed" >&2; exit 1; }
rm -rf "$work/run"
small_wall=$(awk '{print $1 * 1000}' "$work/small.txt" | median)
small_spread=$(awk '{print $1 * 1000}' "$work/small.txt" | spread)
small_limit=$(awk '{print $1 * 1000}' "$work/small_limit.txt" | median)

# Peak RSS must not grow with the input: 10 thousand and 10 million lines, both from a
# pipe, so that the 10 million need no 1.2 GB listing on disk.
rss_piped_at() {
  rm -rf "$work/run" && mkdir "$work/run"
  (cd "$work/run" && "$bin/bench/make_listing" "$1" |
     "$bin/bench/measure" "$pbload" /dev/stdin) | cut -d' ' -f4
}
rss_10k=$(rss_piped_at 10000)
rss_10m=$(rss_piped_at 10000000)
rm -rf "$work/run"

instructions="(valgrind not installed)"
if command -v valgrind >/dev/null; then
  mkdir "$work/run"
  "$bin/bench/make_listing" 100000 >"$work/listing100k.txt"
  (cd "$work/run" && valgrind --tool=callgrind --callgrind-out-file=../callgrind.out \
     "$pbload" ../listing100k.txt 2>/dev/null)
  total=$(awk '/^summary:/ {print $2}' "$work/callgrind.out")
  instructions=$(awk -v t="$total" 'BEGIN {printf "%.0f", t / 100000}')
fi

micro="(Google Benchmark not installed)"
if [[ -x "$bin/bench/per_line_benchmark" ]]; then
  micro=$("$bin/bench/per_line_benchmark" --benchmark_format=csv --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true 2>/dev/null |
    awk -F, '/^"PerLine_median"/ {printf "%.1f", $4 / 100000}')
fi

awk -v lines="$lines" -v reps="$repetitions" -v bytes="$output_bytes" \
  -v pw="$pbload_wall" -v lw="$limit_wall" -v pu="$pbload_user" -v rss="$pbload_rss" \
  -v ps="$(cut -d' ' -f1 "$work/pbload.txt" | spread)" -v ls="$(cut -d' ' -f1 "$work/limit.txt" | spread)" \
  -v r10k="$rss_10k" -v r10m="$rss_10m" -v ir="$instructions" -v micro="$micro" \
  -v pc="$pbload_cpu" -v pcs="$pbload_cpu_spread" -v lc="$limit_cpu" -v lcs="$limit_cpu_spread" \
  -v pg="$pbload_cache" -v pgs="$pbload_cache_spread" -v lg="$limit_cache" -v res="$resident" \
  -v sw="$small_wall" -v sws="$small_spread" -v sl="$small_limit" 'BEGIN {
  printf "lines                      %d (%d interleaved repetitions, medians)\n", lines, reps
  printf "pbload wall                %.3f s (spread %s)\n", pw, ps
  printf "limit wall (read+dd+sync)  %.3f s (spread %s)\n", lw, ls
  printf "ratio pbload/limit         %.3f\n", pw / lw
  printf "pbload lines/s             %.0f\n", lines / pw
  printf "pbload output MB/s         %.0f\n", bytes / pw / 1e6
  printf "pbload CPU (user+system)   %.3f s (spread %s)\n", pc, pcs
  printf "limit CPU (user+system)    %.3f s (spread %s)\n", lc, lcs
  printf "ratio CPU pbload/limit     %.3f\n", pc / lc
  printf "page cache growth pbload   %.1f MiB (spread %s), limit %.1f MiB\n", pg, pgs, lg
  printf "PHONEBK resident after     %s\n", res
  printf "12-line sample load wall   %.2f ms (spread %s, median of 101)\n", sw, sws
  printf "12-line limit (dd, fdatasync) %.2f ms; ratio pbload/limit %.2f\n", sl, sw / sl
  printf "pbload user CPU per line   %.1f ns\n", pu / lines * 1e9
  printf "whole run wall per line    %.1f ns\n", pw / lines * 1e9
  printf "micro-benchmark per line   %s ns (median of 5)\n", micro
  printf "instructions per line      %s (callgrind, 100,000 lines)\n", ir
  printf "peak RSS                   %d KiB at %d lines\n", rss, lines
  printf "peak RSS 10k / 10M lines   %d KiB / %d KiB (from a pipe)\n", r10k, r10m
}'
