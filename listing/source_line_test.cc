// Tables for read_source_line (text rules, line lengths) and the field rule (columns, trims).
#include "listing/source_line.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "listing/plain_line_rules.h"
#include "tests/fake_file_services.h"

namespace pbload {
namespace {

using namespace std::string_literals;

// One row of the table: the bytes of a source and the lines they must give. With stream set, the
// source acts as a pipe, so its first Ctrl-Z ends the input.
struct LinesCase {
  const char* name;
  std::string source;
  std::vector<std::string> lines;
  bool stream = false;
};

// GoogleTest finds this by argument-dependent lookup and names a failing row with it; otherwise it
// would dump the struct's raw bytes.
void PrintTo(const LinesCase& row, std::ostream* out) {
  *out << row.name;
}

// Built from length, not up to the first NUL, so a line with a NUL inside compares whole.
std::string text_of(const SourceLine& line) {
  return {line.text.data(), line.length};
}

// Reads every line of source, delivered read_size bytes at a time.
std::vector<std::string> read_all(const std::string& source, std::size_t read_size, bool stream) {
  MemorySourceFile file(source, read_size, stream);
  std::array<char, 16> block;  // small, so lines cross block boundaries
  // The reader keeps a reference to file and a view of block, so both must outlive it.
  SourceReader reader(file, block);
  SourceLine line;
  std::vector<std::string> lines;
  // An error ends this loop just as the end does; it would show only as missing lines.
  while (read_source_line(reader, line) == LineRead::line) {
    // extract_fields calls strlen on the text, so it relies on this NUL. length is at most 199,
    // the buffer's last index.
    EXPECT_EQ(line.text[line.length], '\0');
    lines.push_back(text_of(line));
  }
  return lines;
}

// As long as kMaxLineLength, the longest line kept whole. It stands before the table because the
// rows copy it during initialization, which runs in order of definition.
const std::string k199(199, 'x');

// In CrLfAtEveryBlockBoundary, 15 letters and the CR fill the 16-byte block, so the line feed
// opens the next chunk with count 0. The CR is dropped only because last_byte survives from the
// chunk before: 16 raw bytes give a length of 15.
const LinesCase kLinesCases[] = {
    {"Empty", "", {}},
    {"LineFeeds", "a\nb\n", {"a", "b"}},
    {"FinalLineWithoutLineFeed", "a\nb", {"a", "b"}},
    {"BlankLine", "\n", {""}},
    {"CrLf", "a\r\nb\r\n", {"a", "b"}},
    {"CrLfAtEveryBlockBoundary",
     "abcdefghijklmno\r\npqrstuvwxyz\r\n",
     {"abcdefghijklmno", "pqrstuvwxyz"}},
    {"LoneCrIsText", "a\rb\n", {"a\rb"}},
    {"CrBeforeCrLf", "a\r\r\n", {"a\r"}},
    {"FinalCrWithoutLineFeedIsText", "a\r", {"a\r"}},
    {"CtrlZAfterLastLineFeed", "a\n\x1a", {"a"}},
    {"CtrlZEndsUnterminatedLine", "a\x1a", {"a"}},
    {"OnlyCtrlZ", "\x1a", {}},
    {"CtrlZInTheMiddleIsText", "a\x1a b\n", {"a\x1a b"}},
    {"OnlyTheLastOfTwoCtrlZ", "a\n\x1a\x1a", {"a", "\x1a"}},
    {"CtrlZAtBlockEndNotLast", "abcdefghijklmno\x1az\n", {"abcdefghijklmno\x1az"}},
    {"StreamEndsAtFirstCtrlZ", "a\nb\x1a c\nd\n", {"a", "b"}, true},
    {"StreamStartingWithCtrlZ", "\x1a a\n", {}, true},
    {"NulBytesAreText", "a\0b\n"s, {"a\0b"s}},
    {"Line199", k199 + "\n", {k199}},
    {"Line199WithCrLf", k199 + "\r\n", {k199}},
    {"Line199WithoutLineFeed", k199, {k199}},
    {"Line200KeepsFirst199", k199 + "y\n", {k199}},
    {"Line250GivesOneLine", k199 + std::string(51, 'y') + "\nnext\n", {k199, "next"}},
    {"LongLineWithCrLf", k199 + "yy\r\nnext", {k199, "next"}},
};

class ReadSourceLineTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(ReadSourceLineTest, GivesTheLinesWhateverTheReadSize) {
  const LinesCase& c = GetParam();
  // Size 1 parts each CR from its line feed and makes any Ctrl-Z the last byte of its read; at
  // 4096 the 16-byte block sets the limit.
  for (std::size_t read_size : {1u, 2u, 3u, 7u, 4096u}) {
    EXPECT_EQ(read_all(c.source, read_size, c.stream), c.lines) << "read size " << read_size;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ReadSourceLineTest, ::testing::ValuesIn(kLinesCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ReadSourceLine, TellsTheEndOfTheSource) {
  MemorySourceFile file("a\nb", 4096);
  std::array<char, 16> block;
  SourceReader reader(file, block);
  SourceLine line;
  EXPECT_EQ(read_source_line(reader, line), LineRead::line);
  EXPECT_EQ(read_source_line(reader, line), LineRead::line);  // the last, with no line feed
  EXPECT_EQ(text_of(line), "b");
  EXPECT_EQ(read_source_line(reader, line), LineRead::end);
  // Once ended, the reader does not read the file again, so asking again is harmless and gives the
  // same answer.
  EXPECT_EQ(read_source_line(reader, line), LineRead::end);
  EXPECT_FALSE(reader.error());
}

// Gives one byte without a line feed, then fails, so the error arrives when raw_length is already
// 1.
class FailingSource final : public SourceFile {
 public:
  ReadResult read(std::span<char> into) override {
    if (reads_++ == 0) {
      into[0] = 'a';
      return {1, {}};
    }
    return {0, std::make_error_code(std::errc::io_error)};
  }
  bool is_stream() const override { return false; }
  FileIdentity identity() const override { return {}; }

 private:
  int reads_ = 0;
};

TEST(ReadSourceLine, AFailedReadMidLineIsAnErrorNotALine) {
  FailingSource file;
  std::array<char, 16> block;
  SourceReader reader(file, block);
  SourceLine line;
  // read_source_line must check error() before it treats an empty chunk as the end, or the cut-off
  // "a" would pass for a final line.
  EXPECT_EQ(read_source_line(reader, line), LineRead::error);
  EXPECT_EQ(reader.error(), std::errc::io_error);
}

// field is a first column, counted from 1, and a width: {2, 3} on "ABCDEFG" takes "BCD".
struct FieldCase {
  const char* name;
  std::string line;
  ColumnField field;
  std::string value;
};

void PrintTo(const FieldCase& row, std::ostream* out) {
  *out << row.name;
}

const FieldCase kFieldCases[] = {
    {"TrailingBlanksGoLeadingStay", "xx  AB  yy", {3, 6}, "  AB"},
    {"InnerBlanksStay", "A B C", {1, 5}, "A B C"},
    {"OnlyBlanksIsEmpty", "x      y", {2, 6}, ""},
    {"OneBlankIsEmpty", "x y", {2, 1}, ""},
    {"TabStays", "AB\t", {1, 3}, "AB\t"},
    {"CrStays", "AB\r", {1, 3}, "AB\r"},
    {"StopsAtNul", "AB\0CD"s, {1, 5}, "AB"},
    {"NulFirstIsEmpty", "\0AB"s, {1, 3}, ""},
    {"TakesAtMostTheWidth", "ABCDEFG", {2, 3}, "BCD"},
    {"LineEndsInsideTheField", "ABCD", {3, 6}, "CD"},
    {"FieldStartsAtTheEnd", "ABCD", {5, 2}, ""},
    {"FieldStartsPastTheEnd", "AB", {10, 2}, ""},
    {"HighBytesPass", "\x80\xff\xe9", {1, 3}, "\x80\xff\xe9"},
};

class ExtractFieldTest : public ::testing::TestWithParam<FieldCase> {};

// Tests the plain loop because it accepts any columns, while extract_fields knows only the eight
// fixed fields.
TEST_P(ExtractFieldTest, CutsAndTrims) {
  const FieldCase& c = GetParam();
  SourceLine line;
  line.text.fill('#');  // stale bytes past the end must never be taken
  c.line.copy(line.text.data(), c.line.size());
  line.length = c.line.size();
  // copy() adds no terminator and the fill left '#' here, so the NUL must be written last.
  line.text[line.length] = '\0';
  EXPECT_EQ(plain_extract_field(line, c.field), c.value);
}

INSTANTIATE_TEST_SUITE_P(Table, ExtractFieldTest, ::testing::ValuesIn(kFieldCases),
                         [](const auto& row) { return std::string(row.param.name); });

// After the second read the buffer holds "short", a NUL, and then L's from index 6 on. Fields that
// begin past the end are moved to index 5 with width 0, so those L's stay out.
TEST(ExtractFields, ShortLineAfterLongLineTakesNothingOfIt) {
  const std::string source = std::string(150, 'L') + "\nshort\n";
  MemorySourceFile file(source, 4096);
  std::array<char, 256> block;
  SourceReader reader(file, block);
  SourceLine line;
  read_source_line(reader, line);
  read_source_line(reader, line);
  SourceFields fields = extract_fields(line);
  EXPECT_EQ(fields.wide_text, "short");
  EXPECT_EQ(fields.short_text, "");
  EXPECT_EQ(fields.number_text, "");
  EXPECT_EQ(fields.kind_letter, "");
}

TEST(ExtractFields, NeverHoldsTheLineFeed) {
  MemorySourceFile file("abc\n", 4096);
  std::array<char, 16> block;
  SourceReader reader(file, block);
  SourceLine line;
  read_source_line(reader, line);
  EXPECT_EQ(extract_fields(line).wide_text, "abc");
}

}  // namespace
}  // namespace pbload
