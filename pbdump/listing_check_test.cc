// The likely mistakes of a listing line, one row each: what --check says of it, at which
// column, with what the loader's rules make of the line.
#include "pbdump/listing_check.h"

#include <gtest/gtest.h>

#include <cstring>

#include "listing/build_record.h"
#include "tests/listing.h"

namespace pbload::dump {
namespace {

using testing::listing_line;

struct MistakeCase {
  const char* name;
  std::string line;                // without its line end
  std::vector<std::string> found;  // "column: what", in the order they are reported
};

void PrintTo(const MistakeCase& row, std::ostream* out) {
  *out << row.name;
}

std::string with_kind(std::string line, char letter) {
  line[112] = letter;
  return line;
}

const std::string kGood = listing_line({.wide_text = "Name",
                                        .short_text = "S",
                                        .mid_text = "Street",
                                        .number_text = "12",
                                        .char92 = "X",
                                        .kind_letter = "A"});

const MistakeCase kMistakes[] = {
    {"AGoodLine", kGood, {}},
    {"ByteOrderMark",
     "\xEF\xBB\xBF" + kGood.substr(0, 110),
     {"1: a UTF-8 byte-order mark: the load keeps its 3 bytes at the start of wide_text, and "
      "every other field is read 3 columns early"}},
    {"Utf16",
     std::string("\xFF\xFEN\0a", 5),
     {"1: a UTF-16 byte-order mark: the file is UTF-16, which the load reads byte by byte, a NUL "
      "in every other column",
      "4: a NUL byte in wide_text: the load ends the field there",
      "5: the line ends before the kind letter's column 113: the load gives kind_code 0"}},
    {"Utf8Letters",
     listing_line({.wide_text = "M\xC3\xBCller, J\xC3\xBCrgen", .kind_letter = "1"}),
     {"2: bytes \\xC3\\xBC form a UTF-8 character; the line's 2 such characters take 2 more "
      "columns than they show, so the fields after them are read early"}},
    {"Tab",
     with_kind(listing_line({.mid_text = "a\tb"}), 'T'),
     {"66: a tab in mid_text: it is one column, however wide it shows"}},
    {"Short",
     "Name only",
     {"9: the line ends before the kind letter's column 113: the load gives "
      "kind_code 0"}},
    {"Empty", "", {"1: an empty line: the load makes a record of empty texts"}},
    {"NotANumber",
     with_kind(listing_line({.number_text = "12AB", .char93 = "Q"}), 'A'),
     {"86: number_text '12AB' is not a number: the load makes composite_text '12-Q'"}},
    {"UnknownKindLetter",
     with_kind(kGood, 'a'),
     {"113: kind letter 'a' is none of A, 1, T: the load gives kind_code 0"}},
    {"Shifted",
     " " + kGood,
     {"114: text after the kind letter's column 113, which the load ignores: the line's columns "
      "may have shifted (the load gives kind_code 0)"}},
    {"Nul",
     with_kind(listing_line({.short_text = std::string("ab\0c", 4)}), 'T'),
     {"58: a NUL byte in short_text: the load ends the field there"}},
};

class ListingMistake : public ::testing::TestWithParam<MistakeCase> {};

TEST_P(ListingMistake, IsNamedWithItsColumnAndWhatALoadMakesOfIt) {
  const MistakeCase& c = GetParam();
  SourceLine line;
  line.length = c.line.size();
  std::memcpy(line.text.data(), c.line.data(), c.line.size());
  line.text[line.length] = '\0';
  PhoneBookRecord record;
  build_record(extract_fields(line), record);
  std::vector<std::string> found;
  for (const LineProblem& problem : check_listing_line(line, 1, record))
    found.push_back(std::to_string(problem.column) + ": " + problem.what);
  EXPECT_EQ(found, c.found);
}

INSTANTIATE_TEST_SUITE_P(Lines, ListingMistake, ::testing::ValuesIn(kMistakes),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pbload::dump
