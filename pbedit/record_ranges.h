// --delete's record numbers: "13-25", "3,7,13-25", counted from 1 as pbdump shows them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pbload::edit {

struct RecordRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

struct ParsedRanges {
  std::vector<RecordRange> ranges;
  std::optional<std::string> invalid;  // the item that is no number or range, when one is
};

ParsedRanges parse_ranges(std::string_view text);

// Whether number lies in one of ranges.
bool in_ranges(const std::vector<RecordRange>& ranges, std::uint64_t number);

}  // namespace pbload::edit
