// The real pbdump asked questions of books the real pbload made: selections by text, field
// and kind, duplicates, sorting and comparison, each case run in every format and read
// back by the record numbers (and marks) each format gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/listing.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;

// Both run_in_every_format and the status test at the end loop over this list. marks() takes any
// name other than listing, json, text and tsv for CSV, so a format added here needs a branch there
// as well.
const std::vector<std::string> kFormats = {"text", "tsv", "csv", "json", "listing"};

// Strips one trailing '\r' a line, so that CSV's "\r\n" and the other formats' "\n" give the same
// lines. A last line without a line end is still returned, and empty text gives no lines at all.
std::vector<std::string> lines_of_text(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A row of TSV or CSV (quotes undone; no line ends within values here).
std::vector<std::string> split_row(const std::string& line, char separator) {
  // Starting with one empty value keeps values.back() valid from the first character; an empty
  // line therefore gives one empty value, not none.
  std::vector<std::string> values(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // Quotes are special only in CSV. In TSV a '"' falls through and is kept as part of the value.
    if (separator == ',' && c == '"') {
      // Inside quotes a doubled quote stands for one: "a""b" opens at the first quote, adds a,
      // then one quote with the second skipped, then b, and closes, which leaves a"b.
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        values.back() += '"';
        ++i;
      } else {
        // A lone quote opens or closes the quoted part and is dropped; while it is open, a comma
        // is added to the value instead of starting a new one.
        quoted = !quoted;
      }
    } else if (c == separator && !quoted) {
      values.emplace_back();
    } else {
      values.back() += c;
    }
  }
  return values;
}

// A run of blanks counts as one separator, which suits padded table columns, but an empty cell
// vanishes and a value such as "Name 1" becomes two words. Callers can rely only on positions
// counted from either end of the line, before or after such cells.
std::vector<std::string> split_blanks(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// One mark a printed record: "[change side ]number[=repeats]", from whichever columns the
// format holds; a listing, which numbers nothing, gives "?" a line.
std::vector<std::string> marks(const std::string& format, const std::string& out) {
  std::vector<std::string> found;
  std::vector<std::string> lines = lines_of_text(out);
  auto mark = [](const std::string& change, const std::string& side, const std::string& number,
                 const std::string& repeats) {
    // An empty change drops the side with it, and empty repeats drops the "=". So ("removed",
    // "old", "3", "") gives "removed old 3", and ("", "", "13", "1") gives "13=1".
    return (change.empty() ? "" : change + " " + side + " ") + number +
           (repeats.empty() ? "" : "=" + repeats);
  };
  // Only the number of lines can be compared for a listing, not which records they hold.
  if (format == "listing") return std::vector<std::string>(lines.size(), "?");
  if (format == "json") {
    // The optional quote in the pattern lets one expression read both numbers and strings:
    // "record":2 gives 2 and "change":"added" gives added. A key that is absent gives "", which
    // mark then leaves out.
    auto key = [](const std::string& line, const std::string& name) {
      std::smatch match;
      std::regex pattern("\"" + name + "\":\"?([^\",}]*)");
      return std::regex_search(line, match, pattern) ? match[1].str() : std::string();
    };
    for (const std::string& line : lines)
      found.push_back(
          mark(key(line, "change"), key(line, "side"), key(line, "record"), key(line, "repeats")));
    return found;
  }
  // A run that ends in an error before printing has no heading, and front() on an empty vector is
  // undefined. Such output yields no marks, as the error cases expect.
  if (lines.empty()) return found;
  if (format == "text") {
    // The table's heading tells which columns there are: "change" comes first in a comparison and
    // "repeats" last when duplicates are listed.
    std::vector<std::string> heading = split_blanks(lines.front());
    bool diff = heading.front() == "change";
    bool repeats = heading.back() == "repeats";
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::vector<std::string> words = split_blanks(lines[i]);
      // The number is the third word of a comparison's row, after change and side, and otherwise
      // the first. The repeated record's number is taken from the end, since texts with blanks in
      // between make any middle position unreliable.
      found.push_back(mark(diff ? words[0] : "", diff ? words[1] : "", words[diff ? 2 : 0],
                           repeats ? words.back() : ""));
    }
    return found;
  }
  char separator = format == "tsv" ? '\t' : ',';
  std::vector<std::string> header = split_row(lines.front(), separator);
  // Columns are found by their name in the header, so their order does not matter. A column the
  // output lacks gives "", which mark leaves out.
  auto column = [&](const std::vector<std::string>& row, const std::string& name) {
    for (std::size_t i = 0; i < header.size() && i < row.size(); ++i) {
      if (header[i] == name) return row[i];
    }
    return std::string();
  };
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> row = split_row(lines[i], separator);
    found.push_back(mark(column(row, "change"), column(row, "side"), column(row, "record"),
                         column(row, "repeats")));
  }
  return found;
}

// The books the cases ask: the sample listing loaded once or twice, and a small book with a
// near duplicate (4 of 1: case and blanks) and a lone exact one (5 of 2).
// And a UTF-8 book of names whose order differs in English, Swedish and code points.
enum class Book { sample, sample_twice, near_and_lone, utf8_names };

// The position here is the record number the sort cases expect, from Zorro as 1 to \xC3\x96sten as
// 7. Reordering the names changes the expected marks of every Utf8 case.
const char* const kUtf8Names[] = {"Zorro", "\xC3\x85sa", "\xC3\x84rla", "Bertil",
                                  "\xC3\xA9mile", "Adam", "\xC3\x96sten"};

// Records 1 to 3 are entries 0 to 2, record 4 is entry 0 with other case and blanks, and record 5
// is entry 1 again, the same as record 2.
std::string near_and_lone_listing() {
  Entry shouted = numbered_entry(0);
  shouted.wide_text = "NAME  0";
  shouted.mid_text = "street 0";
  return numbered_listing(3) + listing_line(shouted) + "\n" + numbered_listing(1, 1);
}

// The assertions need a function that returns void, and a failed one leaves this function only,
// not its caller.
void load_book(Book book, const fs::path& dir) {
  const std::string sample = read_file(fs::path(PBLOAD_SOURCE_DIR) / "sample/listing.txt");
  std::string names;
  for (const char* name : kUtf8Names) names += listing_line({.wide_text = name}) + "\n";
  // The listing stays in the folder as in.txt after loading, because several setup commands load
  // or edit it again.
  write_file(dir / "in.txt", book == Book::near_and_lone ? near_and_lone_listing()
                             : book == Book::utf8_names  ? names
                                                         : sample);
  ASSERT_EQ(run_pbload({"in.txt"}, {.directory = dir}).exit_status, 0);
  // The second load appends to the same book, so the sample's 12 records come again as 13 to 24
  // and record n + 12 repeats record n.
  if (book == Book::sample_twice) {
    ASSERT_EQ(run_pbload({"in.txt"}, {.directory = dir}).exit_status, 0);
  }
}

// The rows fill these fields by position, so a new field belongs at the end with a default;
// otherwise every table has to change.
struct QuestionCase {
  const char* name;
  // Must not be empty, and a comparison must have "--diff=" first: run_in_every_format looks at
  // the first argument alone to recognise one. The format is appended after these.
  std::vector<std::string> arguments;
  // For a selection 0 means records were found and 1 that none were; for --diff 0 means no
  // difference and 1 that there is one. In both, 2 means trouble.
  int status;
  std::vector<std::string> marks;  // in the order printed
  std::string err;                 // the start of standard error; "" for nothing there
  Book book = Book::sample;
  // The C locale keeps the order of sorted records the same whatever locale the machine uses;
  // cases about other locales replace it.
  std::vector<std::string> environment = {"LC_ALL=C"};
  // A shell command run in the folder after the book is loaded, with $PBLOAD and $PBEDIT.
  const char* setup = "";
};

void PrintTo(const QuestionCase& c, std::ostream* out) {
  *out << c.name;
}

// The sample book's kinds: A 1 4 8, 1 3 7 12, T 2 6 11, none 5 9 10.
const QuestionCase kSelectionCases[] = {
    {"KindT", {"--kind=T"}, 0, {"2", "6", "11"}, ""},
    {"KindsAAndOne", {"--kind=A1"}, 0, {"1", "3", "4", "7", "8", "12"}, ""},
    {"KindNone", {"--kind=none"}, 0, {"5", "9", "10"}, ""},
    {"KindNoneAndT", {"--kind=Tnone"}, 0, {"2", "5", "6", "9", "10", "11"}, ""},
    {"GrepInAnyText", {"--grep=road"}, 0, {"3"}, ""},
    {"GrepInEveryText", {"--grep=in"}, 0, {"1", "3", "4"}, ""},
    {"GrepInTheStreetOnly", {"--grep=in", "--field=mid_text"}, 0, {"1"}, ""},
    {"GrepInTheNameOnly", {"--grep=in", "--field=wide_text"}, 0, {"3", "4"}, ""},
    {"GrepInTwoFields", {"--grep=in", "--field=short_text,mid_text"}, 0, {"1"}, ""},
    {"GrepInTheNameNotTheStreet", {"--grep=road", "--field=wide_text"}, 1, {}, ""},
    {"GrepAndKind", {"--grep=a", "--kind=T"}, 0, {"2", "6", "11"}, ""},
    {"GrepAndKindNone", {"--grep=bakery", "--kind=A1none"}, 1, {}, ""},
    {"NothingFound", {"--grep=nobody"}, 1, {}, ""},
    {"SkipAndCountChooseTheRecordsSearched",
     {"--kind=T", "--skip=2", "--count=5"},
     0,
     {"6"},
     ""},
};

// Each case gets a folder of its own: SetUp loads the book and then runs the case's setup command
// on it, and only then does the test body question it. All four tables below run through the one
// TEST_P.
class PbdumpQuestion : public ::testing::TestWithParam<QuestionCase> {
 protected:
  void SetUp() override {
    load_book(GetParam().book, dir_.path());
    if (std::string(GetParam().setup).empty()) return;
    ChildResult setup =
        Child("/bin/sh", {"-c", GetParam().setup},
              {.directory = dir_.path(),
               .environment = {std::string("PBLOAD=") + PBLOAD_BINARY,
                               std::string("PBEDIT=") + PBEDIT_BINARY}})
            .wait();
    // A failed setup would leave the wrong books to ask. A fatal failure in SetUp keeps GoogleTest
    // from running the test body.
    ASSERT_EQ(setup.exit_status, 0) << setup.err;
  }

  // The case in every format: the same records, marks and status in each.
  void run_in_every_format(const QuestionCase& c) {
    // Checks first that the locales the case names exist on this machine, so that a missing one
    // skips the case instead of failing it on the order of records.
    for (const std::string& variable : c.environment) {
      std::string locale = variable.substr(variable.find('=') + 1);
      // Passes over variables that are no locale, such as PBLOAD_ENCODING, an empty "LC_ALL=", and
      // the xx_ locale, whose absence is what its case tests.
      if (!variable.starts_with("LC_") || locale.empty() || locale.starts_with("xx_")) continue;
      // Copied into a string because the next setlocale call may overwrite what the returned
      // pointer refers to.
      std::string before = std::setlocale(LC_COLLATE, nullptr);
      bool installed = std::setlocale(LC_COLLATE, locale.c_str()) != nullptr;
      // Put back before the skip below can return, so the test process keeps its own collation for
      // later cases.
      std::setlocale(LC_COLLATE, before.c_str());
      if (!installed)
        GTEST_SKIP() << "the locale " << locale << " is not installed (scripts/install-deps.sh test)";
    }
    const bool diff = c.arguments.front().starts_with("--diff=");
    for (const std::string& format : kFormats) {
      std::vector<std::string> arguments = c.arguments;
      arguments.push_back("--format=" + format);
      ChildResult result =
          Child(PBDUMP_BINARY, arguments, {.directory = dir_.path(), .environment = c.environment})
              .wait();
      // A listing has no column for the side a record is on.
      if (diff && format == "listing") {
        // Every comparison is refused as a listing, whatever status the row gives; even the row
        // whose other book does not exist expects this message here.
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_NE(result.err.find("which a listing cannot hold"), std::string::npos) << result.err;
        continue;
      }
      EXPECT_EQ(result.exit_status, c.status) << format << "\n" << result.err;
      // Only the start is compared, so a row may leave out the rest of a message.
      EXPECT_EQ(result.err.substr(0, std::string(c.err).size()), c.err) << format;
      // An empty start matches any text, so silence has to be checked separately.
      if (std::string(c.err).empty()) {
        EXPECT_EQ(result.err, "") << format;
      }
      std::vector<std::string> expected = c.marks;
      // One "?" for each expected mark, to match what marks() gives for a listing's lines.
      if (format == "listing") expected.assign(c.marks.size(), "?");
      EXPECT_EQ(marks(format, result.out), expected) << format << "\n" << result.out;
    }
  }

  TempDir dir_;
};

TEST_P(PbdumpQuestion, SelectsTheSameRecordsInEveryFormat) {
  run_in_every_format(GetParam());
}

// The row's name becomes part of the test's name, so within a table names must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Selection, PbdumpQuestion, ::testing::ValuesIn(kSelectionCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A mark reads duplicate=first: 18=6 says record 18 repeats record 6. Plain --duplicates lists
// exact repeats only, so the near_and_lone book gives 5=2 there, and 4=1 only with "near".
const QuestionCase kDuplicateCases[] = {
    {"ABookLoadedTwice",
     {"--duplicates"},
     0,
     {"13=1", "14=2", "15=3", "16=4", "17=5", "18=6", "19=7", "20=8", "21=9", "22=10", "23=11",
      "24=12"},
     "",
     Book::sample_twice},
    // --skip and --count choose the records looked at, as for --grep.
    {"ExactByName", {"--duplicates=exact", "--count=14"}, 0, {"13=1", "14=2"}, "",
     Book::sample_twice},
    {"NoneWhereTheFirstIsSkipped", {"--duplicates", "--skip=12"}, 1, {}, "", Book::sample_twice},
    {"OfOneKind", {"--duplicates", "--kind=T"}, 0, {"14=2", "18=6", "23=11"}, "", Book::sample_twice},
    {"FoundByText", {"--duplicates", "--grep=mill"}, 0, {"14=2"}, "", Book::sample_twice},
    // The record a duplicate repeats counts whether or not it is selected itself.
    {"OfARecordNotSelected", {"--duplicates", "--grep=name 1"}, 0, {"5=2"}, "", Book::near_and_lone},
    {"NoneInABookLoadedOnce", {"--duplicates"}, 1, {}, "", Book::sample},
    {"NonePastTheCount", {"--duplicates", "--count=12"}, 1, {}, "", Book::sample_twice},
    {"ExactAndLone", {"--duplicates"}, 0, {"5=2"}, "", Book::near_and_lone},
    {"NearListedApart", {"--duplicates=near"}, 0, {"4=1"}, "", Book::near_and_lone},
    {"NearNoneWhereAllAreExact", {"--duplicates=near"}, 1, {}, "", Book::sample_twice},
};

INSTANTIATE_TEST_SUITE_P(Duplicates, PbdumpQuestion, ::testing::ValuesIn(kDuplicateCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The sample's record numbers in the order of their streets, so it depends on sample/listing.txt.
// Other rows agree with it: records 7 to 9 alone sort as 8, 9, 7, and the T records as 11, 2, 6.
// It must stay above kSortCases, since globals are initialised in the order they are defined.
const std::vector<std::string> kSortedStreets = {"8", "1", "11", "2", "12", "4",
                                                 "9", "3", "7", "10", "5", "6"};

// Follows each number with its copy from the second loading, 12 further on: 8, 1 becomes 8, 20, 1,
// 13. This is the order a stable sort gives.
std::vector<std::string> twice_each(const std::vector<std::string>& numbers) {
  std::vector<std::string> both;
  for (const std::string& number : numbers) {
    both.push_back(number);
    both.push_back(std::to_string(std::stoi(number) + 12));
  }
  return both;
}

// Given to pbdump alone; load_book passes no such setting to pbload.
const std::vector<std::string> kUtf8 = {"PBLOAD_ENCODING=UTF-8"};

// Takes the list by value, so kUtf8 stays as it is and calls can be nested to add several
// variables. An empty LC_ALL counts as unset, which lets the LC_COLLATE added after it decide.
std::vector<std::string> with(std::vector<std::string> environment, const std::string& more) {
  environment.push_back(more);
  return environment;
}

// The UTF-8 rows sort the same seven names three ways. By code point the accented capitals and
// then \xC3\xA9 follow Zorro: 6 4 1 3 2 7 5. English files them with their base letters: 6 3 2 4 5
// 7 1. Swedish puts three letters after Z but \xC3\xA9 with e: 6 4 5 1 2 3 7. The unknown locale
// falls back to code points with status 0 and a message.
const QuestionCase kSortCases[] = {
    {"ByStreetInCodePoints", {"--sort=mid_text"}, 0, kSortedStreets, ""},
    // Equal keys keep the book's order: each record before its copy.
    {"StableOnABookLoadedTwice", {"--sort=mid_text"}, 0, twice_each(kSortedStreets), "",
     Book::sample_twice},
    {"FullTiesKeepTheBooksOrder", {"--sort=wide_text,mid_text"}, 0,
     twice_each({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}), "",
     Book::sample_twice},
    {"OfOneKind", {"--sort=short_text", "--kind=T"}, 0, {"6", "2", "11"}, ""},
    {"OfTheDuplicates", {"--sort=mid_text", "--duplicates", "--kind=T"}, 0,
     {"23=11", "14=2", "18=6"}, "", Book::sample_twice},
    {"WithinSkipAndCount", {"--sort=mid_text", "--skip=6", "--count=3"}, 0, {"8", "9", "7"}, ""},
    {"Utf8InCodePoints", {"--sort=wide_text"}, 0, {"6", "4", "1", "3", "2", "7", "5"}, "",
     Book::utf8_names, with(kUtf8, "LC_ALL=C")},
    {"Utf8InEnglish", {"--sort=wide_text"}, 0, {"6", "3", "2", "4", "5", "7", "1"}, "",
     Book::utf8_names, with(kUtf8, "LC_ALL=en_US.UTF-8")},
    {"Utf8InSwedish", {"--sort=wide_text"}, 0, {"6", "4", "5", "1", "2", "3", "7"}, "",
     Book::utf8_names, with(kUtf8, "LC_ALL=sv_SE.UTF-8")},
    {"Utf8InSwedishByLcCollate", {"--sort=wide_text"}, 0, {"6", "4", "5", "1", "2", "3", "7"}, "",
     Book::utf8_names, with(with(kUtf8, "LC_ALL="), "LC_COLLATE=sv_SE.UTF-8")},
    {"AnUnknownLocaleIsSaid", {"--sort=wide_text"}, 0, {"6", "4", "1", "3", "2", "7", "5"},
     "pbdump: PHONEBK: the locale 'xx_YY.UTF-8' is not installed", Book::utf8_names,
     with(kUtf8, "LC_ALL=xx_YY.UTF-8")},
};

INSTANTIATE_TEST_SUITE_P(Sort, PbdumpQuestion, ::testing::ValuesIn(kSortCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Both ends are included, so ("added new ", 13, 24) gives twelve marks. The prefix must bring its
// own trailing blank.
std::vector<std::string> numbered_marks(const std::string& prefix, int first, int last) {
  std::vector<std::string> found;
  for (int i = first; i <= last; ++i) found.push_back(prefix + std::to_string(i));
  return found;
}

// The other book, in o/: the sample loaded twice, or edited (line 3 gone, line 5's street).
constexpr const char* kLoadedTwiceInO =
    "mkdir o && cd o && \"$PBLOAD\" ../in.txt >/dev/null && \"$PBLOAD\" ../in.txt >/dev/null";
// sed counts the lines it reads, so 5 is still the sample's fifth line after the third is deleted;
// it becomes record 4 of the new book. sed succeeds even when the street is not found, so the text
// must match the sample's.
constexpr const char* kEditedInO =
    "mkdir o && sed '3d; 5s/Rue des Ormes 15/Rue des Ormes 16/' in.txt >o/in.txt && cd o && "
    "\"$PBLOAD\" in.txt >/dev/null";

// --diff names the old book and FILE, or PHONEBK without one, the new. A changed record prints two
// marks, the old number and then the new: after record 3 is removed, old 5 pairs with new 4. The
// partial record starts at byte 14304, which is 12 whole records of 1192 bytes.
const QuestionCase kDiffCases[] = {
    {"ABookAgainstItself", {"--diff=PHONEBK"}, 0, {}, ""},
    {"ABookAgainstItsCopy", {"--diff=copy"}, 0, {}, "", Book::sample_twice, {"LC_ALL=C"},
     "cp PHONEBK copy"},
    {"ABookLoadedTwiceAgainstItsFirstLoading", {"--diff=PHONEBK", "o/PHONEBK"}, 1,
     numbered_marks("added new ", 13, 24), "", Book::sample, {"LC_ALL=C"}, kLoadedTwiceInO},
    {"TheFirstLoadingAgainstTheBookLoadedTwice", {"--diff=o/PHONEBK"}, 1,
     numbered_marks("removed old ", 13, 24), "", Book::sample, {"LC_ALL=C"}, kLoadedTwiceInO},
    {"AnEditAgainstItsBackup", {"--diff=PHONEBK.pbedit-old"}, 1,
     {"removed old 3", "removed old 7", "removed old 8"}, "", Book::sample, {"LC_ALL=C"},
     "\"$PBEDIT\" --delete=3,7-8 2>/dev/null"},
    // No record is in the book once: the copies of each are matched in order.
    {"AnEditOfABookLoadedThreeTimesAgainstItsBackup", {"--diff=PHONEBK.pbedit-old"}, 1,
     {"removed old 5", "removed old 30"}, "", Book::sample, {"LC_ALL=C"},
     "\"$PBLOAD\" in.txt >/dev/null && \"$PBLOAD\" in.txt >/dev/null && "
     "\"$PBEDIT\" --delete=5,30 >/dev/null 2>&1"},
    // The removal before it does not make every later record changed.
    {"ARemovalAndAChange", {"--diff=PHONEBK", "o/PHONEBK"}, 1,
     {"removed old 3", "changed old 5", "changed new 4"}, "", Book::sample, {"LC_ALL=C"},
     kEditedInO},
    {"TheChangeTheOtherWay", {"--diff=o/PHONEBK"}, 1,
     {"added new 3", "changed old 4", "changed new 5"}, "", Book::sample, {"LC_ALL=C"},
     kEditedInO},
    {"ThereIsNoOther", {"--diff=nosuch"}, 2, {}, "pbdump: nosuch: No such file or directory"},
    {"TheOtherIsAFifo", {"--diff=fifo"}, 2, {},
     "pbdump: fifo: is no regular file (a FIFO, a device or a socket)", Book::sample,
     {"LC_ALL=C"}, "mkfifo fifo"},
    {"TheOtherIsADirectory", {"--diff=o"}, 2, {}, "pbdump: o: Is a directory", Book::sample,
     {"LC_ALL=C"}, "mkdir o"},
    {"TheOtherEndsInAPartialRecord", {"--diff=part"}, 2, {},
     "pbdump: part: record 13, byte 14304: partial record of 3 bytes at the end", Book::sample,
     {"LC_ALL=C"}, "cp PHONEBK part && printf abc >>part"},
};

INSTANTIATE_TEST_SUITE_P(Diff, PbdumpQuestion, ::testing::ValuesIn(kDiffCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A symbolic link another user planted is not followed, one's own is.
TEST(PbdumpDiffLinks, APlantedLinkIsRefusedAndOnesOwnFollowed) {
  // Only a privileged process may give a file to another user.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  TempDir dir;
  load_book(Book::sample, dir.path());
  // Both links lead to the same PHONEBK, so the owner of the link is the only thing that differs
  // between the two runs.
  fs::create_symlink("PHONEBK", dir / "mine");
  fs::create_symlink("PHONEBK", dir / "planted");
  // lchown changes the link itself; chown would follow it and give PHONEBK away instead. The
  // number needs no account behind it.
  ASSERT_EQ(lchown((dir / "planted").c_str(), 12345, 12345), 0);
  ChildResult mine = Child(PBDUMP_BINARY, {"--diff=mine"}, {.directory = dir.path()}).wait();
  // The link leads back to the book it is compared with, so following it finds no difference and
  // gives 0.
  EXPECT_EQ(mine.exit_status, 0) << mine.err;
  ChildResult planted = Child(PBDUMP_BINARY, {"--diff=planted"}, {.directory = dir.path()}).wait();
  EXPECT_EQ(planted.exit_status, 2);
  EXPECT_EQ(planted.err,
            "pbdump: planted: is a symbolic link another user owns, which pbdump does not "
            "follow: name the file it leads to, if you trust it\n");
  EXPECT_EQ(planted.out, "");
}

// --check names a block loaded twice in one line with the command that takes it back, and
// counts the duplicates in no block; neither is a problem.
TEST(PbdumpCheckDuplicates, NamesEachBlockAndCountsTheRest) {
  const std::string sample = read_file(fs::path(PBLOAD_SOURCE_DIR) / "sample/listing.txt");
  // The sample's first two lines, then its first again: a block repeats that line at its
  // own place, not the first record that holds it.
  const std::string line_twice = [&] {
    // With lines A and B this is A B A, and loaded twice A B A A B A. Records 4 to 6 repeat 1 to 3
    // as a block, which leaves record 3, a repeat of 1, as the one other duplicate.
    std::vector<std::string> lines = lines_of_text(sample);
    return lines[0] + "\n" + lines[1] + "\n" + lines[0] + "\n";
  }();
  struct Case {
    const char* name;
    // How often the listing is loaded into the same book before it is checked.
    int loads;
    // The whole of standard output, compared exactly. The line that joins the deletions into one
    // command is expected only where there is more than one block.
    std::string said;
    // The command the words give, run to leave the book loaded once; "" for none.
    std::string takes_back;
    const std::string* listing = nullptr;  // the sample's unless named
  } cases[] = {
      {"once", 1, "PHONEBK: 12 records checked, 0 problems\n", ""},
      {"twice", 2,
       "PHONEBK: records 13-24 repeat records 1-12, as a listing loaded twice does: "
       "pbedit --delete=13-24 takes them back\n"
       "PHONEBK: 24 records checked, 0 problems\n",
       "--delete=13-24"},
      {"three times", 3,
       "PHONEBK: records 13-24 repeat records 1-12, as a listing loaded twice does: "
       "pbedit --delete=13-24 takes them back\n"
       "PHONEBK: records 25-36 repeat records 1-12, as a listing loaded twice does: "
       "pbedit --delete=25-36 takes them back\n"
       "PHONEBK: pbedit --delete=13-24,25-36 takes every such block back at once\n"
       "PHONEBK: 36 records checked, 0 problems\n",
       "--delete=13-24,25-36"},
      {"a listing holding a line twice, loaded twice", 2,
       "PHONEBK: records 4-6 repeat records 1-3, as a listing loaded twice does: "
       "pbedit --delete=4-6 takes them back\n"
       "PHONEBK: 1 other record repeats an earlier one: pbdump --duplicates lists it\n"
       "PHONEBK: 6 records checked, 0 problems\n",
       "--delete=4-6", &line_twice},
  };
  for (const Case& c : cases) {
    const std::string& listing = c.listing != nullptr ? *c.listing : sample;
    // A new folder for each case, since pbload would append to a book left by the one before.
    TempDir dir;
    write_file(dir / "in.txt", listing);
    for (int i = 0; i < c.loads; ++i) {
      ASSERT_EQ(run_pbload({"in.txt"}, {.directory = dir.path()}).exit_status, 0);
    }
    ChildResult check = Child(PBDUMP_BINARY, {"--check"}, {.directory = dir.path()}).wait();
    // Duplicates alone leave the status at 0.
    EXPECT_EQ(check.exit_status, 0) << c.name;
    EXPECT_EQ(check.out, c.said) << c.name;
    if (c.takes_back.empty()) continue;
    // Runs the advice as printed, to show that the record numbers it names are the right ones.
    ChildResult edit = Child(PBEDIT_BINARY, {c.takes_back}, {.directory = dir.path()}).wait();
    ASSERT_EQ(edit.exit_status, 0) << c.name << "\n" << edit.err;
    TempDir once;
    write_file(once / "in.txt", listing);
    ASSERT_EQ(run_pbload({"in.txt"}, {.directory = once.path()}).exit_status, 0);
    // The edited book must equal, byte for byte, one made by loading the same listing once in a
    // folder of its own.
    EXPECT_EQ(read_file(dir / "PHONEBK"), read_file(once / "PHONEBK")) << c.name;
  }
  TempDir dir;
  // Only record 5, an exact repeat of 2, is counted here; record 4 differs from 1 in case and
  // blanks and is not mentioned.
  load_book(Book::near_and_lone, dir.path());
  ChildResult check = Child(PBDUMP_BINARY, {"--check"}, {.directory = dir.path()}).wait();
  EXPECT_EQ(check.exit_status, 0);
  EXPECT_EQ(check.out,
            "PHONEBK: 1 other record repeats an earlier one: pbdump --duplicates lists it\n"
            "PHONEBK: 5 records checked, 0 problems\n");
}

// A book with a problem: the selected records printed, the problem on standard error, 2.
TEST(PbdumpSelectionStatus, AProblemIsTwoAndTheSelectedArePrintedAllTheSame) {
  TempDir dir;
  write_file(dir / "in.txt", read_file(fs::path(PBLOAD_SOURCE_DIR) / "sample/listing.txt"));
  ASSERT_EQ(run_pbload({"in.txt"}, {.directory = dir.path()}).exit_status, 0);
  std::string book = read_file(dir / "PHONEBK");
  // 100 bytes are less than one record, so the 12 loaded records stay whole and the book ends in a
  // partial one.
  write_file(dir / "PHONEBK", book + std::string(100, '\0'));
  for (const std::string& format : kFormats) {
    ChildResult found =
        Child(PBDUMP_BINARY, {"--kind=T", "--format=" + format}, {.directory = dir.path()}).wait();
    EXPECT_EQ(found.exit_status, 2) << format;
    // The sample's T records are 2, 6 and 11. Counting marks works for the listing too, where each
    // line gives a "?".
    EXPECT_EQ(marks(format, found.out).size(), 3u) << format;
    EXPECT_NE(found.err.find("partial record of 100 bytes"), std::string::npos) << found.err;
  }
  // The same book printed whole, or checked, keeps its 1.
  EXPECT_EQ(Child(PBDUMP_BINARY, {}, {.directory = dir.path()}).wait().exit_status, 1);
  // With no selection, 1 is free to mean a problem; with one, 1 already means that nothing was
  // found, hence the 2 above.
  EXPECT_EQ(Child(PBDUMP_BINARY, {"--check"}, {.directory = dir.path()}).wait().exit_status, 1);
  // A usage error is 2, as grep's.
  ChildResult wrong = Child(PBDUMP_BINARY, {"--kind=X"}, {.directory = dir.path()}).wait();
  EXPECT_EQ(wrong.exit_status, 2);
  // The book is still damaged, and a selection from it would end in 2 as well, so it is this
  // message that shows the kind was refused.
  EXPECT_NE(wrong.err.find("invalid kind 'X' for --kind"), std::string::npos) << wrong.err;
}

}  // namespace
}  // namespace pbload::testing
