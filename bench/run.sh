#!/usr/bin/env bash
# Measures pbload against what the same work costs elsewhere:
#   bench/run.sh [LINES] [REPETITIONS] [SHORT_REPETITIONS]
# PBLOAD=path measures another build of pbload; BEFORE=path adds a second build (one from
# before a change, say) to every comparison, interleaved with the first; SHORT_ONLY=1
# measures the short loads alone.
#
# Short loads (12 and 1,000 lines), each into a folder holding 1,000 records or rows and
# every run on a fresh, synced copy, interleaved with: the floor (bench/floor.c: the load
# protocol's durable steps alone, with the attribute's real record size), dd appending and
# syncing the same bytes, and the sqlite3 shell committing the same rows in one transaction
# into a table of 1,000 rows, journal DELETE and WAL, synchronous=FULL (when sqlite3 is
# installed). Medians of SHORT_REPETITIONS (15).
#
# The long load (LINES, default 1,000,000) is interleaved with its limit: read the source,
# then write and sync the same number of output bytes with dd. For both: wall time, total
# CPU (user + system) and the page cache's peak growth during the run; for pbload also the
# share of PHONEBK still resident in the page cache after it (fincore) and its peak RSS.
# Also: peak RSS at 10 thousand and 10 million lines, instructions per line under callgrind,
# and the per-line micro-benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."

lines=${1:-1000000}
repetitions=${2:-5}
short_repetitions=${3:-15}
bash scripts/build.sh release --tests >/dev/null
bin=$PWD/build/release
pbload=$(realpath "${PBLOAD:-$bin/loader/pbload}")
before=${BEFORE:+$(realpath "$BEFORE")}
work=$PWD/build/bench-run
rm -rf "$work" && mkdir -p "$work"
trap '[[ -n ${KEEP:-} ]] || rm -rf "$work"' EXIT

# The record size, from the code's own table.
record_size=$(sed -n 's/^inline constexpr std::size_t kRecordSize = \([0-9]*\);$/\1/p' \
  record/phone_book_record.h)
[[ -n "$record_size" ]] || { echo "kRecordSize not found" >&2; exit 1; }
# The floor writes the record the attribute holds, of its real size, and makes the lock file
# beside PHONEBK, with content of its real size, when the load makes one.
undo_size=$(sed -n 's/^inline constexpr std::size_t kAttributeUndoRecordSize = \([0-9]*\);$/\1/p' \
  undo/undo_record.h)
[[ -n "$undo_size" ]] || { echo "kAttributeUndoRecordSize not found" >&2; exit 1; }
lock_ending=()
if grep -rqs --include='*.cc' --include='*.h' 'pbload-lock' loader platform protocol undo; then
  lock_size=$(sed -n 's/^inline constexpr std::size_t kLockFileSize = \([0-9]*\);$/\1/p' \
    protocol/book_lock.h)
  [[ -n "$lock_size" ]] || { echo "kLockFileSize not found" >&2; exit 1; }
  lock_ending=(.pbload-lock "$lock_size")
fi

source bench/median.sh
spread() { sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%.3f-%.3f", lo, hi}'; }
failed() { awk '$5 != 0' "$@"; }

# --- Short loads against dd and sqlite3 ---------------------------------------------------

base_rows=1000
# The listing's eight fields as SQL rows, by the same columns pbload reads.
to_inserts() {
  LC_ALL=C awk -v q="'" '
    function field(first, width,    text) {
      text = substr($0, first, width); sub(/ +$/, "", text); gsub(q, q q, text)
      return q text q
    }
    { sub(/\r$/, "")
      printf "INSERT INTO phone_book VALUES(%s,%s,%s,%s,%s,%s,%s,%s);\n", field(1, 46),
        field(56, 9), field(65, 21), field(86, 6), field(92, 1), field(93, 1), field(94, 1),
        field(113, 1) }'
}

# The templates every run of one size copies: PHONEBK and the two databases, 1,000 each.
make_short_templates() {
  local dir=$1 n=$2
  mkdir -p "$dir/template"
  "$bin/bench/make_listing" "$n" >"$dir/listing.txt"
  "$bin/bench/make_listing" "$base_rows" >"$dir/base.txt"
  (cd "$dir/template" && "$pbload" ../base.txt)
  command -v sqlite3 >/dev/null || return 0
  local mode
  for mode in delete wal; do
    { echo "PRAGMA journal_mode=$mode;"
      echo "CREATE TABLE phone_book(wide_text TEXT, short_text TEXT, mid_text TEXT,"
      echo "  number_text TEXT, char92 TEXT, char93 TEXT, char94 TEXT, kind_letter TEXT);"
      echo "BEGIN;"; to_inserts <"$dir/base.txt"; echo "COMMIT;"
    } | sqlite3 "$dir/template/$mode.db" >/dev/null
  done
  { echo "PRAGMA synchronous=FULL;"; echo "BEGIN;"; to_inserts <"$dir/listing.txt"; echo "COMMIT;"
  } >"$dir/load.sql"
}

# One run of one contender on a fresh copy of what it writes, synced first so that only
# the run's own bytes are left to sync.
short_run() {
  local dir=$1 n=$2 who=$3 file
  case $who in
    pbload | before | floor | dd) file=PHONEBK ;;
    *) file=$who.db ;;
  esac
  rm -rf "$dir/run" && mkdir "$dir/run"
  cp "$dir/template/$file" "$dir/run/"
  sync "$dir/run/$file" "$dir/run"
  (cd "$dir/run" && case $who in
    pbload) "$bin/bench/measure" "$pbload" ../listing.txt ;;
    before) "$bin/bench/measure" "$before" ../listing.txt ;;
    floor) "$bin/bench/measure" "$bin/bench/floor" "$n" "$record_size" "$undo_size" \
             "${lock_ending[@]}" ;;
    dd) "$bin/bench/measure" dd if=/dev/zero of=PHONEBK bs=$((n * record_size)) count=1 \
          oflag=append conv=notrunc,fdatasync status=none ;;
    *) "$bin/bench/measure" sqlite3 "$file" <../load.sql ;;
  esac) >>"$dir/$who.txt"
  if [[ $file == PHONEBK && $(stat -c %s "$dir/run/PHONEBK") != $(((base_rows + n) * record_size)) ]]
  then
    echo "$who wrote the wrong size" >&2
    exit 1
  fi
}

short_contenders=(pbload ${before:+before} floor dd)
if command -v sqlite3 >/dev/null; then short_contenders+=(delete wal); fi
short_load() {
  local n=$1 dir="$work/short-$1" who
  make_short_templates "$dir" "$n"
  for ((i = 1; i <= short_repetitions; i++)); do
    for who in "${short_contenders[@]}"; do short_run "$dir" "$n" "$who"; done
  done
  [[ -z $(for who in "${short_contenders[@]}"; do failed "$dir/$who.txt"; done) ]] ||
    { echo "a run of $n lines failed" >&2; exit 1; }
}

# A table of one size: per contender the median wall and CPU in ms, the median minor page
# faults, and pbload's wall as a share of the contender's; goal_floor, goal_dd and
# goal_sqlite are the ceilings for those shares.
short_table() {
  local n=$1 goal_floor=$2 goal_dd=$3 goal_sqlite=$4 dir="$work/short-$1" who
  local pbload_ms
  pbload_ms=$(awk '{print $1 * 1000}' "$dir/pbload.txt" | median)
  printf '\n%s lines into %s records/rows (%s interleaved runs, medians)\n' "$n" "$base_rows" \
    "$short_repetitions"
  printf '  %-34s %9s %9s %8s %12s %6s\n' "" "wall ms" "CPU ms" "faults" "pbload/this" "goal"
  for who in "${short_contenders[@]}"; do
    local name goal wall cpu faults spread_text
    case $who in
      pbload) name="pbload" goal="" ;;
      before) name="pbload (BEFORE)" goal="" ;;
      floor) name="floor: the durable steps alone" goal="<= $goal_floor" ;;
      dd) name="dd appending + fdatasync" goal="<= $goal_dd" ;;
      delete) name="sqlite3, journal DELETE" goal="<= $goal_sqlite" ;;
      wal) name="sqlite3, WAL" goal="<= $goal_sqlite" ;;
    esac
    wall=$(awk '{print $1 * 1000}' "$dir/$who.txt" | median)
    spread_text=$(awk '{print $1 * 1000}' "$dir/$who.txt" | spread)
    cpu=$(awk '{print ($2 + $3) * 1000}' "$dir/$who.txt" | median)
    faults=$(awk '{print $7}' "$dir/$who.txt" | median)
    printf '  %-34s %9.2f %9.2f %8.0f %12.2f %6s   (wall %s)\n' "$name" "$wall" "$cpu" "$faults" \
      "$(awk -v p="$pbload_ms" -v w="$wall" 'BEGIN {print p / w}')" "$goal" "$spread_text"
  done
}

short_load 12
short_load 1000
# SHORT_ONLY=1: the short loads' tables alone.
if [[ -n ${SHORT_ONLY:-} ]]; then
  short_table 12 1.1 1.0 0.5
  short_table 1000 1.05 0.95 0.75
  exit 0
fi

# --- The long load against dd -------------------------------------------------------------

"$bin/bench/make_listing" "$lines" >"$work/listing.txt"
output_bytes=$((lines * record_size))
sync

long_contenders=(pbload ${before:+before} limit)
for who in "${long_contenders[@]}"; do : >"$work/$who.txt" && : >"$work/$who-resident.txt"; done
for ((i = 1; i <= repetitions; i++)); do
  for who in "${long_contenders[@]}"; do
    rm -rf "$work/run" && mkdir "$work/run"
    case $who in
      pbload) (cd "$work/run" && "$bin/bench/measure" "$pbload" ../listing.txt) ;;
      before) (cd "$work/run" && "$bin/bench/measure" "$before" ../listing.txt) ;;
      limit) (cd "$work/run" && "$bin/bench/measure" sh -c "cat ../listing.txt >/dev/null &&
          dd if=/dev/zero of=out bs=1M count=$output_bytes iflag=count_bytes conv=fdatasync \
          status=none") ;;
    esac >>"$work/$who.txt"
    [[ $who == limit ]] && continue
    [[ $(stat -c %s "$work/run/PHONEBK") == "$output_bytes" ]] ||
      { echo "$who wrote the wrong size" >&2; exit 1; }
    if command -v fincore >/dev/null; then
      fincore --bytes --noheadings --output RES "$work/run/PHONEBK" |
        awk -v size="$output_bytes" '{printf "%.3f\n", 100 * $1 / size}' >>"$work/$who-resident.txt"
    fi
  done
done
rm -rf "$work/run"
[[ -z $(for who in "${long_contenders[@]}"; do failed "$work/$who.txt"; done) ]] || { echo "a long run failed" >&2; exit 1; }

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

short_table 12 1.1 1.0 0.5
short_table 1000 1.05 0.95 0.75

# One long contender's medians: wall s, CPU s, page cache growth MiB, resident %, peak RSS KiB.
long_line() {
  local who=$1 name=$2 resident="-"
  if [[ -s "$work/$who-resident.txt" ]]; then resident=$(median <"$work/$who-resident.txt"); fi
  printf '  %-30s %8.3f %8.3f %10.1f %10s %9.0f   (wall %s, CPU %s)\n' "$name" \
    "$(cut -d' ' -f1 "$work/$who.txt" | median)" "$(awk '{print $2 + $3}' "$work/$who.txt" | median)" \
    "$(awk '{print $6 / 1024}' "$work/$who.txt" | median)" "$resident" \
    "$(cut -d' ' -f4 "$work/$who.txt" | median)" \
    "$(cut -d' ' -f1 "$work/$who.txt" | spread)" "$(awk '{print $2 + $3}' "$work/$who.txt" | spread)"
}
printf '\n%s lines, %s bytes out (%s interleaved runs, medians)\n' "$lines" "$output_bytes" \
  "$repetitions"
printf '  %-30s %8s %8s %10s %10s %9s\n' "" "wall s" "CPU s" "cache MiB" "resident%" "RSS KiB"
long_line pbload "pbload"
if [[ -n $before ]]; then long_line before "pbload (BEFORE)"; fi
long_line limit "limit: read + dd + fdatasync"

pbload_wall=$(cut -d' ' -f1 "$work/pbload.txt" | median)
limit_wall=$(cut -d' ' -f1 "$work/limit.txt" | median)
pbload_user=$(cut -d' ' -f2 "$work/pbload.txt" | median)
pbload_cpu=$(awk '{print $2 + $3}' "$work/pbload.txt" | median)
limit_cpu=$(awk '{print $2 + $3}' "$work/limit.txt" | median)
awk -v lines="$lines" -v bytes="$output_bytes" -v pw="$pbload_wall" -v lw="$limit_wall" \
  -v pu="$pbload_user" -v pc="$pbload_cpu" -v lc="$limit_cpu" -v r10k="$rss_10k" \
  -v r10m="$rss_10m" -v ir="$instructions" -v micro="$micro" 'BEGIN {
  printf "  ratio wall pbload/limit         %.3f (goal <= 1.0)\n", pw / lw
  printf "  ratio CPU pbload/limit          %.3f (goal <= 1.0)\n", pc / lc
  printf "  goals: page cache growth <= 64 MiB, resident after <= 1 %%, peak RSS <= 4096 KiB\n"
  printf "  pbload lines/s                  %.0f\n", lines / pw
  printf "  pbload output MB/s              %.0f\n", bytes / pw / 1e6
  printf "  pbload user CPU per line        %.1f ns\n", pu / lines * 1e9
  printf "  whole run wall per line         %.1f ns\n", pw / lines * 1e9
  printf "  micro-benchmark per line        %s ns (median of 5)\n", micro
  printf "  instructions per line           %s (callgrind, 100,000 lines)\n", ir
  printf "  peak RSS 10k / 10M lines        %d KiB / %d KiB (from a pipe)\n", r10k, r10m
}'
