#!/usr/bin/env bash
# Installs what building and testing pbload needs on Debian 12 (skips what is there).
set -euo pipefail

packages=(
  cmake g++ make pkg-config          # the build
  libgtest-dev libgmock-dev          # the test suite
  clang libclang-rt-14-dev           # the libFuzzer target
  libfuse3-dev fuse3                 # the FUSE file system that fails reads
  util-linux                         # prlimit, setpriv for the fault tests
  mandoc                             # the man pages' lint
  googletest                         # GoogleTest's source, built inside the cross builds
  g++-mingw-w64-x86-64-posix wine wine64   # the Windows build and its tests
  g++-s390x-linux-gnu qemu-user      # the big-endian build and its tests
  g++-arm-linux-gnueabihf            # the 32-bit ARM build (tests under qemu-user too)
  dpkg-dev file                      # the Debian package and its computed dependencies
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if ((${#missing[@]} == 0)); then
  echo "install-deps: everything is installed"
  exit 0
fi

sudo=()
((EUID == 0)) || sudo=(sudo)
echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
