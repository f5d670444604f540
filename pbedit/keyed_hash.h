// A 64-bit hash of bytes under a key drawn afresh by each process (SipHash-1-3): the lines
// an editor session wrote are told from the person's by it. The unkeyed fingerprint would
// take any line changed in two of its words to hash as before, the change then lost; with
// a key no one outside the process knows, no line can be made to.
#pragma once

#include <cstdint>
#include <string_view>

namespace pbload::edit {

class KeyedHash {
 public:
  // A key from the standard library's random device; from the clock if it has none.
  KeyedHash();
  std::uint64_t of(std::string_view bytes) const;

 private:
  std::uint64_t key0_ = 0;
  std::uint64_t key1_ = 0;
};

}  // namespace pbload::edit
