#!/usr/bin/env bash
# A cross build (big-endian, 32-bit) must write the very same PHONEBK as the native one.
# usage: same_bytes.sh NATIVE_PBLOAD EMULATOR FOREIGN_PBLOAD SAMPLE_LISTING MAKE_LISTING
set -euo pipefail
native=$(realpath "$1")
emulator=$2
foreign=$(realpath "$3")
sample=$(realpath "$4")
make_listing=$(realpath "$5")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A few thousand realistic lines, then nasty ones: every byte value, NULs, CR-only line
# ends, lines longer than 199 characters and shorter than 113, a final line without LF.
"$make_listing" 3000 >"$scratch/nasty.txt"
for round in 1 2 3; do
  for ((byte = 0; byte < 256; byte++)); do printf "\\x$(printf %02x "$byte")"; done
  printf '\n'
done >>"$scratch/nasty.txt"
{
  printf 'short line\n\n\r\n'
  printf '%0300d\n' 7
  printf 'cr\ronly\rline\rends\r\n'
  printf '%113s\n' 'T'
  printf '%85s-0012XYZ%18sA\n' '' ''
  printf 'no line feed at the end'
} >>"$scratch/nasty.txt"

for listing in "$sample" "$scratch/nasty.txt"; do
  rm -rf "$scratch/native" "$scratch/foreign"
  mkdir "$scratch/native" "$scratch/foreign"
  (cd "$scratch/native" && "$native" "$listing")
  (cd "$scratch/foreign" && "$emulator" "$foreign" "$listing")
  if ! cmp "$scratch/native/PHONEBK" "$scratch/foreign/PHONEBK"; then
    echo "$(basename "$foreign") under $emulator wrote other bytes than the native build" \
      "for $(basename "$listing")"
    exit 1
  fi
  echo "$(basename "$listing"): $(($(stat -c %s "$scratch/native/PHONEBK") / 1192)) records, identical"
done
