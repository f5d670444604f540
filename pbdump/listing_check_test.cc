// The likely mistakes of a listing line, one row each: what --check says of it, at which
// column, with what the loader's rules make of the line.
#include "pbdump/listing_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "listing/build_record.h"
#include "pbdump/dump_messages.h"
#include "tests/listing.h"
#include "tests/pbdump_cases.h"

namespace pbload::dump {

using namespace forms;

namespace {

using testing::listing_line;

// One line checked as Windows-1252, with the full wording expected for it. An empty found means
// that the line must raise nothing at all.
struct MistakeCase {
  const char* name;
  std::string line;                // without its line end
  std::vector<std::string> found;  // "column: what", in the order they are reported
};

// GoogleTest finds this by the type's namespace and prints a failing row by its name, not by its
// raw bytes.
void PrintTo(const MistakeCase& row, std::ostream* out) {
  *out << row.name;
}

std::string with_kind(std::string line, char letter) {
  // Index 112 is column 113, the kind letter's. The line must already reach that far, for nothing
  // here lengthens it.
  line[112] = letter;
  return line;
}

// Defined ahead of kMistakes, whose rows copy it while they are initialized; within one file that
// happens in order of definition.
const std::string kGood = listing_line({.wide_text = "Name",
                                        .short_text = "S",
                                        .mid_text = "Street",
                                        .number_text = "12",
                                        .char92 = "X",
                                        .kind_letter = "A"});

// The lengths matter. ByteOrderMark keeps 110 bytes of the good line, so that with the mark's 3 it
// ends exactly at column 113 and no fault about the line's end joins in. Utf16 and Nul give their
// string an explicit length, since a plain literal would stop at the NUL. Shifted puts one blank
// in front, which moves the kind letter to column 114, where it counts as text after the kind
// column. NotANumber is reported at 86, where the field starts, not at the letter that spoils the
// number.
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
      "columns than they show, so the fields after them are read early (a UTF-8 listing is "
      "checked with -e UTF-8)"}},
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

// "column: what" for each problem of text checked as a listing in charset.
std::vector<std::string> problems_of(const std::string& text, const std::string& charset) {
  SourceLine line;
  line.length = text.size();
  // Nothing checks the size: a row's text must fit in line.text with room for the NUL after it.
  std::memcpy(line.text.data(), text.data(), text.size());
  line.text[line.length] = '\0';
  PhoneBookRecord record;
  // The record has to come from the same line, because the check takes the composite_text and
  // kind_code it reports from the record and not from the line.
  build_record(extract_fields(line), record);
  std::optional<ListingCharset> set = ListingCharset::open(charset);
  // An ASSERT cannot be used in a function that returns a value, so the failure is noted here and
  // the empty list returned below.
  EXPECT_TRUE(set) << charset;
  std::vector<std::string> found;
  if (!set) return found;
  // Passing line number 1 for each row keeps the byte-order mark check switched on, which later
  // lines of a listing do not get.
  for (const LineProblem& problem : check_listing_line(line, 1, record, *set))
    found.push_back(std::to_string(problem.column) + ": " + words(problem));
  return found;
}

class ListingMistake : public ::testing::TestWithParam<MistakeCase> {};

TEST_P(ListingMistake, IsNamedWithItsColumnAndWhatALoadMakesOfIt) {
  // There is no skip here as in the character set cases below, so Windows-1252 must open in each
  // build that runs this.
  EXPECT_EQ(problems_of(GetParam().line, "Windows-1252"), GetParam().found);
}

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lines, ListingMistake, ::testing::ValuesIn(kMistakes),
                         [](const auto& row) { return std::string(row.param.name); });

// A name with one letter outside ASCII, in the bytes of a character set.
std::string named(const char* name_bytes, char kind = 'A') {
  return listing_line(
      {.wide_text = name_bytes, .short_text = "0301", .kind_letter = std::string(1, kind)});
}

// The same name laid out as a UTF-8 editor shows it: every column after the letter one
// byte further on, the kind letter at byte 114.
std::string laid_out_in_characters() {
  // The blank goes in after wide_text's 46 bytes and pushes the rest on by one. The line is then
  // 114 bytes long, and 114 less the 1 extra byte of the letter is 113, which is how
  // check_utf8_listing recognizes a layout in characters.
  std::string line = named("M\xC3\xBCller");
  return line.substr(0, 46) + " " + line.substr(46);
}

// 45 letters and a UTF-8 character in columns 46 and 47, across wide_text's end.
std::string cut_at_the_end_of_wide_text() {
  // The character takes the bytes at offsets 45 and 46, and the field ends before offset 46, so
  // the edge falls inside it. The line itself is not lengthened, so the cut is the only fault.
  return named((std::string(45, 'x') + "\xC3\xBC").c_str());
}

// Unlike MistakeCase, each row names its own set, so the same bytes can be expected to pass in one
// set and be reported in another.
struct CharsetCase {
  const char* name;
  const char* charset;
  std::string line;
  std::vector<std::string> found;
};

void PrintTo(const CharsetCase& row, std::ostream* out) {
  *out << row.name;
}

// Shared by the 8-bit rows that hold the same two-byte letter: one character, one byte more than
// it shows. No second fault for a byte that is no letter follows, as check_no_letter steps over
// whole UTF-8 characters.
const std::string kUtf8InAn8BitSet =
    "2: bytes \\xC3\\xBC form a UTF-8 character; the line's 1 such characters take 1 more "
    "columns than they show, so the fields after them are read early (a UTF-8 listing is "
    "checked with -e UTF-8)";

// Byte 81 is reported in ISO-8859-1 and Windows-1252 but accepted in CP850 and raw. The UTF-8
// letter passes in a UTF-8 listing laid out in bytes, yet is reported in each 8-bit set tried. The
// row that spells the set "utf8" also shows that this name selects the UTF-8 rules.
const CharsetCase kCharsetCases[] = {
    {"Utf8WrittenInBytes", "UTF-8", named("M\xC3\xBCller"), {}},
    {"Utf8CjkWrittenInBytes", "utf8", named("\xE5\xB1\xB1\xE7\x94\xB0"), {}},
    {"Utf8LaidOutInCharacters",
     "UTF-8",
     laid_out_in_characters(),
     {"2: bytes \\xC3\\xBC form a UTF-8 character; the line's 1 such characters take 1 more "
      "columns than they show, so the fields after them are read early",
      "114: text after the kind letter's column 113, which the load ignores: the line's columns "
      "may have shifted (the load gives kind_code 0)"}},
    {"Utf8CutByAField",
     "UTF-8",
     cut_at_the_end_of_wide_text(),
     {"46: the UTF-8 character \\xC3\\xBC is cut by the end of wide_text: the line's columns "
      "have shifted"}},
    {"Latin1InAUtf8Listing",
     "UTF-8",
     named("M\xFCller"),
     {"2: byte \\xFC is not UTF-8: the listing is in another character set"}},
    {"Latin1Letter", "ISO-8859-1", named("M\xFCller"), {}},
    {"Cp850LetterReadAsLatin1",
     "ISO-8859-1",
     named("M\x81ller"),
     {"2: byte \\x81 is no letter in ISO-8859-1: the listing may be in another character set"}},
    {"Utf8ReadAsLatin1", "ISO-8859-1", named("M\xC3\xBCller"), {kUtf8InAn8BitSet}},
    {"Windows1252Euro", "Windows-1252", named("\x80 5"), {}},
    {"Windows1252Undefined",
     "Windows-1252",
     named("M\x81ller"),
     {"2: byte \\x81 is no letter in Windows-1252: the listing may be in another character "
      "set"}},
    {"Utf8ReadAsWindows1252", "Windows-1252", named("M\xC3\xBCller"), {kUtf8InAn8BitSet}},
    {"Cp850Letter", "CP850", named("M\x81ller"), {}},
    {"Utf8ReadAsCp850", "CP850", named("M\xC3\xBCller"), {kUtf8InAn8BitSet}},
    {"RawKeepsEveryByte", "raw", named("M\x81ller"), {}},
};

class ListingCharsetCase : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(ListingCharsetCase, WarnsOnlyWhereTheColumnsShiftInThatSet) {
  const std::string charset = GetParam().charset;
  // Only a build limited to its built-in sets may skip, and never for raw. Elsewhere a set that
  // does not open goes on to problems_of and fails there.
  if (testing::kBuiltInCharsetsOnly && charset != "raw" && !ListingCharset::open(charset)) {
    GTEST_SKIP() << charset << " is not carried by this build";
  }
  EXPECT_EQ(problems_of(GetParam().line, GetParam().charset), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(Charsets, ListingCharsetCase, ::testing::ValuesIn(kCharsetCases),
                         [](const auto& row) { return std::string(row.param.name); });

// How many bytes each set has that are no letter: C1 in ISO-8859-1, the five undefined in
// Windows-1252, none where a byte may lead a character of two.
TEST(ListingCharsetOpen, CountsTheBytesThatAreNoLetter) {
  struct Row {
    const char* name;
    std::size_t no_letters;
  };
  // A vector, not an array, so that a row can be added on some platforms only. The 32 of
  // ISO-8859-1 are the bytes 80 to 9F.
  std::vector<Row> rows = {{"ISO-8859-1", 32}, {"Windows-1252", 5}, {"CP850", 0}, {"UTF-8", 0}};
#ifndef _WIN32
  rows.push_back({"SHIFT_JIS", 0});  // iconv's; Windows' code pages here are 8-bit
#endif
  for (const Row& row : rows) {
    std::optional<ListingCharset> set = ListingCharset::open(row.name);
    // The same leniency as in the cases above: a set that a built-in-only build lacks is passed
    // over, while in other builds the assertion stops the test.
    if (!set && testing::kBuiltInCharsetsOnly) continue;
    ASSERT_TRUE(set) << row.name;
    EXPECT_EQ(set->no_letter.count(), row.no_letters) << row.name;
  }
  // An unknown name must give an empty optional, which is what the callers here test before they
  // use the set.
  EXPECT_FALSE(ListingCharset::open("NO-SUCH-SET"));
}

}  // namespace
}  // namespace pbload::dump
