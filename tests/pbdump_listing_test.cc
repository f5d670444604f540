// pbdump --format=listing against the real pbload: whatever listing made a PHONEBK, its
// dump, directly or through CSV, TSV or JSON read back, loads into a new folder as the
// very same bytes; a record no line can produce is named, and the others are still written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>

#include "tests/child_process.h"
#include "tests/listing.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;

// Listings that test the text rules and the columns at their edges.
std::vector<std::pair<std::string, std::string>> nasty_listings() {
  std::string numbers;
  for (const char* number :
       {"  -0012", "+5", "-", "000000", "999999", "-99999", "12ab", " \t7", "- 5", "+-3",
        "\x80"
        "1"}) {
    numbers += listing_line({.wide_text = number,
                             .number_text = std::string(number).substr(0, 6),
                             .char93 = "\x1a",
                             .kind_letter = "T"}) +
               "\r\n";
  }
  return {
      {"sample", read_file(fs::path(PBLOAD_SOURCE_DIR) / "sample/listing.txt")},
      {"every byte value", every_byte_value()},
      {"a NUL in every column", nuls_in_every_column()},
      {"numbers, CR LF and Ctrl-Z", numbers},
      {"CR only", "first\rsecond\rthird\r"},
      {"texts ending in CR",
       listing_line(
           {.wide_text = "wide\r", .short_text = "short\r", .mid_text = "mid\r", .char94 = "\r"}) +
           "\r\n"},
      {"a long line", std::string(1 << 12, 'M') + "\n" + std::string(200, '\xa0')},
      {"a final Ctrl-Z", numbered_listing(3) + "\x1a"},
  };
}

// Listings as the fuzzer might make them: short and long lines of the bytes that matter.
std::string random_listing(unsigned seed) {
  const std::string alphabet = std::string(" \t\r\x1a-+0123456789A1Tx\x80\xa0\xff", 23) + '\0';
  std::mt19937 random(seed);
  std::string listing;
  for (int line = 0; line < 200; ++line) {
    std::size_t length = random() % 130;
    for (std::size_t i = 0; i < length; ++i) listing += alphabet[random() % alphabet.size()];
    listing += random() % 3 == 0 ? "\r\n" : "\n";
  }
  return listing;
}

// The seed inputs of the fuzzer, without the first byte that picks how they are read.
std::vector<std::pair<std::string, std::string>> fuzzer_inputs() {
  std::vector<std::pair<std::string, std::string>> inputs;
  for (const auto& entry :
       fs::directory_iterator(fs::path(PBLOAD_SOURCE_DIR) / "tests/fuzz/corpus")) {
    std::string bytes = read_file(entry.path());
    if (!bytes.empty()) inputs.emplace_back(entry.path().filename().string(), bytes.substr(1));
  }
  return inputs;
}

using Listings = std::vector<std::pair<std::string, std::string>>;

class ListingRoundTrip : public ::testing::Test {
 protected:
  // Loads every listing, one after the other, into one PHONEBK; dumps it as a listing (and
  // as each table, read back into a listing) and loads that into a new folder: the same
  // PHONEBK every way. One book for all, so that the dump and the load back run once.
  void expect_same_records(const Listings& listings) {
    TempDir first;
    const ChildOptions load{.directory = first.path(), .environment = {kRepeatedRunSanitizer}};
    std::vector<std::pair<std::size_t, std::string>> starts;  // each listing's first byte
    for (const auto& [name, listing] : listings) {
      starts.emplace_back(fs::exists(first / "PHONEBK") ? fs::file_size(first / "PHONEBK") : 0,
                          name);
      write_file(first / "in.txt", listing);
      ASSERT_EQ(run_pbload({"in.txt"}, load).exit_status, 0) << name;
    }
    const std::string records = read_file(first / "PHONEBK");
    ChildResult dumped =
        Child(PBDUMP_BINARY, {"--format=listing"}, {.directory = first.path()}).wait();
    EXPECT_EQ(dumped.exit_status, 0);
    EXPECT_EQ(dumped.err, "");
    expect_loads_as(records, dumped.out, "listing", starts);
    for (const std::string form : {"csv", "tsv", "json"}) {
      ChildResult table =
          Child(PBDUMP_BINARY, {"--format=" + form}, {.directory = first.path()}).wait();
      write_file(first / "table", table.out);
      ChildResult back =
          Child(PBDUMP_BINARY, {"--from=" + form, "table"}, {.directory = first.path()}).wait();
      EXPECT_EQ(back.exit_status, 0) << form << ": " << back.err;
      EXPECT_TRUE(back.out == dumped.out) << form << " read back is not the listing";
      expect_loads_as(records, back.out, form, starts);
    }
  }

  // The listing whose records hold byte offset of the book.
  static std::string holding(const std::vector<std::pair<std::size_t, std::string>>& starts,
                             std::size_t offset) {
    std::string name;
    for (const auto& [start, listing] : starts) {
      if (start <= offset) name = listing;
    }
    return name;
  }

  static void expect_loads_as(const std::string& records, const std::string& listing,
                              const std::string& form,
                              const std::vector<std::pair<std::size_t, std::string>>& starts) {
    TempDir second;
    write_file(second / "out.txt", listing);
    ASSERT_EQ(run_pbload({"out.txt"}, {.directory = second.path()}).exit_status, 0) << form;
    const std::string loaded = read_file(second / "PHONEBK");
    if (loaded == records) return;
    std::size_t differs = 0;
    while (differs < std::min(loaded.size(), records.size()) && loaded[differs] == records[differs])
      ++differs;
    ADD_FAILURE() << "through " << form << ", the record at byte "
                  << differs / kRecordSize * kRecordSize << " differs, from listing "
                  << holding(starts, differs);
  }
};

TEST_F(ListingRoundTrip, NastyListingsLoadBackToTheSameRecords) {
  expect_same_records(nasty_listings());
}

TEST_F(ListingRoundTrip, FuzzerInputsLoadBackToTheSameRecords) {
  expect_same_records(fuzzer_inputs());
}

TEST_F(ListingRoundTrip, RandomListingsLoadBackToTheSameRecords) {
  Listings listings;
  for (unsigned seed = 1; seed <= 20; ++seed)
    listings.emplace_back("seed " + std::to_string(seed), random_listing(seed));
  expect_same_records(listings);
}

TEST_F(ListingRoundTrip, EachFieldStandsInItsColumns) {
  TempDir dir;
  write_file(dir / "in.txt", listing_line({.wide_text = "W",
                                           .short_text = "S",
                                           .mid_text = "M",
                                           .number_text = "  -007",
                                           .char92 = "b",
                                           .char93 = "a",
                                           .kind_letter = "1"}) +
                                 "\r\n");
  ASSERT_EQ(run_pbload({"in.txt"}, {.directory = dir.path()}).exit_status, 0);
  // composite_text is "-7-ab": the number from column 86, "a" back in column 93, "b" in 92.
  std::string line = listing_line({.wide_text = "W",
                                   .short_text = "S",
                                   .mid_text = "M",
                                   .number_text = "-7",
                                   .char92 = "b",
                                   .char93 = "a",
                                   .kind_letter = "1"}) +
                     "\n";
  EXPECT_EQ(Child(PBDUMP_BINARY, {"-f", "listing"}, {.directory = dir.path()}).wait().out, line);
}

// A record that no line can produce, written over record 2 of 3 with these bytes.
struct UnlistableCase {
  const char* name;
  std::size_t byte;
  std::string bytes;
  std::string reason;
};

void PrintTo(const UnlistableCase& row, std::ostream* out) {
  *out << row.name;
}

const UnlistableCase kUnlistableCases[] = {
    {"TextEndsInABlank", 4, std::string("Name 1 \0", 8),
     "wide_text ends in a blank, which a line loses"},
    {"LineFeedInAText", 189, "a\nb", "mid_text holds a line feed"},
    {"NumberTooWide", 383, std::string("1234567-\0", 9),
     "composite_text's number 1234567 is wider than its 6 columns"},
    {"BlankAfterTheDash", 383, std::string("5- x\0", 5),
     "composite_text has a blank after its dash, which a line loses"},
    {"KindCode7", 988, "\x07", "byte 988: kind_code is 7, not 0 to 3"},
    {"ReservedByte", 1000, "x", "byte 1000: trailing reserved byte is not zero"},
    {"TextTooLong", 459, std::string(10, 'S'), "byte 468: short_text has no NUL within 10 bytes"},
};

class Unlistable : public ::testing::TestWithParam<UnlistableCase> {};

TEST_P(Unlistable, IsNamedAndLeftOutWhileTheOthersAreWritten) {
  const UnlistableCase& c = GetParam();
  TempDir dir;
  write_file(dir / "in.txt", numbered_listing(3));
  ASSERT_EQ(run_pbload({"in.txt"}, {.directory = dir.path()}).exit_status, 0);
  std::string bytes = read_file(dir / "PHONEBK");
  bytes.replace(kRecordSize + c.byte, c.bytes.size(), c.bytes);
  write_file(dir / "PHONEBK", bytes);

  ChildResult result = Child(PBDUMP_BINARY, {"--format=listing"}, {.directory = dir.path()}).wait();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            "pbdump: PHONEBK: record 2, byte 1192: cannot be written as a listing line: " +
                c.reason + "\n");
  std::string others = numbered_listing(1) + numbered_listing(1, 2);
  EXPECT_EQ(result.out, others);
}

INSTANTIATE_TEST_SUITE_P(Records, Unlistable, ::testing::ValuesIn(kUnlistableCases),
                         [](const auto& row) { return std::string(row.param.name); });

// pbdump's own outputs and a phone book given to --from=listing --check: one line naming
// what the file is and the command that reads it, and that command reads it.
TEST(NotAListing, IsNamedWithTheCommandThatReadsIt) {
  TempDir dir;
  write_file(dir / "in.txt", numbered_listing(3));
  ASSERT_EQ(run_pbload({"in.txt"}, {.directory = dir.path()}).exit_status, 0);
  const std::pair<std::string, std::string> kFiles[] = {
      {"b.csv", "is pbdump's CSV, not a listing: read it with pbdump --from=csv b.csv"},
      {"b.tsv", "is pbdump's TSV, not a listing: read it with pbdump --from=tsv b.tsv"},
      {"b.json", "is pbdump's JSON, not a listing: read it with pbdump --from=json b.json"},
      {"PHONEBK", "is a phone book, not a listing: check it with pbdump --check PHONEBK"},
  };
  for (const auto& [file, said] : kFiles) {
    std::string form = file.substr(file.find('.') + 1);
    if (file != "PHONEBK") {
      write_file(dir / file,
                 Child(PBDUMP_BINARY, {"--format=" + form}, {.directory = dir.path()}).wait().out);
    }
    ChildResult check =
        Child(PBDUMP_BINARY, {"--from=listing", "--check", file}, {.directory = dir.path()}).wait();
    EXPECT_EQ(check.exit_status, 1) << file;
    EXPECT_EQ(check.out, file + ": " + said + "\n");
    std::string command = said.substr(said.find("pbdump ") + 7);
    std::vector<std::string> arguments;
    std::istringstream words(command);
    for (std::string word; words >> word;) arguments.push_back(word);
    EXPECT_EQ(Child(PBDUMP_BINARY, arguments, {.directory = dir.path()}).wait().exit_status, 0)
        << command;
  }
}

// Tables as people's tools leave them: pretty JSON in an array and CSV after a byte-order
// mark read back as the book's listing; what cannot be read is refused once, at most 100
// refusals shown, and the last line says the output is incomplete.
TEST(TableReadBack, TakesWhatToolsWriteAndRefusesTheRestOnce) {
  TempDir dir;
  write_file(dir / "in.txt", numbered_listing(3));
  ASSERT_EQ(run_pbload({"in.txt"}, {.directory = dir.path()}).exit_status, 0);
  auto pbdump = [&](const std::vector<std::string>& arguments) {
    return Child(PBDUMP_BINARY, arguments, {.directory = dir.path()}).wait();
  };
  const std::string listing = pbdump({"-f", "listing"}).out;
  // As a JSON tool prints an array: each object over several lines, commas between them.
  std::string pretty = "[";
  std::istringstream objects(pbdump({"-f", "json"}).out);
  for (std::string object; std::getline(objects, object);) {
    pretty += pretty.size() > 1 ? ",\n  " : "\n  ";
    for (char c : object)
      pretty += c == '{'   ? "{\n    "
                : c == ',' ? ",\n    "
                : c == '}' ? "\n  }"
                           : std::string(1, c);
  }
  write_file(dir / "pretty.json", pretty + "\n]\n");
  write_file(dir / "bom.csv", "\xEF\xBB\xBF" + pbdump({"-f", "csv"}).out);
  std::string many = "wide_text,mid_text,composite_text,short_text,kind_code\n";
  for (int i = 0; i < 150; ++i) many += "W,M,0-,,7\n";
  write_file(dir / "many.csv", many);
  write_file(dir / "semi.csv", "wide_text;mid_text\nW;M\nX;N\n");

  struct ReadCase {
    std::string file;
    int status;
    std::string out;
    std::string err_first;  // the first line of standard error
    std::string err_last;   // its last line
    std::size_t err_lines;
  };
  const std::string seven = "pbdump: many.csv: line 2, kind_code: is '7', which is no kind code";
  const ReadCase cases[] = {
      {"pretty.json", 0, listing, "", "", 0},
      {"bom.csv", 0, listing, "", "", 0},
      {"many.csv", 1, "", seven,
       "pbdump: many.csv: the output is incomplete: 150 rows of 150 left out (50 not shown)", 101},
      {"semi.csv", 1, "", "pbdump: semi.csv: line 1: its values are separated by ';'",
       "pbdump: semi.csv: the output is incomplete: nothing read from line 1 on", 2},
  };
  for (const ReadCase& c : cases) {
    std::string form = c.file.substr(c.file.find('.') + 1);
    ChildResult result = pbdump({"--from=" + form, c.file});
    EXPECT_EQ(result.exit_status, c.status) << c.file;
    EXPECT_EQ(result.out, c.out) << c.file;
    EXPECT_EQ(static_cast<std::size_t>(std::count(result.err.begin(), result.err.end(), '\n')),
              c.err_lines)
        << c.file;
    if (c.err_lines == 0) continue;
    EXPECT_EQ(result.err.rfind(c.err_first, 0), 0u) << result.err;
    std::string last = result.err.substr(0, result.err.size() - 1);
    EXPECT_EQ(last.substr(last.rfind('\n') + 1), c.err_last) << c.file;
  }
}

}  // namespace
}  // namespace pbload::testing
