// Record numbers and ranges of them, separated by commas.
#include "pbedit/record_ranges.h"

#include <charconv>

namespace pbload::edit {
namespace {

// The whole text must be digits: "3x", " 3", an empty text, 0 and a number too large for 64 bits
// are all refused.
bool parse_number(std::string_view text, std::uint64_t& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() && !text.empty() && value > 0;
}

}  // namespace

ParsedRanges parse_ranges(std::string_view text) {
  ParsedRanges parsed;
  while (true) {
    std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    std::size_t dash = item.find('-');
    RecordRange range;
    bool good = parse_number(item.substr(0, dash), range.first);
    range.last = range.first;
    if (good && dash != std::string_view::npos)
      good = parse_number(item.substr(dash + 1), range.last);
    // Refuses "25-13", and "1-2-3" because "2-3" is no number. An empty item, as after the comma
    // in "3,", sets invalid to an empty string, so test has_value(); ranges keeps the items before
    // it.
    if (!good || range.last < range.first) {
      parsed.invalid = std::string(item);
      return parsed;
    }
    parsed.ranges.push_back(range);
    if (comma == std::string_view::npos) return parsed;
    text.remove_prefix(comma + 1);
  }
}

// Looks at each range in turn, so they may overlap or come unsorted.
bool in_ranges(const std::vector<RecordRange>& ranges, std::uint64_t number) {
  for (const RecordRange& range : ranges) {
    if (number >= range.first && number <= range.last) return true;
  }
  return false;
}

}  // namespace pbload::edit
