#!/usr/bin/env bash
# First command of the README: install what building needs, build the programs (no tests),
# load the sample listing, and say what to run next. The build's own output goes to a log,
# shown only when the build fails, so that the last lines are the ones a person needs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh build
mkdir -p build
echo "Building pbload, pbdump and pbedit into build/programs (output in build/try.log)..."
if ! bash scripts/build.sh programs >build/try.log 2>&1; then
  tail -n 40 build/try.log >&2
  echo "The build failed; its whole output is in build/try.log." >&2
  exit 1
fi

# A fresh folder each run: a person may have worked in the last one (their book, their
# files), and it is theirs to remove.
scratch=scratch
for n in 2 3 4 5 6 7 8 9; do
  [[ -e $scratch ]] || break
  scratch=scratch$n
done
if [[ -e $scratch ]]; then
  echo "try.sh: scratch to scratch9 are all there, and may hold your work; remove the ones" \
    "you no longer need and run it again" >&2
  exit 1
fi
mkdir "$scratch"
cd "$scratch"
status=0
../build/programs/loader/pbload ../sample/listing.txt || status=$?
echo "pbload exited with status $status"
echo "PHONEBK: $PWD/PHONEBK ($(stat -c %s PHONEBK) bytes, $(($(stat -c %s PHONEBK) / 1192)) records)"
programs=$(cd ../build/programs && pwd)
cat <<NEXT

The programs are $programs/loader/pbload,
$programs/pbdump/pbdump and $programs/pbedit/pbedit
(to install them, see the README's Install).
Next, look at the book they made:
  cd $scratch
  $programs/pbdump/pbdump | less -S
  $programs/pbdump/pbdump --check
and run every test suite with: bash scripts/test.sh
NEXT
exit "$status"
