// The one plural rule of the programs' words: one of a thing, else many (0 bytes, 1 byte).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pbload::forms {

constexpr std::string_view plural(std::uint64_t count, std::string_view one,
                                  std::string_view many) {
  return count == 1 ? one : many;
}

// The count and its noun: "1 record", "2 records".
inline std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(plural(count, one, many));
}

}  // namespace pbload::forms
