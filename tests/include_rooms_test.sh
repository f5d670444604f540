#!/usr/bin/env bash
# include_rooms.sh holds each wall: for each case, a tree of one file that breaks it must be
# refused, and the same tree with what every room may include must pass.
# Usage: include_rooms_test.sh SOURCE_DIR
set -u
check=$1/tests/include_rooms.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# file: line it holds. Each must be refused.
refused=(
  'pbedit/edit.cc:#include "pbdump/dump.h"'
  'pbedit/edit.h:#include "loader/driver.h"'
  'pbdump/dump.cc:#include "pbedit/edit.h"'
  'pbdump/dump.cc:  #  include "loader/driver.h"'
  'loader/driver.cc:#include "pbdump/dump.h"'
  'loader/driver.cc:#include "pbedit/edit.h"'
  'forms/output_format.cc:#include "pbdump/dump_options.h"'
  'protocol/load_transaction.cc:#include "loader/driver.h"'
  'platform/console.cc:#include "pbdump/dump.h"'
  'pbdump/dump.cc:#include <unistd.h>'
  'pbedit/edit.cc:#include <sys/stat.h>'
  'forms/utf8_converter.cc:#include <iconv.h>'
  'loader/main.cc:#include <windows.h>'
  'record/record_check.h:#include <termios.h>'
  'pbdump/console.c:#include <fcntl.h>'
)
# Each must pass.
allowed=(
  'platform/console_posix.cc:#include <unistd.h>'
  'platform/console_win32.cc:#include <windows.h>'
  'pbdump/text_search_test.cc:#include <gtest/gtest.h>'
  'tests/child_process_posix.cc:#include <sys/wait.h>'
  'pbedit/edit.cc:#include "forms/output_format.h"'
  'pbedit/edit.cc:#include "protocol/load_transaction.h"'
  'pbdump/dump.cc:#include <string_view>'
  'forms/command_line.h:#include <getopt.h>'
  'record/record_check.h:#include <stdint.h>'
)

run_case() {
  local expected=$1 file=${2%%:*} line=${2#*:}
  rm -rf "$scratch/tree" && mkdir -p "$scratch/tree/tests" "$scratch/tree/$(dirname "$file")"
  printf '%s\n' "$line" > "$scratch/tree/$file"
  cp "$check" "$scratch/tree/tests/include_rooms.sh"
  bash "$check" "$scratch/tree" > "$scratch/said"
  local status=$?
  if [[ $status -ne $expected ]]; then
    echo "$file holding '$line': status $status, expected $expected"
    cat "$scratch/said"
    failures=$((failures + 1))
  fi
}

for case in "${refused[@]}"; do run_case 1 "$case"; done
for case in "${allowed[@]}"; do run_case 0 "$case"; done
exit $((failures > 0))
