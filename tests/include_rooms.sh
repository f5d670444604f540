#!/usr/bin/env bash
# The rooms' walls, read from the #include lines: the programs (loader/, pbdump/, pbedit/)
# stand side by side and include none of each other's files; the shared rooms include no
# program's; and only platform/ includes a header of the operating system. Tests, benchmarks
# and a room's own *_test.cc files may include what they test with.
# Usage: include_rooms.sh SOURCE_DIR. Prints each include that breaks a wall; status 1 if any.
set -u
cd "$1" || exit 2

status=0

# The C and C++ standard libraries' headers, which every platform has.
cxx_headers=" algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat
  charconv chrono cinttypes climits clocale cmath codecvt compare complex concepts
  condition_variable coroutine csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring
  ctime cuchar cwchar cwctype deque exception execution filesystem format forward_list fstream
  functional future initializer_list iomanip ios iosfwd iostream istream iterator latch limits
  list locale map memory memory_resource mutex new numbers numeric optional ostream queue
  random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span
  sstream stack stdexcept stop_token streambuf string string_view syncstream system_error
  thread tuple type_traits typeindex typeinfo unordered_map unordered_set utility valarray
  variant vector version
  assert.h ctype.h errno.h fenv.h float.h inttypes.h limits.h locale.h math.h setjmp.h
  signal.h stdarg.h stddef.h stdint.h stdio.h stdlib.h string.h time.h uchar.h wchar.h
  wctype.h
  getopt.h "
# getopt.h: getopt_long, the one command-line reader, is the C library's own on every
# platform this builds for (glibc, mingw-w64), not a call of the system.

# Product files: everything under the rooms but the unit tests beside them.
product_files() {
  find "$@" -type f \( -name '*.cc' -o -name '*.h' -o -name '*.c' \) ! -name '*_test.cc' 2>/dev/null
}

# refuse ROOM FORBIDDEN...: no product file of ROOM includes a file of a FORBIDDEN room.
refuse() {
  local room=$1
  shift
  local forbidden
  forbidden=$(printf '%s|' "$@")
  forbidden=${forbidden%|}
  local hits
  hits=$(product_files "$room" | xargs -r grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"($forbidden)/")
  if [[ -n $hits ]]; then
    echo "$room/ includes a room it must not ($*):"
    echo "$hits"
    status=1
  fi
}

refuse pbedit pbdump loader
refuse pbdump pbedit loader
refuse loader pbdump pbedit
for shared in record undo listing protocol forms platform; do
  refuse "$shared" pbdump pbedit loader
done

# No product file outside platform/ includes a header of the system.
while IFS= read -r file; do
  while IFS= read -r line; do
    header=${line#*<}
    header=${header%%>*}
    if [[ $cxx_headers != *[[:space:]]"$header"[[:space:]]* ]]; then
      echo "$file: <$header> is the system's: only platform/ may include it"
      status=1
    fi
  done < <(grep -E "^[[:space:]]*#[[:space:]]*include[[:space:]]*<" "$file")
done < <(product_files record undo listing protocol forms loader pbdump pbedit)

exit $status
