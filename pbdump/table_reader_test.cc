// Reading pbdump's tables back: every escape it writes undone, the ones other tools write
// for JSON too, and CSV as spreadsheets save it.
#include "pbdump/table_reader.h"

#include <gtest/gtest.h>

namespace pbload::dump {
namespace {

// Texts whose escapes and quoting pbdump writes: each must read back as itself.
const std::string kTexts[] = {
    "Jo Smith",
    "a\tb\nc\rd",
    "\x01\x1b[m\x7f",
    "a\\b\\",
    "say \"hi\", then /",
    "\xc2\x80\xc2\x9b\xc2\x9f",
    "\xc2\xa0\xc3\xa9\xe5\xb1\xb1\xf0\x9f\x98\x80",
};

constexpr std::size_t kWide = 2;  // kColumns: record, offset, wide_text, ...

// The error is only expected to be empty, so a failing object is reported and the test goes on;
// the result is nullopt when the object has no wide_text.
std::optional<std::string> json_wide_text(const std::string& object) {
  RowValues row;
  std::string error = parse_json_object(object, row);
  EXPECT_EQ(error, "") << object;
  return row[kWide];
}

// If the columns are ever put in another order, the build stops here instead of the tests reading
// the wrong value.
static_assert(kColumns[kWide].name == "wide_text");

// escape_backslash and quote_json are the writing side. Each text goes through them and back, so
// an escape added there needs its counterpart in the reader and a text here.
TEST(TableReader, ReadsBackEveryEscapeItWrites) {
  for (const std::string& text : kTexts) {
    EXPECT_EQ(unescape_tsv(escape_backslash(text)), text);
    EXPECT_EQ(json_wide_text("{\"wide_text\":" + quote_json(text) + "}"), text);
  }
}

TEST(TableReader, TakesOtherJsonEscapesAndRefusesWhatNoneWrites) {
  const std::pair<const char*, const char*> json_taken[] = {
      {R"("\/\b\f")", "/\b\f"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\u00e9")", "\xc3\xa9"},
  };
  for (const auto& [value, text] : json_taken) {
    EXPECT_EQ(json_wide_text(std::string("{\"wide_text\": ") + value + " }"), text) << value;
  }
  for (const char* value : {R"("\q")", R"("\ud83d")", R"("\ude00\ud83d")", R"("\u12")",
                            R"("a\")", "\"a\tb\""}) {
    RowValues row;
    EXPECT_NE(parse_json_object(std::string("{\"wide_text\":") + value + "}", row), "") << value;
  }
  for (const char* value : {"\\q", "a\\", "\\x4", "\\u12", "\\/"}) {
    EXPECT_EQ(unescape_tsv(value), std::nullopt) << value;
  }
}

TEST(TableReader, ReadsCsvAsSpreadsheetsSaveIt) {
  // A header in another order, CR LF line ends, and a quoted value over two lines.
  TableReader reader(TableForm::csv,
                     "short_text,wide_text\r\nS1,\"two\r\nlines, \"\"quoted\"\"\"\r\nS2,W2");
  TableRow row;
  ASSERT_TRUE(reader.next(row));
  EXPECT_EQ(row.error, "");
  EXPECT_EQ(row.line, 2u);
  EXPECT_EQ(row.values[kWide], "two\r\nlines, \"quoted\"");
  ASSERT_TRUE(reader.next(row));
  EXPECT_EQ(row.line, 4u);
  EXPECT_EQ(row.values[kWide], "W2");
  EXPECT_FALSE(reader.next(row));

  TableReader unterminated(TableForm::csv, "wide_text\n\"open");
  ASSERT_TRUE(unterminated.next(row));
  EXPECT_NE(row.error, "");
  TableReader unknown(TableForm::tsv, "wide_text\tphone\nW\t1\n");
  ASSERT_TRUE(unknown.next(row));
  EXPECT_NE(row.error.find("'phone'"), std::string::npos) << row.error;
}

}  // namespace
}  // namespace pbload::dump
