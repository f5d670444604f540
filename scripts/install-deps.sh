#!/usr/bin/env bash
# Installs, on Debian 12, what is missing of one list: install-deps.sh build|package|test [--list]
#   build:   what building the programs and loading the sample needs (scripts/try.sh)
#   package: that and what CPack needs to make the Debian package (the README's Install)
#   test:    all that and everything the test command uses (scripts/test.sh, .ci/run)
# --list prints the list and installs nothing.
set -euo pipefail

build_packages=(
  cmake g++ make                     # the build
)
package_packages=(
  "${build_packages[@]}"
  dpkg-dev file                      # the Debian package's computed dependencies
)
test_packages=(
  "${package_packages[@]}"
  pkg-config                         # finding libfuse3
  libgtest-dev libgmock-dev          # the test suite
  clang libclang-rt-14-dev           # the libFuzzer target
  libfuse3-dev fuse3                 # the FUSE file system that fails reads
  openssh-server sshfs               # a real network view: the test's own sshd, mounted by sshfs
  samba smbnetfs iproute2            # SMB as a view: the test's own smbd, mounted by smbnetfs
  util-linux                         # prlimit, setpriv for the fault tests; unshare, nsenter
  bsdutils                           # script, a terminal for pbedit's progress words
  mandoc                             # the man pages' lint, and their text for the Windows ZIP
  googletest                         # GoogleTest's source, built inside the cross builds
  g++-mingw-w64-x86-64-posix wine wine64   # the Windows build and its tests
  g++-s390x-linux-gnu qemu-user      # the big-endian build and its tests
  g++-arm-linux-gnueabihf            # the 32-bit ARM build (tests under qemu-user too)
  lintian                            # checking the Debian package as Debian would
  acl                                # setfacl, for a writer allowed by an access list
  attr                               # getfattr, to look at the undo attribute from a script
  unzip                              # listing and unpacking the Windows ZIP
  sqlite3                            # the benchmark's database commit to compare with
  locales                            # pbdump --sort under English and Swedish collations
  libreoffice-calc-nogui             # soffice: a real spreadsheet's round trip of a table
)
# The locales the sort tests collate in, generated when missing.
test_locales=(en_US.UTF-8 sv_SE.UTF-8)

case "${1:-}" in
  build) packages=("${build_packages[@]}") ;;
  package) packages=("${package_packages[@]}") ;;
  test) packages=("${test_packages[@]}") ;;
  *) echo "usage: install-deps.sh build|package|test [--list]" >&2; exit 2 ;;
esac
if [[ ${2:-} == --list ]]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

# Generates what is missing of test_locales (for the test list only).
generate_locales() {
  [[ $1 == test ]] || return 0
  local wanted=() name
  for name in "${test_locales[@]}"; do
    locale -a 2>/dev/null | grep -qix "${name/UTF-8/utf8}" || wanted+=("$name")
  done
  ((${#wanted[@]} == 0)) && return 0
  local as_root=()
  if ((EUID != 0)); then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "install-deps: the locales ${wanted[*]} are missing; this user is not root and" \
        "there is no sudo; as root, uncomment them in /etc/locale.gen and run locale-gen" >&2
      return 1
    fi
    as_root=(sudo)
  fi
  echo "install-deps: generating the locales ${wanted[*]}"
  for name in "${wanted[@]}"; do
    "${as_root[@]}" sed -i "s/^# *\($name UTF-8\)/\1/" /etc/locale.gen
  done
  "${as_root[@]}" locale-gen >/dev/null
}

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if ((${#missing[@]} == 0)); then
  generate_locales "$1"
  echo "install-deps: everything for '$1' is installed"
  exit 0
fi

sudo=()
if ((EUID != 0)); then
  # Without root and without sudo nothing here can install: say what to run as root.
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: missing for '$1': ${missing[*]}" >&2
    echo "install-deps: this user is not root and there is no sudo; as root, run:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
generate_locales "$1"
