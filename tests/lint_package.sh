#!/usr/bin/env bash
# Builds the Debian package from a build tree and has lintian check it: every tag is
# shown (pedantic and informational ones too), and any error or warning fails.
# usage: lint_package.sh BUILD_DIR
set -euo pipefail
build=$1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log"; exit 1; }
package=$(ls "$scratch"/out/*.deb)
echo "== lintian --pedantic --display-info $(basename "$package")"
status=0
lintian --pedantic --display-info --fail-on error,warning "$package" >"$scratch/tags" 2>&1 ||
  status=$?
# As root lintian says it would rather not be; CI runs as root.
grep -vx 'running with root privileges is not recommended!' "$scratch/tags" || true
if ((status != 0)); then
  echo "lintian: errors or warnings (status $status)"
  exit 1
fi
echo "lintian: no errors, no warnings"
