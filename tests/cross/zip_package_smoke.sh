#!/usr/bin/env bash
# Builds the Windows ZIP from a build tree, lists it, unpacks it and runs the unpacked
# pbload.exe, pbdump.exe and pbedit.exe on the sample listing under wine.
# usage: zip_package_smoke.sh BUILD_DIR SAMPLE_LISTING
set -euo pipefail
build=$1
sample=$2
# The build's own wine prefix (as cross-build.sh sets it), quiet unless asked otherwise.
export WINEPREFIX=${WINEPREFIX:-$(cd "$build/.." && pwd)/wine} WINEDEBUG=${WINEDEBUG:--all}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && cpack -G ZIP -B "$scratch/out" >/dev/null)
package=$(ls "$scratch"/out/*.zip)
echo "== $(basename "$package")"
unzip -Z1 "$package" | tee "$scratch/contents"

top=$(basename "$package" .zip)
for path in pbload.exe pbdump.exe pbedit.exe README.md LICENSE pbload.1.html pbdump.1.html \
            pbedit.1.html examples/listing.txt; do
  grep -qx "$top/$path" "$scratch/contents" || { echo "missing $top/$path"; exit 1; }
done

unzip -q "$package" -d "$scratch/root"
unpacked=$scratch/root/$top
# Every file the README links to is in the ZIP beside it.
for link in $(grep -o '](\([^)#]*\)' "$unpacked/README.md" | sed 's/^](//' | grep -v '^http' | sort -u); do
  [[ -e "$unpacked/$link" ]] || { echo "README links to $link, which the ZIP lacks"; exit 1; }
done
grep -q '<title>PBDUMP(1)</title>' "$unpacked/pbdump.1.html" || { echo "no man page"; exit 1; }
# The pages link only to each other, within the folder, and name the project, not the
# system they were rendered on.
for page in pbload.1.html pbdump.1.html pbedit.1.html; do
  for target in $(grep -o 'href="[^"#][^"]*"' "$unpacked/$page" | sed 's/^href="//; s/"$//'); do
    [[ -f $unpacked/$target ]] || { echo "$page links to $target, which is not shipped"; exit 1; }
  done
  grep -q 'class="foot-os">pbload ' "$unpacked/$page" || { echo "$page: no project footer"; exit 1; }
  ! grep -qi debian "$unpacked/$page" || { echo "$page names the build system"; exit 1; }
done
for program in pbload.exe pbdump.exe pbedit.exe; do
  x86_64-w64-mingw32-objdump -t "$unpacked/$program" | grep -qx 'no symbols' ||
    { echo "$program is not stripped"; exit 1; }
done
cmp "$sample" "$unpacked/examples/listing.txt"
mkdir "$scratch/run"
cd "$scratch/run"
wine "$unpacked/pbload.exe" "$unpacked/examples/listing.txt"
[[ $(stat -c %s PHONEBK) == $((12 * 1192)) ]] || { echo "wrong PHONEBK size"; exit 1; }
check=$(wine "$unpacked/pbdump.exe" --check)
echo "$check"
[[ $check == "PHONEBK: 12 records checked, 0 problems" ]] || { echo "check failed"; exit 1; }
wine "$unpacked/pbdump.exe" --format=json --count=1
wine "$unpacked/pbedit.exe" --delete=12
[[ $(stat -c %s PHONEBK) == $((11 * 1192)) ]] || { echo "pbedit did not remove a record"; exit 1; }
[[ $(stat -c %s PHONEBK.pbedit-old) == $((12 * 1192)) ]] || { echo "no backup"; exit 1; }
echo "zip package smoke run: ok"
