#!/usr/bin/env bash
# Measures pbedit on a large book against the disk's own speed:
#   bench/edit.sh [RECORDS] [REPETITIONS]      (default 1,000,000 records, 3 repetitions)
#
# Each edit changes one entry or removes one record of a fresh, synced copy of a book of
# RECORDS records: --delete of one record, --from=csv of the whole book's table with one
# entry changed, the editor session with an editor that changes one line, and --undo. Its
# limit is what a replace must do at the least: copy the book and sync the copy (dd, with
# conv=fsync). For each: wall time, CPU (user + system) and peak RSS; medians.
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

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

"$bin/bench/make_listing" "$records" >"$work/listing.txt"
(cd "$work/template" && "$bin/loader/pbload" ../listing.txt >/dev/null)
rm "$work/listing.txt"
book_bytes=$(stat -c %s "$work/template/PHONEBK")
# The table with one entry changed: what a script hands --from=csv.
middle=$((records / 2))
"$bin/pbdump/pbdump" --format=csv "$work/template/PHONEBK" |
  sed "$((middle + 1))s/,[^,]*,\([0-9]*\r*\)\$/,9999,\1/" >"$work/entries.csv"
# The editor: one line of the table changed in place, as a person would.
cat >"$work/editor" <<SCRIPT
#!/bin/sh
exec sed -i '$((middle + 1))s/,[^,]*,\([0-9]*\r*\)\$/,9999,\1/' "\$1"
SCRIPT
chmod +x "$work/editor"

contenders=(limit delete from_csv editor undo)
for who in "${contenders[@]}"; do : >"$work/$who.txt"; done
for ((i = 1; i <= repetitions; i++)); do
  for who in "${contenders[@]}"; do
    rm -rf "$work/run" && mkdir "$work/run"
    cp "$work/template/PHONEBK" "$work/run/PHONEBK"
    [[ $who == undo ]] && cp "$work/template/PHONEBK" "$work/run/PHONEBK.pbedit-old"
    sync
    case $who in
      limit) (cd "$work/run" && "$bin/bench/measure" dd if=PHONEBK of=copy bs=1M conv=fsync \
                status=none) ;;
      delete) (cd "$work/run" && "$bin/bench/measure" "$pbedit" --delete=$middle) ;;
      from_csv) (cd "$work/run" && "$bin/bench/measure" "$pbedit" --from=csv ../entries.csv) ;;
      editor) (cd "$work/run" && VISUAL=$work/editor "$bin/bench/measure" "$pbedit") ;;
      undo) (cd "$work/run" && "$bin/bench/measure" "$pbedit" --undo) ;;
    esac >>"$work/$who.txt" 2>"$work/said"
    case $who in
      delete) want="1 record removed" ;;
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
printf '%-10s %8s %8s %10s %12s\n' run wall_s cpu_s rss_mib MB/s
for who in "${contenders[@]}"; do
  wall=$(cut -d' ' -f1 "$work/$who.txt" | median)
  cpu=$(awk '{print $2 + $3}' "$work/$who.txt" | median)
  rss=$(cut -d' ' -f4 "$work/$who.txt" | median)
  printf '%-10s %8.2f %8.2f %10.1f %12.0f\n' "$who" "$wall" "$cpu" "$(echo "$rss / 1024" | bc -l)" \
    "$(echo "$book_bytes / $wall / 1000000" | bc -l)"
done
