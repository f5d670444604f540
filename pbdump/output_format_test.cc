// The escaping and quoting of each output format, and the text table's column widths.
#include "pbdump/output_format.h"

#include <gtest/gtest.h>

#include <numeric>

namespace pbload::dump {
namespace {

// Checks the escapers, the CSV quoting and the text table's widths against tables of cases. Each
// escape case sends one text through both escape_backslash and quote_json, so the two expectations
// stand side by side. The width tests ask table_widths for the columns of a file of a given size,
// on a terminal of a given width, and line_width adds them up as a printed line has them.
struct EscapeCase {
  const char* name;
  std::string text;
  std::string backslashed;  // text and TSV
  std::string json;         // without the quotes
};

const EscapeCase kEscapeCases[] = {
    {"Plain", "Jo Smith", "Jo Smith", "Jo Smith"},
    {"NamedControls", "a\tb\nc\rd", "a\\tb\\nc\\rd", "a\\tb\\nc\\rd"},
    {"OtherC0AndDel", "\x01\x1b[m\x7f", "\\x01\\x1B[m\\x7F", "\\u0001\\u001B[m\\u007F"},
    {"Backslash", "a\\b", "a\\\\b", "a\\\\b"},
    {"Quote", "say \"hi\"", "say \"hi\"", "say \\\"hi\\\""},
    {"C1AsUtf8", "\xc2\x80\xc2\x9b\xc2\x9f", "\\u0080\\u009B\\u009F", "\\u0080\\u009B\\u009F"},
    // U+00A0 and U+00E9 follow the C1 block: printable, kept.
    {"PastC1", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},
    {"WideAndEmoji", "\xe5\xb1\xb1\xf0\x9f\x98\x80", "\xe5\xb1\xb1\xf0\x9f\x98\x80",
     "\xe5\xb1\xb1\xf0\x9f\x98\x80"},
};

TEST(OutputFormat, EscapesEveryControlCharacter) {
  for (const EscapeCase& c : kEscapeCases) {
    EXPECT_EQ(escape_backslash(c.text), c.backslashed) << c.name;
    EXPECT_EQ(quote_json(c.text), "\"" + c.json + "\"") << c.name;
  }
}

TEST(OutputFormat, QuotesCsvOnlyWhereNeeded) {
  // A comma, a quote, a line feed or a carriage return each brings on the quotes; a tab separates
  // nothing in CSV and does not. Line ends stay raw within the quotes.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {"tab\there", "tab\there"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quote_csv(text), quoted) << text;
}

struct WidthCase {
  const char* name;
  TableSize size;
  std::size_t record;  // widths of the two number columns
  std::size_t offset;
};

// The gaps of two blanks between neighbouring columns number one fewer than the columns.
std::size_t line_width(const std::array<std::size_t, kColumnCount>& widths) {
  return std::accumulate(widths.begin(), widths.end(), std::size_t{0}) + 2 * (kColumnCount - 1);
}

TEST(OutputFormat, NumberColumnsFitTheLargestNumberOfTheFile) {
  // Once the size is known, a number column is as wide as its largest number or its name,
  // whichever is longer: 12 has two digits, but the name record needs 6, while 10000000 needs 8. A
  // narrow terminal leaves both columns as they are.
  const WidthCase cases[] = {
      {"Unknown", {}, 8, 12},
      {"Empty", {.last_record = 0}, 6, 6},
      {"Twelve", {.last_record = 12}, 6, 6},
      {"Ten million", {.last_record = 10'000'000}, 8, 11},
      {"Ten million at 80", {.last_record = 10'000'000, .terminal_width = 80}, 8, 11},
      {"Ten million at 20", {.last_record = 10'000'000, .terminal_width = 20}, 8, 11},
      // As many records as 2^64 bytes hold: the last offset still fits.
      {"Most", {.last_record = UINT64_MAX / kRecordSize}, 17, 20},
  };
  for (const WidthCase& c : cases) {
    std::array<std::size_t, kColumnCount> widths = table_widths(c.size);
    EXPECT_EQ(widths[0], c.record) << c.name;
    EXPECT_EQ(widths[1], c.offset) << c.name;
  }
}

TEST(OutputFormat, TextsNarrowToTheTerminalDownToAFloor) {
  // The width with no terminal given, which a wider terminal does not stretch.
  std::size_t full = line_width(table_widths({.last_record = 12}));
  for (std::size_t columns : {40u, 60u, 72u, 80u, 100u, 200u}) {
    std::size_t width = line_width(table_widths({.last_record = 12, .terminal_width = columns}));
    if (columns >= full) {
      EXPECT_EQ(width, full);
    } else if (columns >= 72) {
      EXPECT_EQ(width, columns);
    } else {
      EXPECT_GT(width, columns);  // below the floor the lines are wider
    }
  }
}

}  // namespace
}  // namespace pbload::dump
