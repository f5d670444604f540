#!/usr/bin/env bash
# The README's sessions, fenced blocks of "$ command" lines each followed by its output,
# run against the built programs in a fresh folder each: the output must be the README's.
# readme_sessions.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
export PATH="$build/loader:$build/pbdump:$build/pbedit:$PATH"
unset PBLOAD_ENCODING COLUMNS
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each plain fenced block whose first line is a command, into a file of its own.
awk -v dir="$work" '
  /^```/ && !inside { inside = 1; plain = ($0 == "```"); first = 1; next }
  /^```/ && inside { inside = 0; if (file) close(file); file = ""; next }
  inside && first { first = 0; if (plain && $0 ~ /^\$ /) file = sprintf("%s/block%03d", dir, ++n) }
  inside && file { print > file }
' "$source/README.md"

# The block as a person would see it: each command, then what it printed. The installed
# sample's path stands for the tree's; CSV's CR LF line ends show as LF.
transcript() {
  local folder=$1 line command
  while IFS= read -r line; do
    [[ $line == '$ '* ]] || continue
    printf '%s\n' "$line"
    command=${line#'$ '}
    command=${command//\/usr\/share\/doc\/pbload\/examples\/listing.txt/$source/sample/listing.txt}
    (cd "$folder" && bash -c "$command" 2>&1 | tr -d '\r') || true
  done
}

status=0
sessions=0
for block in "$work"/block*; do
  [[ -e $block ]] || continue
  sessions=$((sessions + 1))
  folder=$(mktemp -d "$work/folder.XXXXXX")
  if ! diff -u "$block" <(transcript "$folder" <"$block"); then
    echo "README.md: the session above ($(head -n 1 "$block")) prints otherwise" >&2
    status=1
  fi
done
[[ $sessions -gt 0 ]] || { echo "README.md holds no session" >&2; exit 1; }
exit "$status"
