// The books' character set against the real pbdump: PBLOAD_ENCODING names it once,
// --encoding overrides it, a UTF-8 listing checks clean as UTF-8, and texts read in the
// wrong set are named once on standard error with the likely one.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/child_process.h"
#include "tests/listing.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;

const std::string kUtf8Name = "M\xC3\xBCller";                   // "Müller" in UTF-8
// Each UTF-8 byte of the "ü" is taken for a Windows-1252 character of its own and written out as
// UTF-8 again: C3 is "Ã" (C3 83) and BC is "¼" (C2 BC), so two bytes become four.
const std::string kSeenAsWindows1252 = "M\xC3\x83\xC2\xBCller";  // "MÃ¼ller"
const std::string kAsUtf8Warning =
    "pbdump: PHONEBK: record 1's texts do not read as Windows-1252 but as UTF-8: try -e UTF-8, "
    "or PBLOAD_ENCODING=UTF-8 for every run\n";

// One run of pbdump: environment holds "NAME=value" entries, and out and err are the whole
// streams, compared byte for byte, so an empty err means no warning at all.
struct EncodingCase {
  const char* name;
  std::vector<std::string> environment;
  std::vector<std::string> arguments;
  std::string out;
  std::string err;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// message, not a dump of the struct's bytes.
void PrintTo(const EncodingCase& row, std::ostream* out) {
  *out << row.name;
}

// Only the wide_text column varies. The last column is the same whichever set the name is read in,
// and the empty column is mid_text, which the test's listing line leaves out.
std::string csv_row(const std::string& name) {
  return "1,0," + name + ",,0-,0301,1,10b16122c1d4733c\r\n";
}

const EncodingCase kEncodingCases[] = {
    {"DefaultMisreadsUtf8AndSaysSo",
     {},
     {"-f", "csv", "--no-header"},
     csv_row(kSeenAsWindows1252),
     kAsUtf8Warning},
    {"VariableNamesTheSet",
     {"PBLOAD_ENCODING=UTF-8"},
     {"-f", "csv", "--no-header"},
     csv_row(kUtf8Name),
     ""},
    {"EncodingOverridesTheVariable",
     {"PBLOAD_ENCODING=UTF-8"},
     {"-f", "csv", "--no-header", "-e", "Windows-1252"},
     csv_row(kSeenAsWindows1252),
     kAsUtf8Warning},
    {"AnEmptyVariableIsTheDefault",
     {"PBLOAD_ENCODING="},
     {"-f", "csv", "--no-header"},
     csv_row(kSeenAsWindows1252),
     kAsUtf8Warning},
    {"UnknownVariableIsAUsageError",
     {"PBLOAD_ENCODING=NO-SUCH-SET"},
     {"-f", "csv"},
     "",
     "pbdump: unknown encoding 'NO-SUCH-SET'\nTry 'pbdump --help' for more information.\n"},
    {"ListingCheckedAsTheVariableSays",
     {"PBLOAD_ENCODING=UTF-8"},
     {"--from=listing", "--check", "in.txt"},
     "in.txt: 1 line checked, 0 problems\n",
     ""},
    {"ListingCheckedAsEncodingSays",
     {},
     {"--from=listing", "--check", "-e", "UTF-8", "in.txt"},
     "in.txt: 1 line checked, 0 problems\n",
     ""},
};

class PbdumpEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(PbdumpEncoding, ComesFromTheEnvironmentUnlessGiven) {
  const EncodingCase& c = GetParam();
  TempDir dir;
  // This file serves twice: pbload makes PHONEBK from it, and the rows with --from=listing check
  // it directly.
  write_file(
      dir / "in.txt",
      listing_line({.wide_text = kUtf8Name, .short_text = "0301", .kind_letter = "A"}) + "\n");
  ASSERT_EQ(run_pbload({"in.txt"}, {.directory = dir.path()}).exit_status, 0);
  // Only this run gets the row's environment; the load above is the same for every row, so a
  // difference in output comes from pbdump's settings.
  ChildResult result =
      Child(PBDUMP_BINARY, c.arguments, {.directory = dir.path(), .environment = c.environment})
          .wait();
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
}

// GoogleTest takes only letters, digits and underscores in these names, and no duplicates, so each
// row's name must keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, PbdumpEncoding, ::testing::ValuesIn(kEncodingCases),
                         [](const auto& row) { return std::string(row.param.name); });

// What pbdump writes from a UTF-8 table is a listing its own check, in UTF-8, finds sound,
// and one that an 8-bit check names as UTF-8.
TEST(PbdumpEncodingRoundTrip, AUtf8ListingWrittenByPbdumpChecksClean) {
  TempDir dir;
  // The literal is split after \x9F because a hex escape runs on over every hex digit: the "e" of
  // the street name would become part of it.
  write_file(dir / "in.csv",
             "record,offset,wide_text,mid_text,composite_text,short_text,kind_code\r\n"
             "1,0,\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E,K\xC3\xB6nigstra\xC3\x9F"
             "e 1,12-AB,0301,1\r\n");
  // The shell redirects the listing into a file for the two checks below, and its exit status is
  // pbdump's.
  ChildResult made =
      Child("/bin/sh", {"-c", std::string(PBDUMP_BINARY) + " --from=csv -e UTF-8 in.csv >out.txt"},
            {.directory = dir.path()})
          .wait();
  ASSERT_EQ(made.exit_status, 0) << made.err;
  ChildResult as_utf8 =
      Child(PBDUMP_BINARY, {"--from=listing", "--check", "-e", "UTF-8", "out.txt"},
            {.directory = dir.path()})
          .wait();
  EXPECT_EQ(as_utf8.exit_status, 0);
  EXPECT_EQ(as_utf8.out, "out.txt: 1 line checked, 0 problems\n");
  // Without -e the default set applies, so the file that just passed as UTF-8 must now fail.
  ChildResult as_8bit =
      Child(PBDUMP_BINARY, {"--from=listing", "--check", "out.txt"}, {.directory = dir.path()})
          .wait();
  EXPECT_EQ(as_8bit.exit_status, 1);
}

}  // namespace
}  // namespace pbload::testing
