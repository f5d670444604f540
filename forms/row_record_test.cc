// Rows of CSV, TSV and JSON read back into listing lines: what fits comes back as the line
// that loads as it, what does not is refused naming its field.
#include "forms/row_record.h"

#include <gtest/gtest.h>

#include "forms/refusal_words.h"
#include "forms/utf8_converter.h"
#include "tests/pbdump_cases.h"

namespace pbload::forms {
namespace {

// The first row of text read as form and made into a listing line in the encoding's
// character set: the line without its padding, or "refused: FIELD: reason".
std::string first_row(TableForm form, std::string_view text,
                      const std::string& encoding = "Windows-1252") {
  TableReader reader(form, text);
  TableRow row;
  if (!reader.next(row)) return "no row";
  // The reader's fault has to be answered before the values are used, since a row with a fault may
  // hold none or only some of them. The line is the one the row starts on: 2 for the first row
  // under a header of one line.
  if (row.fault) return "refused: line " + std::to_string(row.line) + ": " + table_fault_words(row.fault);
  std::optional<BookEncoder> encoder = BookEncoder::open(encoding);
  PhoneBookRecord record;
  ListingLine line;
  if (auto refusal = record_from_row(row.values, *encoder, record, line))
    return "refused: " + refusal->field + ": " + row_refusal_words(*refusal);
  // The last byte of a listing line is its line feed, which the expected lines do not hold.
  std::string written(line.data(), line.size() - 1);
  // For a line of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the answer
  // is an empty string.
  return written.substr(0, written.find_last_not_of(' ') + 1);
}

// Seven columns, without the optional fingerprint, so a row under it must hold seven values. It
// has to stay above kRows, whose initializers add to it: objects of one file are initialized in
// the order they are defined.
const std::string kHeader =
    "record,offset,wide_text,mid_text,composite_text,short_text,kind_code\r\n";

// One table text and the whole answer expected for its first row, either a listing line or a
// refusal.
struct RowCase {
  // Ends up in the test's name, so it must be unique and hold only letters and digits. The test
  // also picks the character set by it.
  const char* name;
  TableForm form;
  std::string text;
  std::string result;  // first_row's answer, blanks inside the line shown as they are
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in RowCase's namespace. A
// failure then shows the case's name in place of the struct's raw bytes.
void PrintTo(const RowCase& row, std::ostream* out) {
  *out << row.name;
}

// The line pbdump writes for these texts, trailing blanks left off.
std::string line_of(std::string wide, std::string mid, std::string number, std::string chars,
                    char kind) {
  // The width is that of a listing line without its line feed. Each replace below puts in as many
  // bytes as it takes out, so the later columns stay where they are.
  std::string line(113, ' ');
  line.replace(0, wide.size(), wide);
  line.replace(64, mid.size(), mid);
  // The number starts at its first column, whatever its length: six digits fill 85 to 90 and end
  // just before the composite's characters at 91.
  line.replace(85, number.size(), number);
  // These indexes count from 0, the columns in the note beside them from 1. The order is not left
  // to right: for "AB", A goes to 92 and B to 91, so the line itself reads "BA". chars may hold
  // three characters at most, one for each index.
  const std::size_t columns[] = {92, 91, 93};  // composite's characters come from 93, 92, 94
  for (std::size_t i = 0; i < chars.size(); ++i) line[columns[i]] = chars[i];
  line[112] = kind;
  // Trimmed just as first_row trims, or the two could not be equal. With kind ' ' and no
  // characters the line ends at its number: "0" at 85 leaves 86 bytes.
  return line.substr(0, line.find_last_not_of(' ') + 1);
}

// A row is refused for the first check it fails: texts from wide_text to short_text, then
// kind_code, then the line as a whole. CsvColumnsInAnyOrder is therefore refused for 'x', though
// its composite 'z' would fail later. An unknown TSV escape names its column only once a header
// has set the order. TooWideInTheBookOnly spells out its line because line_of takes no short_text:
// its 10 bytes of UTF-8 become 9 in the book and fill 55 to 63, right up to mid_text at 64.
const RowCase kRows[] = {
    {"CsvWithHeader", TableForm::csv, kHeader + "1,0,\"Doe, J\xC3\xB6rg\",Mill,-42-AB,,3\r\n",
     line_of("Doe, J\xF6rg", "Mill", "-42", "AB", 'T')},
    {"CsvColumnsInAnyOrder", TableForm::csv,
     "kind_code,short_text,composite_text,mid_text,wide_text\nx,y,z,w,v\n2,,7-,M,W\n",
     "refused: kind_code: is 'x', which is no kind code: write 0 (no letter), 1 (A), 2 (1) or "
     "3 (T)"},
    {"CsvWithoutHeader", TableForm::csv, "1,0,W,M,0-,,0\n", line_of("W", "M", "0", "", ' ')},
    {"CsvQuotedLineEnd", TableForm::csv, kHeader + "1,0,\"a\rb\",\"x\"\"y\",0-,,1\r\n",
     line_of("a\rb", "x\"y", "0", "", 'A')},
    {"CsvUnendedQuote", TableForm::csv, kHeader + "1,0,\"W,M,0-,,0\r\n",
     "refused: line 2: a quoted value does not end"},
    {"CsvTooFewValues", TableForm::csv, kHeader + "1,0,W\r\n",
     "refused: line 2: holds 3 values where a row has 7"},
    {"CsvUnknownColumn", TableForm::csv, "wide_text,phone\nW,1\n",
     "refused: line 1: the header names 'phone', which is no column of a record (record, "
     "offset, wide_text, mid_text, composite_text, short_text, kind_code, fingerprint): remove or rename "
     "that column, then read it again"},
    {"TsvEscapes", TableForm::tsv, "1\t0\tt\\tb\\\\\\x01\\u0081\tM\t5-\t\t0\n",
     line_of("t\tb\\\x01\x81", "M", "5", "", ' ')},
    {"TsvUnknownEscapeBeforeAnyHeader", TableForm::tsv, "1\t0\t\\q\tM\t5-\t\t0\n",
     "refused: line 1: holds a backslash escape pbdump never writes (\\t, \\n, \\r, \\\\, "
     "\\xHH and \\uHHHH are what it writes; a backslash itself is \\\\)"},
    {"TsvUnknownEscape", TableForm::tsv,
     "record\toffset\twide_text\tmid_text\tcomposite_text\tshort_text\tkind_code\n"
     "1\t0\t\\q\tM\t5-\t\t0\n",
     "refused: line 2: its wide_text holds a backslash escape pbdump never writes (\\t, \\n, "
     "\\r, \\\\, \\xHH and \\uHHHH are what it writes; a backslash itself is \\\\)"},
    {"Json", TableForm::json,
     "{\"wide_text\":\"Caf\\u00e9 \\\"Le\\\" \\ud83d\\ude00\",\"mid_text\":\"\","
     "\"composite_text\":\"3-QRS\",\"short_text\":\"\",\"kind_code\":2}\n",
     "refused: wide_text: holds '\xF0\x9F\x98\x80' (U+1F600), which the book's character set "
     "cannot hold"},
    {"JsonUnknownField", TableForm::json, "{\"name\":\"x\"}\n",
     "refused: line 1: names 'name', which is no field of a record (record, offset, wide_text, "
     "mid_text, composite_text, short_text, kind_code, fingerprint): remove it from every object, then "
     "read it again"},
    {"JsonNotAnObject", TableForm::json, "[1]\n", "refused: line 1: is not a JSON object"},
    {"JsonMissingField", TableForm::json, "{\"wide_text\":\"W\"}\n",
     "refused: mid_text: is missing"},
    {"TooWide", TableForm::csv, kHeader + "1,0," + std::string(47, 'W') + ",M,0-,,0\r\n",
     "refused: wide_text: '" + std::string(47, 'W') +
         "' is 47 bytes long in the book, wider than its 46 columns: shorten it by 1"},
    // Quoted by its first bytes and its length: no refusal grows with the value.
    {"FarTooWide", TableForm::csv, kHeader + "1,0," + std::string(5000, 'W') + ",M,0-,,0\r\n",
     "refused: wide_text: '" + std::string(80, 'W') +
         "...' (5000 bytes) is 5000 bytes long in the book, wider than its 46 columns: shorten "
         "it by 4954"},
    {"TooWideInTheBookOnly", TableForm::csv,
     kHeader + "1,0,W,M,0-," + std::string(8, 'S') + "\xC3\xBC,0\r\n",
     "W" + std::string(54, ' ') + "SSSSSSSS\xFCM" + std::string(20, ' ') + "0"},
    {"NotInTheCharacterSet", TableForm::csv, kHeader + "1,0,\xE2\x82\xAC,M,0-,,0\r\n",
     "refused: wide_text: holds '\xE2\x82\xAC' (U+20AC), which the book's character set cannot "
     "hold"},
    {"NotUtf8", TableForm::csv, kHeader + "1,0,\xFC,M,0-,,0\r\n",
     "refused: wide_text: is not valid UTF-8 (a table in the book's own character set, as a "
     "spreadsheet may save it, reads with -e raw)"},
    {"TrailingBlank", TableForm::csv, kHeader + "1,0,W ,M,0-,,0\r\n",
     "refused: wide_text: 'W ' ends in a blank, which a line loses"},
    {"CompositeNotANumber", TableForm::csv, kHeader + "1,0,W,M,x-1,,0\r\n",
     "refused: composite_text: 'x-1' is not a number, a dash and at most three characters (as "
     "42-AB: up to 6 digits, a dash, up to 3 characters)"},
    {"CompositeLeadingZero", TableForm::csv, kHeader + "1,0,W,M,007-,,0\r\n",
     "refused: composite_text: '007-' is not a number, a dash and at most three characters (as "
     "42-AB: up to 6 digits, a dash, up to 3 characters): write '7-', as a number is written "
     "without leading zeros"},
    {"CompositeOfLeadingZeros", TableForm::csv, kHeader + "1,0,W,M,0120-XYZ,,0\r\n",
     "refused: composite_text: '0120-XYZ' is not a number, a dash and at most three characters "
     "(as 42-AB: up to 6 digits, a dash, up to 3 characters): write '120-XYZ', as a number is "
     "written without leading zeros"},
    // A valid composite whose number is wider than the listing's columns for it.
    {"CompositeNumberTooWide", TableForm::csv, kHeader + "1,0,W,M,1234567-,,0\r\n",
     "refused: composite_text: '1234567-': composite_text's number 1234567 is wider than its 6 "
     "columns (as 42-AB: up to 6 digits, a dash, up to 3 characters)"},
    {"CompositeBlankAfterDash", TableForm::csv, kHeader + "1,0,W,M,5-A B,,0\r\n",
     "refused: composite_text: '5-A B' has a blank after its dash, which a line loses (as "
     "42-AB: up to 6 digits, a dash, up to 3 characters)"},
    {"KindCode7", TableForm::csv, kHeader + "1,0,W,M,0-,,7\r\n",
     "refused: kind_code: is '7', which is no kind code: write 0 (no letter), 1 (A), 2 (1) or "
     "3 (T)"},
    // A listing's kind letter where its code belongs; the code 1 is the letter A's.
    {"KindLetterA", TableForm::csv, kHeader + "1,0,W,M,0-,,A\r\n",
     "refused: kind_code: is 'A', a kind letter of a listing, where the kind code it gives "
     "belongs: write 1 (kind codes: 0 (no letter), 1 (A), 2 (1) or 3 (T))"},
    {"KindLetterT", TableForm::json,
     R"({"wide_text":"W","mid_text":"M","composite_text":"0-","short_text":"","kind_code":"T"})"
     "\n",
     "refused: kind_code: is 'T', a kind letter of a listing, where the kind code it gives "
     "belongs: write 3 (kind codes: 0 (no letter), 1 (A), 2 (1) or 3 (T))"},
    {"KindCode1IsTheLetterA", TableForm::csv, kHeader + "1,0,W,M,0-,,1\r\n",
     line_of("W", "M", "0", "", 'A')},
    {"KindCode2IsTheLetter1", TableForm::tsv, "1\t0\tW\tM\t0-\t\t2\n",
     line_of("W", "M", "0", "", '1')},
    {"NulByEscape", TableForm::tsv, "1\t0\ta\\x00b\tM\t0-\t\t0\n",
     "refused: wide_text: holds a NUL, which ends a text"},
};

// Holds no state: first_row makes its own reader, encoder and record for each case, so no case
// depends on another.
class TableRowBack : public ::testing::TestWithParam<RowCase> {};

TEST_P(TableRowBack, FitsOrIsRefusedNamingItsField) {
  const RowCase& c = GetParam();
  // The euro sign of that case has a byte in Windows-1252 and would be accepted there, while
  // ISO-8859-1 has none for it. The choice hangs on the name, so renaming the case in kRows means
  // renaming it here.
  std::string encoding =
      std::string(c.name) == "NotInTheCharacterSet" ? "ISO-8859-1" : "Windows-1252";
  // The whole string is compared, so a change to the wording in refusal_words.cc changes the
  // expected results as well.
  EXPECT_EQ(first_row(c.form, c.text, encoding), c.result);
}

// The lambda puts the case's name where GoogleTest would put an index, so a single case can be run
// by its name.
INSTANTIATE_TEST_SUITE_P(Rows, TableRowBack, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

// Every byte a text can hold reads as a character and writes back as the same byte, in
// the default set and in the built-in ones.
TEST(BookEncoder, EveryByteWritesBackAsItself) {
  for (const std::string encoding : {"Windows-1252", "ISO-8859-1", "CP850"}) {
    std::optional<Utf8Converter> decoder = Utf8Converter::open(encoding);
    std::optional<BookEncoder> encoder = BookEncoder::open(encoding);
    // A set that cannot be opened is passed over only when kBuiltInCharsetsOnly is true; otherwise
    // the assertion below fails and ends the test before either empty optional is used.
    if (!(decoder && encoder) && testing::kBuiltInCharsetsOnly) continue;
    ASSERT_TRUE(decoder && encoder) << encoding;
    // Starts at 1 because a NUL ends a text and put_text refuses it. The counter is an int, as an
    // unsigned char could never reach 256 and the loop would not end.
    for (int value = 1; value < 256; ++value) {
      std::string byte(1, static_cast<char>(value));
      std::string utf8;
      decoder->append(byte, utf8);
      // append adds to what its output already holds, so both strings must be new for each byte.
      std::string back;
      EXPECT_FALSE(encoder->append(utf8, back)) << encoding << " " << value;
      EXPECT_EQ(back, byte) << encoding << " " << value;
    }
  }
}

}  // namespace
}  // namespace pbload::forms
