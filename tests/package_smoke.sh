#!/usr/bin/env bash
# Builds the Debian package from a build tree, lists it, unpacks it into a scratch root
# and runs the unpacked pbload, pbdump and pbedit on the sample listing.
# usage: package_smoke.sh BUILD_DIR SAMPLE_LISTING   (exit 77: skipped, no dpkg-deb)
set -euo pipefail
build=$1
sample=$2
command -v dpkg-deb >/dev/null || { echo "no dpkg-deb: skipped"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null)
package=$(ls "$scratch"/out/*.deb)
echo "== $(basename "$package")"
dpkg-deb --info "$package" | grep -E '^ (Package|Version|Section|Depends|Maintainer):'
dpkg-deb --contents "$package" | awk '{print $6}' >"$scratch/contents"
cat "$scratch/contents"

for path in ./usr/bin/pbload ./usr/bin/pbdump ./usr/bin/pbedit ./usr/share/man/man1/pbload.1.gz \
            ./usr/share/man/man1/pbdump.1.gz ./usr/share/man/man1/pbedit.1.gz \
            ./usr/share/doc/pbload/README.md \
            ./usr/share/doc/pbload/copyright ./usr/share/doc/pbload/changelog.gz \
            ./usr/share/doc/pbload/examples/listing.txt; do
  grep -qx "$path" "$scratch/contents" || { echo "missing $path"; exit 1; }
done
dpkg-deb --field "$package" Depends | grep -q libc6 || { echo "no computed dependencies"; exit 1; }

dpkg-deb -x "$package" "$scratch/root"
# Every file the installed README links to is installed beside it.
docs="$scratch/root/usr/share/doc/pbload"
for link in $(grep -o '](\([^)#]*\)' "$docs/README.md" | sed 's/^](//' | grep -v '^http' | sort -u); do
  [[ -e "$docs/$link" ]] || { echo "README links to $link, which the package lacks"; exit 1; }
done
mkdir "$scratch/run"
cd "$scratch/run"
"$scratch/root/usr/bin/pbload" "$scratch/root/usr/share/doc/pbload/examples/listing.txt"
cmp "$sample" "$scratch/root/usr/share/doc/pbload/examples/listing.txt"
[[ $(stat -c %s PHONEBK) == $((12 * 1192)) ]] || { echo "wrong PHONEBK size"; exit 1; }
"$scratch/root/usr/bin/pbdump" --check
"$scratch/root/usr/bin/pbdump" --format=json --count=1
"$scratch/root/usr/bin/pbedit" --delete=12
[[ $(stat -c %s PHONEBK) == $((11 * 1192)) ]] || { echo "pbedit removed no record"; exit 1; }
echo "package smoke run: ok"
