#!/usr/bin/env bash
# Measures pbedit on a large book against the disk's own speed:
#   bench/edit.sh [RECORDS] [REPETITIONS] [CACHE]  (defaults 1,000,000 records, 3, book)
#
# Each edit changes one entry or removes one record of a synced book of RECORDS records:
# --delete of one record, --update of one row, --from=csv of the whole book's table with
# one entry changed, the editor session with an editor that changes one line, and --undo
# of that delete. Their limit is what a replace must do at the least: copy the book and
# sync the copy, by dd (conv=fsync) and by cp then sync. The editor session is timed from
# the editor's exit to pbedit's end (its summary), the rest whole. For each: wall time, CPU
# (user + system, the editor session's whole run), peak RSS, the page cache's peak growth,
# how much of the new book is cached after the run (fincore) and the memory free before
# it; medians. PBEDIT=path measures another build of pbedit; CONTENDERS="dd editor" some of
# the runs (dd among them). x_cp is the wall time over cp_sync's; --undo's over cp_backup's,
# cp and sync of its backup as the cache holds it at the undo (not the book: after a delete
# read from the disk).
#
# CACHE says what the page cache holds when each run starts (as root the cache is first
# emptied with drop_caches; elsewhere it keeps what it held):
#   book  only the book, read whole, as after a load or a dump of it;
#   full  a sparse filler file as large as the machine's memory read first, then the book
#         (twice), then the filler again until less than 1 GiB is free: the book is cached
#         and other files' clean pages fill the rest, so every page a run caches must be
#         reclaimed first. The filler takes no
#         disk (its holes are cached as zero pages).
# Every run starts from the same records without a copy of the book kept beside it: an edit
# leaves the book it replaced as PHONEBK.pbedit-old, which is renamed back; --undo puts
# back the book before the delete run just before it (a copy where there was none). At
# 10,000,000 records (11.9 GB) a run needs about 3 books of room and the tables.
set -euo pipefail
cd "$(dirname "$0")/.."

records=${1:-1000000}
repetitions=${2:-3}
cache=${3:-book}
[[ $cache == book || $cache == full ]] || { echo "CACHE is book or full" >&2; exit 2; }
bash scripts/build.sh release --tests >/dev/null
bin=$PWD/build/release
pbedit=$(realpath "${PBEDIT:-$bin/pbedit/pbedit}")
work=$PWD/build/bench-edit
rm -rf "$work" && mkdir -p "$work/run"
trap '[[ -n ${KEEP:-} ]] || rm -rf "$work"' EXIT
# The editor's table goes here, not to /tmp: removed with the rest.
export TMPDIR=$work

source bench/median.sh

"$bin/bench/make_listing" "$records" >"$work/listing.txt"
(cd "$work/run" && "$bin/loader/pbload" ../listing.txt >/dev/null)
rm "$work/listing.txt"
book=$work/run/PHONEBK
book_bytes=$(stat -c %s "$book")
# One entry changed: the short text of the middle record (the column before the kind and
# the fingerprint).
middle=$((records / 2))
change='s/,[^,]*,\([^,]*\),\([0-9a-f]*\r*\)$/,9999,\1,\2/'
"$bin/pbdump/pbdump" --format=csv "$book" | sed "$((middle + 1))$change" >"$work/entries.csv"
# --update's input: the header and the one changed row, as a script fixing one entry found
# with --grep hands it.
sed -n "1p;$((middle + 1))p" "$work/entries.csv" >"$work/one_row.csv"
# The editor: one line of the table changed in place, as a person would; it notes when it
# exits.
cat >"$work/editor" <<SCRIPT
#!/usr/bin/env bash
sed -i '$((middle + 1))$change' "\$1"
echo "\$EPOCHREALTIME" >"$work/editor_exit"
SCRIPT
chmod +x "$work/editor"
if [[ $cache == full ]]; then
  truncate -s "$(awk '/^MemTotal:/ {print $2}' /proc/meminfo)K" "$work/filler"
fi

# The cache as CACHE says, just before a run.
set_cache() {
  sync
  if [[ -w /proc/sys/vm/drop_caches ]]; then echo 3 >/proc/sys/vm/drop_caches; fi
  if [[ $cache == full ]]; then cat "$work/filler" >/dev/null; fi
  cat "$book" >/dev/null
  if [[ $cache == full ]]; then fill_up; fi
}

# The filler read again, 256 MiB at a time, until less than 1 GiB is free: reclaim after
# the book's reading may leave gigabytes free. The book is read twice first, so that its
# pages are the active ones and the filler's go instead.
fill_up() {
  cat "$book" >/dev/null
  local step=0
  while (($(free_kib) > 1048576 && step < $(stat -c %s "$work/filler") / 268435456)); do
    dd if="$work/filler" of=/dev/null bs=64M skip=$((step * 4)) count=4 status=none
    step=$((step + 1))
  done
}

free_kib() { awk '/^MemFree:/ {print $2}' /proc/meminfo; }

# Back to the book every run starts from: an edit's backup is that book.
restore_book() {
  case $1 in
    dd | cp_sync | cp_backup) rm -f "$work/run/copy" ;;
    delete) ;;  # the undo after it puts the book back; else the backup does
    undo) rm -f "$book.pbedit-old" ;;
    *) mv "$book.pbedit-old" "$book" ;;
  esac
}

read -ra contenders <<<"${CONTENDERS:-dd cp_sync delete cp_backup undo update from_csv editor}"
for who in "${contenders[@]}"; do : >"$work/$who.txt"; done
for ((i = 1; i <= repetitions; i++)); do
  for who in "${contenders[@]}"; do
    # --undo's backup is the book before the delete; where no delete ran, a copy.
    backup_read=0
    [[ $who == undo || $who == cp_backup ]] && backup_read=1
    [[ $backup_read == 1 && ! -e $book.pbedit-old ]] && cp "$book" "$book.pbedit-old"
    # A delete no undo followed: its backup is the book.
    [[ $backup_read == 0 && -e $book.pbedit-old ]] && mv "$book.pbedit-old" "$book"
    set_cache
    free=$(free_kib)
    case $who in
      dd) (cd "$work/run" && "$bin/bench/measure" dd if=PHONEBK of=copy bs=1M conv=fsync \
             status=none) ;;
      cp_sync) (cd "$work/run" && "$bin/bench/measure" sh -c 'cp PHONEBK copy && sync') ;;
      cp_backup) (cd "$work/run" && "$bin/bench/measure" sh -c 'cp PHONEBK.pbedit-old copy && sync') ;;
      delete) (cd "$work/run" && "$bin/bench/measure" "$pbedit" --delete=$middle) ;;
      update) (cd "$work/run" && "$bin/bench/measure" "$pbedit" --update=csv ../one_row.csv) ;;
      from_csv) (cd "$work/run" && "$bin/bench/measure" "$pbedit" --from=csv ../entries.csv) ;;
      editor) (cd "$work/run" && VISUAL=$work/editor "$bin/bench/measure" "$pbedit") ;;
      undo) (cd "$work/run" && "$bin/bench/measure" "$pbedit" --undo) ;;
    esac >"$work/line" 2>"$work/said"
    ended=$EPOCHREALTIME
    # The editor session's wall time: from the editor's exit to the end of the run.
    if [[ $who == editor ]]; then
      after=$(echo "$ended - $(cat "$work/editor_exit")" | bc -l)
      awk -v after="$after" '{$1 = after; print}' "$work/line" >"$work/line.editor"
      mv "$work/line.editor" "$work/line"
    fi
    new_book=$book
    [[ $who == dd || $who == cp_sync || $who == cp_backup ]] && new_book=$work/run/copy
    cached=$(fincore --bytes --noheadings --output RES "$new_book" | tr -d ' ')
    echo "$(cat "$work/line") $cached $free" >>"$work/$who.txt"
    case $who in
      delete) want="1 record removed" ;;
      update) want="1 changed, 0 added" ;;
      from_csv | editor) want="1 changed, 0 added, 0 removed" ;;
      undo) want="before the last edit again" ;;
      *) want="" ;;
    esac
    [[ -z $want ]] || grep -q "$want" "$work/said" || { echo "$who: $(cat "$work/said")" >&2; exit 1; }
    restore_book "$who"
  done
done
rm -f "$work/filler"
if awk '$5 != 0 {bad = 1} END {exit !bad}' "$work"/*.txt; then echo "a run failed" >&2; exit 1; fi

printf 'pbedit on a book of %d records (%d MB), cache: %s, medians of %d runs\n' "$records" \
  $((book_bytes / 1000000)) "$cache" "$repetitions"
printf '%-9s %7s %7s %8s %8s %10s %12s %9s %6s %6s\n' run wall_s cpu_s rss_mib MB/s cache_mib \
  cached_after free_mib x_dd x_cp
dd_wall=$(cut -d' ' -f1 "$work/dd.txt" | median)
cp_wall=$dd_wall
[[ -s $work/cp_sync.txt ]] && cp_wall=$(cut -d' ' -f1 "$work/cp_sync.txt" | median)
for who in "${contenders[@]}"; do
  wall=$(cut -d' ' -f1 "$work/$who.txt" | median)
  cpu=$(awk '{print $2 + $3}' "$work/$who.txt" | median)
  rss=$(cut -d' ' -f4 "$work/$who.txt" | median)
  growth=$(cut -d' ' -f6 "$work/$who.txt" | median)
  cached=$(cut -d' ' -f8 "$work/$who.txt" | median)
  free=$(cut -d' ' -f9 "$work/$who.txt" | median)
  limit=$cp_wall
  [[ $who == undo && -s $work/cp_backup.txt ]] && limit=$(cut -d' ' -f1 "$work/cp_backup.txt" | median)
  printf '%-9s %7.2f %7.2f %8.1f %8.0f %10.0f %11.0f%% %9.0f %6.2f %6.2f\n' "$who" "$wall" "$cpu" \
    "$(echo "$rss / 1024" | bc -l)" "$(echo "$book_bytes / $wall / 1000000" | bc -l)" \
    "$(echo "$growth / 1024" | bc -l)" "$(echo "100 * $cached / $book_bytes" | bc -l)" \
    "$(echo "$free / 1024" | bc -l)" "$(echo "$wall / $dd_wall" | bc -l)" \
    "$(echo "$wall / $limit" | bc -l)"
done
