// Reading pbdump's tables back: every escape it writes undone, the ones other tools write
// for JSON too, and CSV as spreadsheets save it.
#include "forms/table_reader.h"

#include <gtest/gtest.h>

#include "forms/refusal_words.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace pbload::forms {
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

std::optional<std::string> json_wide_text(const std::string& object) {
  RowValues row;
  EXPECT_FALSE(parse_json_object(object, row)) << object;
  return row[kWide];
}

static_assert(kColumns[kWide].name == "wide_text");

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
  for (const char* value :
       {R"("\q")", R"("\ud83d")", R"("\ude00\ud83d")", R"("\u12")", R"("a\")", "\"a\tb\""}) {
    RowValues row;
    EXPECT_TRUE(parse_json_object(std::string("{\"wide_text\":") + value + "}", row)) << value;
  }
  RowValues twice;
  EXPECT_EQ(table_fault_words(parse_json_object(R"({"wide_text":"a","wide_text":"b"})", twice)),
            "names the field wide_text twice");
  for (const char* value : {"\\q", "a\\", "\\x4", "\\u12", "\\/"}) {
    EXPECT_EQ(unescape_tsv(value), std::nullopt) << value;
  }
}

const std::string kCsvHeader =
    "record,offset,wide_text,mid_text,composite_text,short_text,kind_code";

TEST(TableReader, ReadsCsvAsSpreadsheetsSaveIt) {
  // A header in another order, CR LF line ends, and a quoted value over two lines.
  TableReader reader(TableForm::csv,
                     "short_text,wide_text,mid_text,composite_text,kind_code\r\n"
                     "S1,\"two\r\nlines, \"\"quoted\"\"\",M,0-,0\r\nS2,W2,M,0-,0");
  TableRow row;
  ASSERT_TRUE(reader.next(row));
  EXPECT_FALSE(row.fault);
  EXPECT_EQ(row.line, 2u);
  EXPECT_EQ(row.values[kWide], "two\r\nlines, \"quoted\"");
  ASSERT_TRUE(reader.next(row));
  EXPECT_EQ(row.line, 4u);
  EXPECT_EQ(row.values[kWide], "W2");
  EXPECT_FALSE(reader.next(row));

  TableReader unterminated(TableForm::csv, kCsvHeader + "\n\"open");
  ASSERT_TRUE(unterminated.next(row));
  EXPECT_TRUE(row.fault);
  TableReader unknown(TableForm::tsv, "wide_text\tphone\nW\t1\n");
  ASSERT_TRUE(unknown.next(row));
  EXPECT_NE(table_fault_words(row.fault).find("'phone'"), std::string::npos);
  EXPECT_FALSE(unknown.next(row));
}

// Every row reader gives, each as "LINE: wide_text" or "LINE: error", "!" marking an
// error that ends the input.
std::vector<std::string> rows_of(TableReader& reader) {
  std::vector<std::string> rows;
  for (TableRow row; reader.next(row);) {
    std::string shown = !row.fault ? row.values[kWide].value_or("(none)") : table_fault_words(row.fault);
    rows.push_back(std::to_string(row.line) + (row.ends_input ? "! " : ": ") + shown);
  }
  return rows;
}

std::vector<std::string> all_rows(TableForm form, std::string_view text) {
  TableReader reader(form, text);
  return rows_of(reader);
}

// The same text read from a file, a block at a time.
std::vector<std::string> all_rows_of_file(TableForm form, const std::string& text) {
  // Named after the test: ctest runs the tests side by side, each in a process of its own.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  std::replace(name.begin(), name.end(), '/', '_');
  const std::string path = ::testing::TempDir() + "/" + name + ".txt";
  std::ofstream(path, std::ios::binary) << text;
  RecordFileReader file;
  EXPECT_FALSE(file.open(path));
  TableReader reader(form, file);
  std::vector<std::string> rows = rows_of(reader);
  EXPECT_FALSE(reader.error());
  std::remove(path.c_str());
  return rows;
}

const std::string kObject = R"({"wide_text":"W","mid_text":"M","composite_text":"0-",)"
                            R"("short_text":"","kind_code":0})";
const std::string kColumnList =
    "(record, offset, wide_text, mid_text, composite_text, short_text, kind_code, fingerprint)";

// What people's tools write: read as the rows it holds, or refused once for the whole input.
struct InputCase {
  const char* name;
  TableForm form;
  std::string text;
  std::vector<std::string> rows;
};

void PrintTo(const InputCase& c, std::ostream* out) {
  *out << c.name;
}

const InputCase kInputCases[] = {
    {"CsvAfterAByteOrderMark",
     TableForm::csv,
     "\xEF\xBB\xBF" + kCsvHeader + "\n1,0,W,M,0-,,0\n",
     {"2: W"}},
    {"TsvAfterAByteOrderMark",
     TableForm::tsv,
     "\xEF\xBB\xBFwide_text\tmid_text\tcomposite_text\t"
     "short_text\tkind_code\nW\tM\t0-\t\t0\n",
     {"2: W"}},
    // pbdump's own tables end in the fingerprint; older ones, and rows added by hand, do not.
    {"CsvWithFingerprints",
     TableForm::csv,
     kCsvHeader + ",fingerprint\n1,0,W,M,0-,,0,0123456789abcdef\n,,X,M,0-,,0\n,,Y,M,0-,,0,\n",
     {"2: W", "3: X", "4: Y"}},
    {"TsvWithoutHeaderWithAndWithoutFingerprint",
     TableForm::tsv,
     "1\t0\tW\tM\t0-\t\t0\t0123456789abcdef\n2\t1192\tX\tM\t0-\t\t0\t0123456789abcdef\n",
     {"1: W", "2: X"}},
    {"TsvWithoutHeaderOrFingerprint",
     TableForm::tsv,
     "1\t0\tW\tM\t0-\t\t0\n2\t1192\tX\tM\t0-\t\t0\n",
     {"1: W", "2: X"}},
    {"JsonAfterAByteOrderMark", TableForm::json, "\xEF\xBB\xBF" + kObject + "\n", {"1: W"}},
    {"JsonPrettyPrinted",
     TableForm::json,
     "{\n  \"wide_text\": \"A {b}\",\n  \"mid_text\": \"M\"\n}\r\n{\n  \"wide_text\": \"C\"\n}\n",
     {"1: A {b}", "5: C"}},
    {"JsonArray", TableForm::json, "[" + kObject + ",\n " + kObject + "]\n", {"1: W", "2: W"}},
    {"JsonPrettyArray",
     TableForm::json,
     "[\n  {\n    \"wide_text\": \"W\"\n  },\n  {}\n]\n",
     {"2: W", "5: (none)"}},
    {"JsonObjectThatDoesNotEnd",
     TableForm::json,
     kObject + "\n{\"wide_text\": \"x\"\n",
     {"1: W", "2: holds an object that does not end"}},
    {"JsonUnknownKeyOnce",
     TableForm::json,
     kObject + "\n{\"notes\":\"x\"}\n{\"notes\":\"y\"}\n",
     {"1: W", "2! names 'notes', which is no field of a record " + kColumnList +
                  ": remove it from every object, then read it again"}},
    {"CsvSemicolonsOnce",
     TableForm::csv,
     "record;offset;wide_text;mid_text\n1;0;W;M\n2;1192;X;N\n",
     {"1! its values are separated by ';', as a spreadsheet saves CSV where ',' is the decimal "
      "comma: save it again with ',' between the values, or with tabs and read it with "
      "--from=tsv"}},
    {"CsvSemicolonsWithoutHeader",
     TableForm::csv,
     "1;0;W;M;0-;;0\n2;1192;X;N;0-;;0\n",
     {"1! its values are separated by ';', as a spreadsheet saves CSV where ',' is the decimal "
      "comma: save it again with ',' between the values, or with tabs and read it with "
      "--from=tsv"}},
    {"CsvUnknownColumnOnce",
     TableForm::csv,
     kCsvHeader + ",notes\n1,0,W,M,0-,,0,x\n2,0,W,M,0-,,0,y\n",
     {"1! the header names 'notes', which is no column of a record " + kColumnList +
      ": remove or rename that column, then read it again"}},
    {"CsvMissingColumnOnce",
     TableForm::tsv,
     "wide_text\tmid_text\nW\tM\nX\tN\n",
     {"1! the header names no composite_text column, which every row needs: add it (pbdump "
      "writes record, offset, wide_text, mid_text, composite_text, short_text, kind_code, fingerprint), "
      "then read it again"}},
    {"CsvOtherColumnNamesOnce",
     TableForm::csv,
     "Name,Street,Phone\nJo,Mill,42\nAl,Oak,7\n",
     {"1! the header names none of the columns pbdump writes ('Name' is none of record, "
      "offset, wide_text, mid_text, composite_text, short_text, kind_code, fingerprint): name its columns "
      "so, as pbdump writes them"}},
    {"TsvGivenAsCsv",
     TableForm::csv,
     "record\toffset\twide_text\nW\tM\n",
     {"1! its values are separated by tabs: it is TSV, not CSV; read it with --from=tsv"}},
    {"Utf16WithByteOrderMark",
     TableForm::csv,
     std::string("\xFF\xFEr\0e\0c\0\n\0", 10),
     {"1! is UTF-16, which no table is read in: save it as UTF-8 (iconv -f UTF-16 -t UTF-8)"}},
    {"Utf16WithoutByteOrderMark",
     TableForm::json,
     std::string("{\0\"\0w\0\n\0", 8),
     {"1! is UTF-16, which no table is read in: save it as UTF-8 (iconv -f UTF-16 -t UTF-8)"}},
};

class TableInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(TableInput, ReadsWhatToolsWriteOrRefusesItOnce) {
  const InputCase& c = GetParam();
  EXPECT_EQ(all_rows(c.form, c.text), c.rows);
  EXPECT_EQ(all_rows_of_file(c.form, c.text), c.rows);
}

// A large table read from a file, a block at a time, gives the rows the whole text gives,
// whichever row a block ends in: quoted values over lines, objects over lines, a byte-order
// mark, CR LF, and an error that ends the input far in.
TEST(TableReader, ReadsALargeFileAsItReadsTheWholeText) {
  std::string csv = "\xEF\xBB\xBF" + kCsvHeader + "\r\n";
  std::string tsv = "record\toffset\twide_text\tmid_text\tcomposite_text\tshort_text\tkind_code\n";
  std::string json = "[\n";
  for (int i = 0; i < 3000; ++i) {
    std::string wide = "W" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x');
    csv += std::to_string(i + 1) + ",0,\"" + wide + "\r\n\"\"q\"\"\",M,0-,,0\r\n";
    tsv += std::to_string(i + 1) + "\t0\t" + wide + "\\n\tM\t0-\t\t0\n";
    json += "  {\n    \"wide_text\": \"" + wide + "\",\n    \"kind_code\": 0\n  },\n";
  }
  json += "  {\"notes\": 1}\n]\n";
  for (auto [form, text] : {std::pair{TableForm::csv, csv}, {TableForm::tsv, tsv}, {TableForm::json, json}}) {
    ASSERT_GT(text.size(), 3u << 16);
    std::vector<std::string> whole = all_rows(form, text);
    ASSERT_EQ(whole.size(), form == TableForm::json ? 3001u : 3000u) << whole.front();
    EXPECT_EQ(all_rows_of_file(form, text), whole);
  }
}

// A value as long as a row may carry is read whole; one byte more is refused by its first
// bytes and its length, in each form and whichever way it is read; so is a row of more
// values than any row holds, counted though they are not all kept.
TEST(TableReader, RefusesAValueLongerThanARowMayCarryByItsLength) {
  const std::string longest(kLongestValue, 'x');
  const std::string refused = "'" + std::string(80, 'x') + "...' (" +
                              std::to_string(kLongestValue + 1) +
                              " bytes) is longer than any value a row may carry (65536 bytes)";
  auto table = [](TableForm form, const std::string& wide) {
    switch (form) {
      case TableForm::csv: return kCsvHeader + "\n1,0,\"" + wide + "\",M,0-,,0\r\n2,0,W,M,0-,,0\n";
      case TableForm::tsv:
        return "wide_text\tkind_code\tmid_text\tcomposite_text\tshort_text\n" + wide +
               "\t0\tM\t0-\t\r\nW\t0\tM\t0-\t\n";
      case TableForm::json: break;
    }
    return "{\"wide_text\": \"" + wide + "\"}\n{\"wide_text\": \"W\"}\n";
  };
  for (TableForm form : {TableForm::csv, TableForm::tsv, TableForm::json}) {
    const std::string first_line = form == TableForm::json ? "1: " : "2: ";
    const std::string second_line = form == TableForm::json ? "2: W" : "3: W";
    const std::vector<std::string> fits = {first_line + longest, second_line};
    const std::vector<std::string> too_long = {first_line + refused, second_line};
    EXPECT_EQ(all_rows(form, table(form, longest)), fits);
    EXPECT_EQ(all_rows_of_file(form, table(form, longest)), fits);
    EXPECT_EQ(all_rows(form, table(form, longest + "x")), too_long);
    EXPECT_EQ(all_rows_of_file(form, table(form, longest + "x")), too_long);
  }
  const std::string many(100000, ',');
  EXPECT_EQ(all_rows_of_file(TableForm::csv, kCsvHeader + "\n" + many + "\n2,0,W,M,0-,,0\n"),
            (std::vector<std::string>{"2: holds 100001 values where a row has 7", "3: W"}));
  // A key as long is no column, said without being held.
  EXPECT_EQ(all_rows_of_file(TableForm::json, "{\"" + longest + "x\": 1}\n{\"wide_text\": \"W\"}\n"),
            (std::vector<std::string>{"1: " + refused, "2: W"}));
}

// An object is held while its braces are looked for up to a bound no row reaches: the
// widest row reads whole; one that does not end before the input does is passed over to
// its line's end as ever; one still open past the bound ends the input by its line; a line
// that is no object is passed over, however long, without being held.
TEST(TableReader, HoldsAnObjectOnlyUpToABoundNoRowReaches) {
  const std::string longest(kLongestValue, 'x');
  std::string widest = "{";
  for (const Column& column : kColumns)
    widest += "\n  \"" + std::string(column.name) + "\": \"" + longest + "\",";
  widest.back() = '}';
  ASSERT_LT(widest.size(), kLongestObject);
  const std::string row = "{\"wide_text\": \"W\"}\n";
  const std::string open = "\n{\"wide_text\": \"O\",\n";
  std::string rows_under_bound;
  while (rows_under_bound.size() + row.size() < kLongestObject - open.size()) rows_under_bound += row;
  const std::size_t row_count = rows_under_bound.size() / row.size();
  const std::string too_long = "2! holds an object that does not close within 1048576 bytes, far "
                               "more than any row holds: nothing after it is read; close its "
                               "braces, then read it again";
  struct Case {
    std::string text;
    std::string first_row;
    std::size_t rows;       // of "W" after it
    std::size_t rows_line;  // where they start
  } cases[] = {
      {widest + "\n" + row, "1: " + longest, 1, 10},
      {open + rows_under_bound, "2: holds an object that does not end", row_count, 3},
      {open + rows_under_bound + row + row, too_long, 0, 0},
      {open + std::string(kLongestObject, ' ') + "}\n" + row, too_long, 0, 0},
      {"\n" + std::string(3 * kLongestObject, 'x') + "\n" + row, "2: is not a JSON object", 1, 3},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected = {c.first_row};
    for (std::size_t i = 0; i < c.rows; ++i)
      expected.push_back(std::to_string(c.rows_line + i) + ": W");
    EXPECT_EQ(all_rows(TableForm::json, c.text), expected) << c.text.substr(0, 40);
    EXPECT_EQ(all_rows_of_file(TableForm::json, c.text), expected) << c.text.substr(0, 40);
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, TableInput, ::testing::ValuesIn(kInputCases),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace pbload::forms
