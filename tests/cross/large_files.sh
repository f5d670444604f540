#!/usr/bin/env bash
# pbload and pbdump on sparse PHONEBK files around 2 and 4 GiB and a listing past 2 GiB,
# where a 32-bit off_t would fail or wrap: loads, cut-backs, recovery after SIGKILL, and
# pbdump --skip and --check. Sparse files take no disk space.
# usage: large_files.sh EMULATOR PBLOAD PBDUMP SOURCE_DIR   (EMULATOR "" runs natively)
set -euo pipefail
emulator=$1
pbload=$(realpath "$2")
pbdump=$(realpath "$3")
sample=$(realpath "$4/sample/listing.txt")
golden_tsv=$(realpath "$4/tests/golden/sample.tsv")
record=1192
sample_records=12

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

runner=()
[[ -z $emulator ]] || runner=("$emulator")
run() { "${runner[@]}" "$@"; }
# Whether PHONEBK holds the undo record of an unfinished load: its attribute, or a file
# beside it where the file system keeps no attributes.
has_undo_record() {
  getfattr --only-values -n user.pbload.undo PHONEBK >/dev/null 2>&1 || [[ -e PHONEBK.pbload-undo ]]
}
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# 1800 lines: batches of 16, 32, ... 512 records and a part, so a limit can strike mid-load.
for ((i = 0; i < 150; i++)); do cat "$sample"; done >big.txt
mkdir reference
(cd reference && run "$pbload" "$sample")

# What pbdump --format=tsv --skip=N prints after N records: the golden sample, renumbered.
expected_tail() {
  local records_before=$1 number offset rest
  {
    IFS= read -r header
    echo "$header"
    while IFS=$'\t' read -r number offset rest; do
      printf '%s\t%s\t%s\n' $((number + records_before)) $((offset + records_before * record)) \
        "$rest"
    done
  } <"$golden_tsv"
}

# pbdump --check from two zero records before the loaded ones: one problem in each, at a
# byte inside that record, and the right count.
check_tail() {
  local name=$1 records_before=$2 out status=0 line number byte problems=0
  out=$(run "$pbdump" --check --skip=$((records_before - 2))) || status=$?
  ((status == 1)) || fail "$name: pbdump --check ended $status, not 1"
  while IFS= read -r line; do
    if [[ $line =~ ^PHONEBK:\ record\ ([0-9]+),\ byte\ ([0-9]+): ]]; then
      number=${BASH_REMATCH[1]} byte=${BASH_REMATCH[2]}
      problems=$((problems + 1))
      ((number == records_before - 1 || number == records_before)) ||
        fail "$name: a problem in record $number"
      (((number - 1) * record <= byte && byte < number * record)) ||
        fail "$name: byte $byte is not in record $number"
    fi
  done <<<"$out"
  ((problems == 2)) || fail "$name: $problems problems listed, not 2"
  [[ $(tail -n 1 <<<"$out") == "PHONEBK: $((sample_records + 2)) records checked, 2 problems" ]] ||
    fail "$name: pbdump --check summed up: $(tail -n 1 <<<"$out")"
}

load_at() {
  local name=$1 records_before=$2 size out status=0
  rm -f PHONEBK
  truncate -s $((records_before * record)) PHONEBK
  out=$(run "$pbload" "$sample") || status=$?
  [[ $status == 0 && -z $out ]] || fail "$name: pbload ended $status: $out"
  size=$(stat -c %s PHONEBK)
  ((size == (records_before + sample_records) * record)) || fail "$name: PHONEBK has $size bytes"
  tail -c $((sample_records * record)) PHONEBK | cmp -s - reference/PHONEBK ||
    fail "$name: the new records are not at byte $((records_before * record))"
  dd if=PHONEBK bs=$record skip=$((records_before - 1)) count=1 status=none |
    cmp -s - <(head -c $record /dev/zero) || fail "$name: the record before the new ones changed"
  out=$(run "$pbdump" --format=tsv --skip="$records_before") || fail "$name: pbdump ended $?"
  [[ $out == "$(expected_tail "$records_before")" ]] ||
    fail "$name: pbdump --skip=$records_before printed"$'\n'"$(head -n 4 <<<"$out")"
  check_tail "$name" "$records_before"
}

# A file-size limit partway through the second batch: a short write, then EFBIG; the file
# goes back to exactly the size it had, across a 2 or 4 GiB boundary.
cut_back_at() {
  local name=$1 records_before=$2 size out status=0
  rm -f PHONEBK
  truncate -s $((records_before * record)) PHONEBK
  out=$(prlimit --fsize=$(((records_before + 1000) * record + 7)) -- "${runner[@]}" "$pbload" big.txt) ||
    status=$?
  ((status == 10)) || fail "$name: pbload under a file-size limit ended $status"
  [[ $out == "error: cannot write PHONEBK: File too large; PHONEBK left unchanged!" ]] ||
    fail "$name: pbload under a file-size limit printed: $out"
  size=$(stat -c %s PHONEBK)
  ((size == records_before * record)) ||
    fail "$name: cut back to $size bytes, not $((records_before * record))"
}

# A load killed where no handler sees it, after its first batch: the next run takes it back
# to the size its undo record names, then loads its own records there.
recover_at() {
  local name=$1 records_before=$2 size loader writer out status=0
  rm -f PHONEBK PHONEBK.pbload-undo feed
  truncate -s $((records_before * record)) PHONEBK
  mkfifo feed
  "${runner[@]}" "$pbload" feed >/dev/null &
  loader=$!
  exec {writer}>feed
  cat big.txt >&"$writer"  # full batches appended, the rest held until the end of the input
  # Killed as soon as its first batch is in PHONEBK: from there the undo record must be.
  for ((i = 0; i < 600; i++)); do
    size=$(stat -c %s PHONEBK)
    ((size <= records_before * record)) || break
    sleep 0.05
  done
  kill -KILL "$loader"
  wait "$loader" 2>/dev/null || true
  exec {writer}>&-
  has_undo_record || fail "$name: no undo record after a killed load of $size bytes"
  out=$(run "$pbload" "$sample") || status=$?
  [[ $status == 0 && -z $out ]] || fail "$name: pbload after a killed load ended $status: $out"
  size=$(stat -c %s PHONEBK)
  ((size == (records_before + sample_records) * record)) ||
    fail "$name: after a killed load and a new one PHONEBK has $size bytes"
  tail -c $((sample_records * record)) PHONEBK | cmp -s - reference/PHONEBK ||
    fail "$name: after a killed load the new records are not at byte $((records_before * record))"
  ! has_undo_record || fail "$name: the undo record is still there"
}

# The loads cross 2^31 and 2^32 or start just past them.
for case in "under_2GiB $(((1 << 31) / record))" "past_2GiB $(((1 << 31) / record + 1))" \
  "under_4GiB $(((1 << 32) / record))" "past_4GiB $(((1 << 32) / record + 1))"; do
  read -r name records_before <<<"$case"
  failures_before=$failures
  load_at "$name" "$records_before"
  cut_back_at "$name" "$records_before"
  recover_at "$name" "$records_before"
  ((failures > failures_before)) || echo "$name: $records_before records before the load: ok"
done

# A listing past 2 GiB: one line of NULs (a record of empty fields), then the sample.
rm -f PHONEBK
truncate -s $(((1 << 31) + 100)) huge.txt
{
  echo
  cat "$sample"
} >>huge.txt
out=$(run "$pbload" huge.txt) || fail "pbload on a listing past 2 GiB ended $?: $out"
[[ $(stat -c %s PHONEBK) == $(((sample_records + 1) * record)) ]] ||
  fail "a listing past 2 GiB gave $(stat -c %s PHONEBK) bytes"
tail -c $((sample_records * record)) PHONEBK | cmp -s - reference/PHONEBK ||
  fail "a listing past 2 GiB gave other records"
((failures > 0)) || echo "listing past 2 GiB: ok"

if ((failures > 0)); then
  echo "$failures failures"
  exit 1
fi
