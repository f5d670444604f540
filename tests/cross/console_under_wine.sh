#!/usr/bin/env bash
# pbdump.exe on a console under wine: started on a pseudo-terminal of 80 columns, wine
# gives it a console, and the sample's table must fit the width with its names right
# (WriteConsoleW, which wine shows in UTF-8), and /? must print the help.
# usage: console_under_wine.sh BIN_DIR SAMPLE_LISTING
set -euo pipefail
bin=$1
sample=$2
export WINEPREFIX=${WINEPREFIX:-$(cd "$bin/../.." && pwd)/wine} WINEDEBUG=${WINEDEBUG:--all}
command -v script >/dev/null || { echo "no script(1) to make a terminal with"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
wine "$bin/pbload.exe" "$sample" </dev/null >/dev/null

# What the console showed, without wine's cursor controls and with plain line ends.
on_console() {
  script -qec "stty cols 80 rows 40; wine '$bin/pbdump.exe' $*" /dev/null </dev/null |
    sed -e 's/\x1b\[[0-9;?]*[a-zA-Z]//g' -e 's/\r//g'
}

on_console >table
cat table
[[ $(grep -c . table) == 13 ]] || { echo "not a header and 12 records"; exit 1; }
widest=$(LC_ALL=C.UTF-8 wc -L <table)
((widest <= 80)) || { echo "a line of $widest columns on an 80-column console"; exit 1; }
grep -q 'Grünwald, Jörg' table || { echo "the names are not shown right"; exit 1; }
grep -q '…' table || { echo "no text was cut to fit"; exit 1; }

on_console '/?' >help
head -1 help | grep -qx 'Usage: pbdump \[OPTION\]... \[FILE\]' || { echo "/? gave no help"; exit 1; }
echo "pbdump.exe fits a console of 80 columns, shows its names right and answers /?"
