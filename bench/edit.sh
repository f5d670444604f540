#!/usr/bin/env bash
# Measures pbedit on a large book against the disk's own speed:
#   bench/edit.sh [RECORDS] [REPETITIONS]      (default 1,000,000 records, 3 repetitions)
#
# Each edit changes one entry or removes one record of a fresh, synced copy of a book of
# RECORDS records: --delete of one record, --update of one row, --from=csv of the whole
# book's table with one entry changed, the editor session with an editor that changes one
# line, and --undo. Their limit is what a replace must do at the least: copy the book and
# sync the copy, by dd (conv=fsync) and by cp then sync. The editor session is timed from
# the editor's exit to pbedit's end (its summary), the rest whole. For each: wall time, CPU
# (user + system, the editor session's whole run), peak RSS, the page cache's peak growth
# and how much of the new book is cached after the run (fincore); medians. PBEDIT=path
# measures another build of pbedit; CONTENDERS="dd editor" some of the runs (dd among them).
set -euo pipefail
cd "$(dirname "$0")/.."

records=${1:-1000000}
repetitions=${2:-3}
bash scripts/build.sh release --tests >/dev/null
bin=$PWD/build/release
pbedit=$(realpath "${PBEDIT:-$bin/pbedit/pbedit}")
work=$PWD/build/bench-edit
rm -rf "$work" && mkdir -p "$work/template"
trap '[[ -n ${KEEP:-} ]] || rm -rf "$work"' EXIT

source bench/median.sh

"$bin/bench/make_listing" "$records" >"$work/listing.txt"
(cd "$work/template" && "$bin/loader/pbload" ../listing.txt >/dev/null)
rm "$work/listing.txt"
book_bytes=$(stat -c %s "$work/template/PHONEBK")
# One entry changed: the short text of the middle record (the column before the kind and
# the fingerprint).
middle=$((records / 2))
change='s/,[^,]*,\([^,]*\),\([0-9a-f]*\r*\)$/,9999,\1,\2/'
"$bin/pbdump/pbdump" --format=csv "$work/template/PHONEBK" | sed "$((middle + 1))$change" \
  >"$work/entries.csv"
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

read -ra contenders <<<"${CONTENDERS:-dd cp_sync delete update from_csv editor undo}"
for who in "${contenders[@]}"; do : >"$work/$who.txt"; done
for ((i = 1; i <= repetitions; i++)); do
  for who in "${contenders[@]}"; do
    rm -rf "$work/run" && mkdir "$work/run"
    cp "$work/template/PHONEBK" "$work/run/PHONEBK"
    [[ $who == undo ]] && cp "$work/template/PHONEBK" "$work/run/PHONEBK.pbedit-old"
    sync
    # Only the book cached, as after a load or a dump of it.
    cat "$work/run/PHONEBK" >/dev/null
    case $who in
      dd) (cd "$work/run" && "$bin/bench/measure" dd if=PHONEBK of=copy bs=1M conv=fsync \
             status=none) ;;
      cp_sync) (cd "$work/run" && "$bin/bench/measure" sh -c 'cp PHONEBK copy && sync') ;;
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
    new_book=$work/run/PHONEBK
    [[ $who == dd || $who == cp_sync ]] && new_book=$work/run/copy
    cached=$(fincore --bytes --noheadings --output RES "$new_book" | tr -d ' ')
    echo "$(cat "$work/line") $cached" >>"$work/$who.txt"
    case $who in
      delete) want="1 record removed" ;;
      update) want="1 changed, 0 added" ;;
      from_csv | editor) want="1 changed, 0 added, 0 removed" ;;
      undo) want="before the last edit again" ;;
      *) want="" ;;
    esac
    [[ -z $want ]] || grep -q "$want" "$work/said" || { echo "$who: $(cat "$work/said")" >&2; exit 1; }
  done
done
rm -rf "$work/run"
if awk '$5 != 0 {bad = 1} END {exit !bad}' "$work"/*.txt; then echo "a run failed" >&2; exit 1; fi

printf 'pbedit on a book of %d records (%d MB), medians of %d runs\n' "$records" \
  $((book_bytes / 1000000)) "$repetitions"
printf '%-9s %7s %7s %8s %8s %10s %12s %6s\n' run wall_s cpu_s rss_mib MB/s cache_mib \
  cached_after x_dd
dd_wall=$(cut -d' ' -f1 "$work/dd.txt" | median)
for who in "${contenders[@]}"; do
  wall=$(cut -d' ' -f1 "$work/$who.txt" | median)
  cpu=$(awk '{print $2 + $3}' "$work/$who.txt" | median)
  rss=$(cut -d' ' -f4 "$work/$who.txt" | median)
  growth=$(cut -d' ' -f6 "$work/$who.txt" | median)
  cached=$(cut -d' ' -f8 "$work/$who.txt" | median)
  printf '%-9s %7.2f %7.2f %8.1f %8.0f %10.0f %11.0f%% %6.2f\n' "$who" "$wall" "$cpu" \
    "$(echo "$rss / 1024" | bc -l)" "$(echo "$book_bytes / $wall / 1000000" | bc -l)" \
    "$(echo "$growth / 1024" | bc -l)" "$(echo "100 * $cached / $book_bytes" | bc -l)" \
    "$(echo "$wall / $dd_wall" | bc -l)"
done
