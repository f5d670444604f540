// The escaping and quoting of each output format, and the text table's column widths.
#include "forms/output_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pbload::forms {
namespace {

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
  std::size_t record;  // widths of the two number columns, 0 for one left out
  std::size_t offset;
};

TEST(OutputFormat, NumberColumnsFitTheLargestNumberOfTheFile) {
  const WidthCase cases[] = {
      {"Unknown", {}, 8, 12},
      {"Empty", {.last_record = 0}, 1, 6},
      {"Twelve", {.last_record = 12}, 2, 6},
      {"Ten million", {.last_record = 10'000'000}, 8, 11},
      {"Ten million at 80", {.last_record = 10'000'000, .terminal_width = 80}, 8, 0},
      {"Ten million at 80, offset kept",
       {.last_record = 10'000'000, .terminal_width = 80, .keep_offset = true},
       8,
       11},
      {"Ten million at 20, offset kept",
       {.last_record = 10'000'000, .terminal_width = 20, .keep_offset = true},
       8,
       11},
      // As many records as 2^64 bytes hold: the last offset still fits.
      {"Most", {.last_record = UINT64_MAX / kRecordSize}, 17, 20},
  };
  for (const WidthCase& c : cases) {
    std::array<std::size_t, kColumnCount> widths = table_widths(c.size);
    EXPECT_EQ(widths[0], c.record) << c.name;
    EXPECT_EQ(widths[1], c.offset) << c.name;
  }
}

// Every terminal from 40 columns holds the whole line: the offset leaves first, and a
// wider terminal never gives a column less room, nor the names less than any other text.
TEST(OutputFormat, TheTableFitsEveryTerminalFromFortyColumns) {
  const std::pair<const char*, std::optional<std::uint64_t>> books[] = {
      {"Unknown", std::nullopt}, {"Twelve", 12}, {"Ten million", 10'000'000}};
  enum { kOffset = 1, kWide = 2, kMid = 3, kComposite = 4, kShort = 5 };
  for (const auto& [name, last_record] : books) {
    const std::size_t full = table_line_width(table_widths({.last_record = last_record}));
    std::array<std::size_t, kColumnCount> narrower{};
    for (std::size_t columns = 40; columns <= 200; ++columns) {
      std::array<std::size_t, kColumnCount> widths =
          table_widths({.last_record = last_record, .terminal_width = columns});
      std::string at = std::string(name) + " at " + std::to_string(columns);
      if (columns >= full) {
        EXPECT_EQ(table_line_width(widths), full) << at;
      } else {
        EXPECT_LE(table_line_width(widths), columns) << at;
      }
      EXPECT_EQ(widths[kOffset] > 0, columns >= full) << at;
      for (std::size_t i = 0; i < kColumnCount; ++i) {
        if (i == kOffset) continue;
        EXPECT_GE(widths[i], narrower[i]) << at << ", column " << i;
      }
      for (std::size_t i : {kMid, kComposite, kShort}) EXPECT_GE(widths[kWide], widths[i]) << at;
      narrower = widths;
    }
  }
}

}  // namespace
}  // namespace pbload::forms
