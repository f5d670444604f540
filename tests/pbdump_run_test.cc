// The real pbdump on files made by the real pbload: formats, escaping, encodings,
// --check on damaged files, pipes, and a round trip against the listing itself.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>

#include "tests/child_process.h"
#include "tests/crash_reboot.h"
#include "tests/listing.h"
#include "record/record_fingerprint.h"
#include "tests/pbdump_cases.h"
#include "tests/pbdump_run_cases.h"
#include "undo/undo_record.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;

// Waits for the program to end and returns its status and both outputs. Relative names in the
// arguments, and the default PHONEBK, are looked up in directory.
ChildResult run_pbdump(const std::vector<std::string>& arguments, const fs::path& directory) {
  return Child(PBDUMP_BINARY, arguments, {.directory = directory}).wait();
}

// For tests that need pipes or redirections. The status that comes back is the shell's, which for
// a pipeline is that of its last command, not of pbdump.
ChildResult run_shell(const std::string& command, const fs::path& directory) {
  return Child("/bin/sh", {"-c", command}, {.directory = directory}).wait();
}

// A folder with a PHONEBK that the real pbload made from listing.
class PbdumpRun : public ::testing::Test {
 protected:
  // pbload adds to a PHONEBK that is already there, so a test that loads twice and wants a fresh
  // book removes the old one first. A failed ASSERT here leaves only this helper; the calling test
  // goes on.
  void load(const std::string& listing) {
    write_file(dir_ / "in.txt", listing);
    ASSERT_EQ(run_pbload({"in.txt"}, {.directory = dir_.path()}).exit_status, 0);
  }
  ChildResult dump(const std::vector<std::string>& arguments) {
    return run_pbdump(arguments, dir_.path());
  }

  // GoogleTest builds a new fixture object for each test, so no test sees a PHONEBK left by
  // another.
  TempDir dir_;
};

// The runs the Windows build makes too (tests/pbdump_run_cases.h).
class PbdumpRunTable : public PbdumpRun, public ::testing::WithParamInterface<PbdumpRunCase> {};

TEST_P(PbdumpRunTable, GivesTheStatusAndOutputOfItsRow) {
  const PbdumpRunCase& c = GetParam();
  if (!c.listing.empty()) load(c.listing);
  if (!c.damage.empty()) {
    std::string bytes = read_file(dir_ / "PHONEBK");
    bytes.replace(c.damage_at, c.damage.size(), c.damage);
    write_file(dir_ / "PHONEBK", bytes);
  }
  if (!c.folder.empty()) fs::create_directory(dir_ / c.folder);
  ChildResult result = dump(c.arguments);
  EXPECT_EQ(result.exit_status, c.status);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Runs, PbdumpRunTable, ::testing::ValuesIn(pbdump_run_cases()),
                         [](const auto& row) { return row.param.name; });

TEST_F(PbdumpRun, EscapesAndQuotesNastyBytes) {
  load(listing_line({.wide_text = "tab\there \\ \"q\", x\x7f\x01", .mid_text = "cr\rend"}) + "\n");
  EXPECT_EQ(dump({"--format=tsv"}).out,
            "record\toffset\twide_text\tmid_text\tcomposite_text\tshort_text\tkind_code\tfingerprint\n"
            "1\t0\ttab\\there \\\\ \"q\", x\\x7F\\x01\tcr\\rend\t0-\t\t0\tb8a7b65209ed95a8\n");
  EXPECT_EQ(dump({"--format=csv"}).out,
            "record,offset,wide_text,mid_text,composite_text,short_text,kind_code,fingerprint\r\n"
            "1,0,\"tab\there \\ \"\"q\"\", x\x7f\x01\",\"cr\rend\",0-,,0,b8a7b65209ed95a8\r\n");
  EXPECT_EQ(
      dump({"--format=json"}).out,
      "{\"record\":1,\"offset\":0,\"wide_text\":\"tab\\there \\\\ \\\"q\\\", x\\u007F\\u0001\","
      "\"mid_text\":\"cr\\rend\",\"composite_text\":\"0-\",\"short_text\":\"\",\"kind_code\":0,"
      "\"fingerprint\":\"b8a7b65209ed95a8\"}\n");
}

// One default for every format: the texts are read as ISO-8859-1 unless --encoding names
// another set, and written as UTF-8; raw keeps the bytes. Short forms, abbreviations and
// options after FILE are read as the long options are.
TEST_F(PbdumpRun, EveryFormatHasTheSameDefaultAndTheOptionsTheirShortForms) {
  load(listing_line({.wide_text = "Gr\xfcnwald"}) + "\n" + numbered_listing(2, 1));
  const std::string header =
      "record\toffset\twide_text\tmid_text\tcomposite_text\tshort_text\tkind_code\tfingerprint\n";
  const std::string first = "e430efaa1b0814b2";
  const std::string utf8 = "1\t0\tGr\xc3\xbcnwald\t\t0-\t\t0\t" + first + "\n";
  const std::string second = "2\t1192\tName 1\tStreet 1\t1-ABC\tS1\t2\t22345baf9bede7d1\n";
  struct Row {
    std::vector<std::string> arguments;
    std::string out;  // the whole output, or its start when prefix_only
    bool prefix_only = false;
  };
  const Row rows[] = {
      {{"--format=tsv", "--count=1"}, header + utf8},
      {{"-f", "tsv", "-n", "1"}, header + utf8},
      {{"--form=tsv", "--cou=1", "--no-h"}, utf8},
      {{"PHONEBK", "-ftsv", "-n1"}, header + utf8},
      {{"-f", "tsv", "-s", "1", "-n", "1", "--no-header"}, second},
      {{"-f", "tsv", "-n", "1", "-e", "raw"}, header + "1\t0\tGr\xfcnwald\t\t0-\t\t0\t" + first + "\n"},
      {{"-f", "tsv", "-n", "1", "--encoding=CP850"}, header + "1\t0\tGr\xc2\xb3nwald\t\t0-\t\t0\t" + first + "\n"},
      {{"-f", "csv", "-n", "1", "--no-header"}, "1,0,Gr\xc3\xbcnwald,,0-,,0," + first + "\r\n"},
      {{"--format=json", "-n1"},
       "{\"record\":1,\"offset\":0,\"wide_text\":\"Gr\xc3\xbcnwald\",\"mid_text\":\"\","
       "\"composite_text\":\"0-\",\"short_text\":\"\",\"kind_code\":0,\"fingerprint\":\"" +
           first + "\"}\n"},
      {{"-n", "1", "--no-header"}, "1  0       Gr\xc3\xbcnwald  ", true},
      {{"-n", "1", "--no-header", "-e", "raw"}, "1  0       Gr\xfcnwald   ", true},
      {{"-c"}, "PHONEBK: 3 records checked, 0 problems\n"},
      {{"--chec", "-n", "1"}, "PHONEBK: 1 record checked, 0 problems\n"},
      {{"-h"}, "Usage: pbdump [OPTION]... [FILE]\n", true},
      {{"--he"}, "Usage: pbdump [OPTION]... [FILE]\n", true},
      {{"-V"}, "pbdump (pbload) ", true},
  };
  for (const Row& row : rows) {
    ChildResult result = dump(row.arguments);
    EXPECT_EQ(result.exit_status, 0) << ::testing::PrintToString(row.arguments);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(row.prefix_only ? result.out.substr(0, row.out.size()) : result.out, row.out)
        << ::testing::PrintToString(row.arguments);
  }
}

TEST_F(PbdumpRun, HelpFitsEightyColumns) {
  ChildResult help = dump({"--help"});
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  // Without this an empty help text would pass, since the loop above would have no line to
  // measure.
  EXPECT_NE(help.out.find("--no-header"), std::string::npos);
}

// Whatever the bytes and --encoding, converted output is valid UTF-8: every byte that
// begins no well-formed sequence becomes U+FFFD.
TEST_F(PbdumpRun, ConvertedOutputIsAlwaysValidUtf8) {
  // Each case gives the stored bytes, the set to read them in and the text that must come out as
  // it stands inside a JSON string.
  for (const ConversionCase& c : kConversionCases) {
    load(listing_line({.wide_text = c.bytes}) + "\n");
    ChildResult json = dump({"--format=json", "--encoding=" + c.encoding});
    EXPECT_EQ(json.exit_status, 0);
    const std::string prefix = "{\"record\":1,\"offset\":0,\"wide_text\":\"";
    // The comparison takes in the closing quote, hence the + 1, so that extra characters after the
    // converted text are noticed.
    EXPECT_EQ(json.out.substr(0, prefix.size() + c.json.size() + 1), prefix + c.json + "\"")
        << c.encoding << " " << c.json;
    ChildResult csv = dump({"--format=csv", "--encoding=" + c.encoding});
    // Skips the header and the four characters of 1,0, and then expects the same text as in JSON.
    // That works only for texts that neither format escapes or quotes.
    EXPECT_EQ(csv.out.substr(csv.out.find("\r\n") + 2, 4 + c.json.size()), "1,0," + c.json);
    // The next load would otherwise append, and its text would be record 2 while the test reads
    // record 1.
    fs::remove(dir_ / "PHONEBK");
  }
}

TEST_F(PbdumpRun, SkipAndCountSelectRecords) {
  load(numbered_listing(3));
  const std::string header =
      "record\toffset\twide_text\tmid_text\tcomposite_text\tshort_text\tkind_code\tfingerprint\n";
  const std::string second = "2\t1192\tName 1\tStreet 1\t1-ABC\tS1\t2\t22345baf9bede7d1\n";
  struct Selection {
    std::vector<std::string> arguments;
    std::string printed;  // after the header
    std::string checked;  // the summary of --check
  };
  const Selection selections[] = {
      {{"--skip", "1", "--count=1"}, second, "PHONEBK: 1 record checked, 0 problems\n"},
      {{"--skip=3"}, "", "PHONEBK: 0 records checked, 0 problems\n"},
      // 2^61 + 1 records are 149 * 2^64 + 1192 bytes: a wrapped offset lands on record 2.
      {{"--skip=2305843009213693953"}, "", "PHONEBK: 0 records checked, 0 problems\n"},
      {{"--skip=15475456437675799"}, "", "PHONEBK: 0 records checked, 0 problems\n"},
      {{"--skip=18446744073709551615"}, "", "PHONEBK: 0 records checked, 0 problems\n"},
  };
  for (const Selection& selection : selections) {
    std::vector<std::string> arguments = selection.arguments;
    arguments.push_back("--format=tsv");
    ChildResult printed = dump(arguments);
    EXPECT_EQ(printed.exit_status, 0) << arguments[0];
    EXPECT_EQ(printed.out, header + selection.printed) << arguments[0];
    arguments.back() = "--check";
    EXPECT_EQ(dump(arguments).out, selection.checked) << arguments[0];
  }
}

// --grep in every format: the records whose texts hold the text, in either case and with
// the book's accented letters, under their own numbers and after the format's header.
TEST_F(PbdumpRun, GrepSelectsRecordsInEveryFormat) {
  load(listing_line({.wide_text = "Jo Smith"}) + "\n" +
       listing_line({.wide_text = "M\xDCller, Ute", .mid_text = "Mill"}) + "\n" +
       listing_line({.wide_text = "Al Brown", .kind_letter = "T"}) + "\n");
  const std::string ute = "M\xC3\x9Cller, Ute";  // as UTF-8
  const std::string fingerprint = "463bfaa6d103c725";
  struct GrepCase {
    std::string format;
    std::string printed;
  };
  const GrepCase cases[] = {
      {"tsv",
       "record\toffset\twide_text\tmid_text\tcomposite_text\tshort_text\tkind_code\tfingerprint\n"
       "2\t1192\t" +
           ute + "\tMill\t0-\t\t0\t" + fingerprint + "\n"},
      {"csv",
       "record,offset,wide_text,mid_text,composite_text,short_text,kind_code,fingerprint\r\n"
       "2,1192,\"" +
           ute + "\",Mill,0-,,0," + fingerprint + "\r\n"},
      {"json", "{\"record\":2,\"offset\":1192,\"wide_text\":\"" + ute +
                   "\",\"mid_text\":\"Mill\",\"composite_text\":\"0-\",\"short_text\":\"\","
                   "\"kind_code\":0,\"fingerprint\":\"" + fingerprint + "\"}\n"},
      {"listing",
       listing_line({.wide_text = "M\xDCller, Ute", .mid_text = "Mill", .number_text = "0"}) +
           "\n"},
      {"text", ""},  // the table's layout is its own test's; here its rows
  };
  for (const GrepCase& c : cases) {
    ChildResult result = dump({"--grep=m\xC3\xBCLLER", "--format=" + c.format});
    EXPECT_EQ(result.exit_status, 0) << c.format;
    EXPECT_EQ(result.err, "") << c.format;
    if (c.format != "text") {
      EXPECT_EQ(result.out, c.printed) << c.format;
      continue;
    }
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2) << result.out;
    EXPECT_EQ(result.out.rfind("#", 0), 0u) << result.out;
    EXPECT_NE(result.out.find("\n2 "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(ute), std::string::npos) << result.out;
  }
  // --skip and --count choose the records searched; the numbers stay the book's.
  const std::pair<std::vector<std::string>, std::string> selections[] = {
      {{"--grep=o"}, "1\n3\n"},           {{"--grep=o", "--skip=1"}, "3\n"},
      {{"--grep=o", "--count=2"}, "1\n"}, {{"--grep=MILL"}, "2\n"},
      {{"--grep=0-"}, "1\n2\n3\n"},       {{"--grep=nobody"}, ""},
  };
  for (const auto& [arguments, numbers] : selections) {
    std::vector<std::string> with_format = arguments;
    with_format.push_back("--format=json");
    std::string found;
    std::istringstream lines(dump(with_format).out);
    for (std::string line; std::getline(lines, line);)
      found += line.substr(10, line.find(',') - 10) + "\n";
    EXPECT_EQ(found, numbers) << arguments.back();
  }
}

TEST_F(PbdumpRun, APartialRecordAtTheEndIsAProblem) {
  load(numbered_listing(3));
  // Leaves 2 * 1192 + 100 = 2484 bytes: two whole records, and a third that begins at byte 2384
  // and breaks off after 100 bytes.
  fs::resize_file(dir_ / "PHONEBK", 2 * kRecordSize + 100);
  ChildResult check = dump({"--check"});
  EXPECT_EQ(check.exit_status, 1);
  EXPECT_EQ(check.out,
            "PHONEBK: record 3, byte 2384: partial record of 100 bytes at the end\n"
            "PHONEBK: 2 records checked, 1 problem\n"
            "PHONEBK: pbload refuses to load into it (status 10) while it ends in a partial "
            "record; keep a copy of the bytes from byte 2384 if they matter, then cut it back "
            "there (truncate -s 2384 PHONEBK)\n");
  ChildResult plain = dump({"--format=tsv"});
  EXPECT_EQ(plain.exit_status, 1);
  // The header and two whole records are still printed. The broken tail is named on standard error
  // and shows in the status, but does not hold back what comes before it.
  EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n'), 3);
  EXPECT_EQ(plain.err,
            "pbdump: PHONEBK: record 3, byte 2384: partial record of 100 bytes at the end\n");
}

// The advice --check adds after its summary when the broken record begins at byte 1192, that is
// after one whole record.
const std::string kPartialAt1192 =
    "PHONEBK: pbload refuses to load into it (status 10) while it ends in a partial record; "
    "keep a copy of the bytes from byte 1192 if they matter, then cut it back there (truncate "
    "-s 1192 PHONEBK)\n";

// The second line of --check's output when an undo record is believed, the same for a load that
// really was killed and for one made up by a test.
const std::string kTakenBack =
    "PHONEBK: the next pbload run takes the unfinished load back before it loads anything; "
    "until then pbdump reads only the records before it\n";

TEST_F(PbdumpRun, CountsAreSingularForOne) {
  load(numbered_listing(101));
  // 1193 bytes are one whole record and a single byte of the next, so records, bytes and problems
  // are all counted as one.
  fs::resize_file(dir_ / "PHONEBK", kRecordSize + 1);
  EXPECT_EQ(dump({"--check"}).out,
            "PHONEBK: record 2, byte 1192: partial record of 1 byte at the end\n"
            "PHONEBK: 1 record checked, 1 problem\n" +
                kPartialAt1192);
  fs::remove(dir_ / "PHONEBK");
  load(numbered_listing(101));
  std::string bytes = read_file(dir_ / "PHONEBK");
  // Byte 988 of a record is its kind_code, and 7 is not a valid one, so each of the 101 records
  // has exactly one problem.
  for (std::size_t record = 0; record < 101; ++record) bytes[record * kRecordSize + 988] = 7;
  write_file(dir_ / "PHONEBK", bytes);
  std::string out = dump({"--check"}).out;
  // --check prints 100 problems and only counts the rest, so 101 is the least that makes it say
  // more, and the most for which it says so in the singular. If the words are missing, substr
  // throws and the test fails there.
  EXPECT_EQ(out.substr(out.find("PHONEBK: 1 more")),
            "PHONEBK: 1 more problem not shown\nPHONEBK: 101 records checked, 101 problems\n");
}

// An undo record in or beside PHONEBK and what pbdump makes of it. PHONEBK holds two
// committed records and an unfinished load of one record and 100 bytes after them.
struct UndoCase {
  const char* name;
  // Makes the record in folder: its attribute, or PHONEBK.pbload-undo; inode is PHONEBK's.
  std::function<void(const fs::path& folder, std::uint64_t inode)> make;
  // Also picks the branch of the test: empty means that only the two committed records count,
  // anything else that the whole file is read and this text explains why.
  std::string distrust;                      // why it is not believed, or "" when it is
  std::string undo = "PHONEBK.pbload-undo";  // as pbdump names it
  // False for the rows about the kind or the owner of the file beside PHONEBK; the test then runs
  // pbdump in the environment from without_attributes(), so that this file is looked at.
  bool attributes = true;                    // the file system keeps extended attributes
};

void PrintTo(const UndoCase& row, std::ostream* out) {
  *out << row.name;
}

// 2384 bytes, the size PHONEBK had before the unfinished load that the cases pretend was cut
// short.
constexpr std::uint64_t kCommitted = 2 * kRecordSize;

// An undo record beside folder's PHONEBK for a load that began at size, as that load's own.
void write_undo(const fs::path& path, const UndoRecord& record) {
  // Reads PHONEBK as it is at this moment, because the record is tied to the bytes of the load
  // that follows the old size. PHONEBK must therefore lie in the same folder and already have its
  // final contents.
  write_file(path, undo_record_bytes(record.size_at_open, record.file_number,
                                     read_file(path.parent_path() / "PHONEBK")));
}

void set_undo_attribute(const fs::path& folder, const std::string& bytes) {
  // The length is passed on its own, so NUL bytes in a record survive. Flag 0 creates the
  // attribute or replaces one that is there. It fails on a file system without user attributes,
  // and the ASSERT then ends only this helper.
  ASSERT_EQ(
      ::setxattr((folder / "PHONEBK").c_str(), kUndoAttributeName, bytes.data(), bytes.size(), 0),
      0);
}

const std::string kInTheAttribute = "PHONEBK's attribute user.pbload.undo";
const std::string kRestoredSince = ": if PHONEBK was restored or replaced since, remove it";

// Some rows are built from the two strings above when the program starts, so the table must stay
// below them in the file.
const UndoCase kUndoCases[] = {
    {"IntactAttribute",
     [](const fs::path& folder, std::uint64_t) {
       // The file number is 0, not PHONEBK's inode, and the record is still to be believed.
       set_undo_attribute(folder, undo_record_bytes(kCommitted, 0, read_file(folder / "PHONEBK")));
     },
     "", kInTheAttribute},
    {"ForeignAttribute",
     [](const fs::path& folder, std::uint64_t) { set_undo_attribute(folder, "size=2384\n"); },
     "is not an undo record: if no load of PHONEBK was cut short, remove it (setfattr -x "
     "user.pbload.undo PHONEBK, from the attr package)",
     kInTheAttribute},
    {"Intact",
     [](const fs::path& folder, std::uint64_t inode) {
       // Old size, inode and following bytes all agree with PHONEBK: the plain case of a file that
       // is believed.
       write_undo(folder / "PHONEBK.pbload-undo", {kCommitted, inode});
     },
     ""},
    {"Foreign",
     [](const fs::path& folder, std::uint64_t) {
       write_file(folder / "PHONEBK.pbload-undo", "size=2384\n");
     },
     "is not an undo record: if no load of PHONEBK was cut short, remove it"},
    {"OneBitFlipped",
     [](const fs::path& folder, std::uint64_t inode) {
       write_undo(folder / "PHONEBK.pbload-undo", {kCommitted, inode});
       std::string bytes = read_file(folder / "PHONEBK.pbload-undo");
       // Changes a single bit of a record that was good until then. The expected words are those
       // for a file that never was a record, so even the smallest damage has to be noticed.
       bytes[17] ^= 1;
       write_file(folder / "PHONEBK.pbload-undo", bytes);
     },
     "is not an undo record: if no load of PHONEBK was cut short, remove it"},
    // A remount, a copy or a move renumbers the file: the record's load decides.
    {"RenumberedFile",
     [](const fs::path& folder, std::uint64_t inode) {
       write_undo(folder / "PHONEBK.pbload-undo", {kCommitted, inode + 1});
     },
     ""},
    {"SizeNotWholeRecords",
     [](const fs::path& folder, std::uint64_t inode) {
       // 2385 is one byte past the end of the second record. Going back there would leave a
       // partial record, so the size is refused although the file is long enough.
       write_undo(folder / "PHONEBK.pbload-undo", {kCommitted + 1, inode});
     },
     "names a size of 2385 bytes, which PHONEBK cannot go back to" + kRestoredSince},
    {"SizeBeyondTheFile",
     [](const fs::path& folder, std::uint64_t inode) {
       // Five records are 5960 bytes, while the file has only 3676. A load only adds, so it cannot
       // have begun at a size larger than the file has now.
       write_undo(folder / "PHONEBK.pbload-undo", {5 * kRecordSize, inode});
     },
     "names a size of 5960 bytes, which PHONEBK cannot go back to" + kRestoredSince},
    {"SymbolicLink",
     [](const fs::path& folder, std::uint64_t inode) {
       // The link leads to a record that would be believed in its own right, so only the link
       // itself can be the reason for the refusal. Its target is relative and is looked up in the
       // same folder.
       write_undo(folder / "elsewhere", {kCommitted, inode});
       fs::create_symlink("elsewhere", folder / "PHONEBK.pbload-undo");
     },
     "is not a regular file: it holds no load, and its owner or an administrator must remove "
     "it",
     "PHONEBK.pbload-undo", false},
    {"OfAnotherLoad",  // PHONEBK restored from a copy after the load died
     [](const fs::path& folder, std::uint64_t inode) {
       // Size and inode are right, but the record is made for a book with other entries. Only the
       // comparison with the record at byte 2384, the first one after the old size, can tell them
       // apart.
       write_file(folder / "PHONEBK.pbload-undo",
                  undo_record_bytes(kCommitted, inode, records_for(numbered_listing(3, 50))));
     },
     "is not of the load that follows it in PHONEBK (the record at byte 2384 differs)" +
         kRestoredSince},
    {"Fifo",
     [](const fs::path& folder, std::uint64_t) {
       // A plain open of a FIFO for reading waits until somebody opens it for writing. Nobody does
       // here, so a pbdump that opened it that way would hang instead of failing.
       ASSERT_EQ(::mkfifo((folder / "PHONEBK.pbload-undo").c_str(), 0600), 0);
     },
     "is not a regular file: it holds no load, and its owner or an administrator must remove "
     "it",
     "PHONEBK.pbload-undo", false},
    {"OtherOwner",
     [](const fs::path& folder, std::uint64_t inode) {
       write_undo(folder / "PHONEBK.pbload-undo", {kCommitted, inode});
       // Only root may give a file away, so the test skips this row for other users. The expected
       // words also need user 65534 to be called nobody on the machine that runs the test.
       ASSERT_EQ(::chown((folder / "PHONEBK.pbload-undo").c_str(), 65534, 65534), 0);
     },
     "belongs to user nobody, who may not write PHONEBK: it holds no load, and nobody or an "
     "administrator must remove it",
     "PHONEBK.pbload-undo", false},
};

class PbdumpUndo : public PbdumpRun, public ::testing::WithParamInterface<UndoCase> {};

TEST_P(PbdumpUndo, ReadsOnlyTheCommittedRecordsOfATrustedUndoRecord) {
  const UndoCase& c = GetParam();
  if (std::string(c.name) == "OtherOwner" && ::geteuid() != 0)
    GTEST_SKIP() << "giving a file to another user needs root";
  load(numbered_listing(4));
  // Cuts the fourth record down to 100 bytes, which leaves 3676. After the 2384 committed bytes
  // there are then 1292 of an unfinished load: one whole record and a piece.
  fs::resize_file(dir_ / "PHONEBK", 3 * kRecordSize + 100);
  struct stat phone_book {};
  ASSERT_EQ(::stat((dir_ / "PHONEBK").c_str(), &phone_book), 0);
  // Has to come after the cut, because the records are made from PHONEBK's contents at that
  // moment, and after stat, which supplies the inode.
  c.make(dir_.path(), phone_book.st_ino);

  // Where the attribute is the home, a file beside no loader could have made is no record.
  const std::vector<std::string> environment =
      c.attributes ? std::vector<std::string>{} : without_attributes();
  ChildResult check =
      Child(PBDUMP_BINARY, {"--check"}, {.directory = dir_.path(), .environment = environment})
          .wait();
  ChildResult printed =
      Child(PBDUMP_BINARY, {"--format=tsv"}, {.directory = dir_.path(), .environment = environment})
          .wait();
  // A believed record makes the broken tail part of the unfinished load: no partial record is
  // reported, the status is 0, and the TSV output is the header and two rows.
  if (c.distrust.empty()) {
    EXPECT_EQ(check.exit_status, 0);
    EXPECT_EQ(check.out,
              "PHONEBK: 2 records checked, 0 problems; an unfinished load of 1292 bytes after "
              "them is ignored (" +
                  c.undo + ")\n" + kTakenBack);
    EXPECT_EQ(printed.exit_status, 0);
    EXPECT_EQ(std::count(printed.out.begin(), printed.out.end(), '\n'), 3);
    EXPECT_EQ(printed.err, "");
    return;
  }
  const std::string undo = "undo record " + c.undo + " " + c.distrust + ", so all of PHONEBK";
  EXPECT_EQ(check.exit_status, 1);
  // Without a believed record the whole file counts: three whole records and a partial one at 3 *
  // 1192 = 3576. The two problems are the undo record itself and that piece.
  EXPECT_EQ(check.out, "PHONEBK: " + undo +
                           " is checked\n"
                           "PHONEBK: record 4, byte 3576: partial record of 100 bytes at the end\n"
                           "PHONEBK: 3 records checked, 2 problems\n"
                           "PHONEBK: pbload refuses to load into it (status 10) while " +
                           c.undo +
                           " is there; once sure no load is running, look at it and remove it "
                           "by hand\n");
  EXPECT_EQ(printed.exit_status, 1);
  // The header and three rows: the first record of the unfinished load is now printed like the
  // committed ones.
  EXPECT_EQ(std::count(printed.out.begin(), printed.out.end(), '\n'), 4);
  EXPECT_EQ(printed.err,
            "pbdump: PHONEBK: " + undo +
                " is printed\n"
                "pbdump: PHONEBK: record 4, byte 3576: partial record of 100 bytes at the end\n");
}

INSTANTIATE_TEST_SUITE_P(Undo, PbdumpUndo, ::testing::ValuesIn(kUndoCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A load that died before its undo record reached the disk appended nothing under it.
TEST_F(PbdumpRun, ATornUndoRecordLeavesEveryRecordCommitted) {
  load(numbered_listing(3));
  // A file with no bytes and one of zeros only are what a crash can leave when a file's name or
  // length reached the disk before its contents. Neither may be reported as a foreign undo record,
  // which would make the status 1.
  for (const std::string& torn : {std::string(), std::string(36, '\0')}) {
    write_file(dir_ / "PHONEBK.pbload-undo", torn);
    ChildResult check = dump({"--check"});
    EXPECT_EQ(check.exit_status, 0);
    EXPECT_EQ(check.out, "PHONEBK: 3 records checked, 0 problems\n");
  }
}

TEST_F(PbdumpRun, LeavesOutALoadThatWasKilledUntilTheNextRunTakesItBack) {
  load(numbered_listing(3));
  write_file(dir_ / "big.txt", numbered_listing(300000, 3));
  Child loader(PBLOAD_BINARY, {"big.txt"}, {.directory = dir_.path()});
  const pid_t killed = loader.pid();  // known no more once it is waited for
  while (fs::file_size(dir_ / "PHONEBK") < 100 * kRecordSize) ::usleep(1000);
  loader.send(SIGKILL);
  ASSERT_EQ(loader.wait().signal, SIGKILL);

  std::uintmax_t size = fs::file_size(dir_ / "PHONEBK");
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  ChildResult pending = dump({"--check"});
  EXPECT_EQ(pending.exit_status, 0);
  EXPECT_EQ(pending.out,
            "PHONEBK: 3 records checked, 0 problems; an unfinished load of " +
                std::to_string(size - 3 * kRecordSize) +
                " bytes after them is ignored (PHONEBK's attribute user.pbload.undo)\n"
                "PHONEBK: PHONEBK.pbload-lock was left by pbload, process " +
                std::to_string(killed) + " on host " + host +
                ", which is gone; the next pbload run takes it over\n" + kTakenBack);
  ChildResult printed = dump({"--format=tsv"});
  EXPECT_EQ(std::count(printed.out.begin(), printed.out.end(), '\n'), 4);  // header and 3

  write_file(dir_ / "empty.txt", "");
  ASSERT_EQ(run_pbload({"empty.txt"}, {.directory = dir_.path()}).exit_status, 0);
  EXPECT_EQ(dump({"--check"}).out, "PHONEBK: 3 records checked, 0 problems\n");
}

// The commands the undo record's words give run as printed, whatever the book is called.
TEST_F(PbdumpRun, CommandsInTheUndoRecordsWordsAreQuotedForTheShell) {
  load(numbered_listing(3));
  fs::rename(dir_ / "PHONEBK", dir_ / "my book");
  const std::string foreign = "size=2384\n";
  // Set after the rename and on the new name. The bytes only have to be something that is not an
  // undo record, so that pbdump prints its advice with the commands in it.
  ASSERT_EQ(::setxattr((dir_ / "my book").c_str(), kUndoAttributeName, foreign.data(),
                       foreign.size(), 0),
            0);
  ChildResult check = dump({"--check", "my book"});
  EXPECT_EQ(check.exit_status, 1);
  // A name with a blank is put in single quotes wherever it appears. In 'my book''s the second
  // quote closes the name and the third is the apostrophe of the possessive.
  EXPECT_NE(check.out.find("'my book': undo record 'my book''s attribute user.pbload.undo is not "
                           "an undo record: if no load of 'my book' was cut short, remove it "
                           "(setfattr -x user.pbload.undo 'my book', from the attr package)"),
            std::string::npos)
      << check.out;
}

// A link in a sticky world-writable folder is followed as the loader follows one to
// PHONEBK: when it is this user's or the folder owner's, never another user's.
TEST_F(PbdumpRun, ALinkAnotherUserPlantedInAStickyFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  load(numbered_listing(2));
  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  fs::create_symlink("../PHONEBK", shared / "book");
  ChildResult own = dump({"--check", "shared/book"});
  EXPECT_EQ(own.exit_status, 0) << own.err;
  ASSERT_EQ(::lchown((shared / "book").c_str(), 65534, 65534), 0);
  ChildResult planted = dump({"--check", "shared/book"});
  EXPECT_EQ(planted.exit_status, 2);
  EXPECT_EQ(planted.err, "pbdump: shared/book: Permission denied\n");
  EXPECT_EQ(planted.out, "");
  // Outside a shared folder another user's link is that user's to make and may be read.
  fs::create_symlink("PHONEBK", dir_ / "theirs");
  ASSERT_EQ(::lchown((dir_ / "theirs").c_str(), 65534, 65534), 0);
  EXPECT_EQ(dump({"--check", "theirs"}).exit_status, 0);
}

// Standard input redirected from PHONEBK is PHONEBK, its attribute and files beside
// included; a pipe carries bytes only, and says so.
TEST_F(PbdumpRun, StandardInputIsJudgedAsTheFileItIs) {
  load(numbered_listing(3));
  // The record says that the load began after one record, so two of the three, 2384 bytes, count
  // as unfinished. A pbdump that missed the attribute would count three.
  set_undo_attribute(dir_.path(), undo_record_bytes(kRecordSize, 0, read_file(dir_ / "PHONEBK")));
  // PBDUMP_BINARY is a string literal, so the compiler joins it with the text that follows. The
  // blank at the start of that text separates the program from its options.
  ChildResult redirected = run_shell(PBDUMP_BINARY " --check - <PHONEBK", dir_.path());
  EXPECT_EQ(redirected.exit_status, 0);
  EXPECT_EQ(redirected.out,
            "-: 1 record checked, 0 problems; an unfinished load of 2384 bytes after it is "
            "ignored (-'s attribute user.pbload.undo)\n"
            "-: the next pbload run takes the unfinished load back before it loads anything; "
            "until then pbdump reads only the records before it\n");
  // cat passes on the same bytes but not the attribute, so all three records count. The status
  // stays 0: the remark in the summary is no problem.
  ChildResult piped = run_shell("cat PHONEBK | " PBDUMP_BINARY " --check -", dir_.path());
  EXPECT_EQ(piped.exit_status, 0);
  EXPECT_EQ(piped.out,
            "-: 3 records checked, 0 problems; a pending load cannot be seen through a pipe\n");
}

TEST_F(PbdumpRun, ReadsStandardInputAndStopsQuietlyAtAClosedPipe) {
  // Enough records for the JSON output to be far larger than a pipe usually holds, so pbdump is
  // still writing when head has taken its line and gone.
  load(numbered_listing(5000));
  // 5000 rows and the header. The count also shows that nothing is lost when the input arrives
  // through a pipe in pieces.
  ChildResult piped =
      run_shell("cat PHONEBK | " PBDUMP_BINARY " --format=tsv - | wc -l", dir_.path());
  EXPECT_EQ(piped.out, "5001\n");
  ChildResult closed = run_shell(PBDUMP_BINARY " --format=json | head -1", dir_.path());
  EXPECT_EQ(closed.err, "");
  EXPECT_EQ(closed.out.substr(0, 12), "{\"record\":1,");
  // With SIGPIPE ignored, as some callers start their children, it still ends quietly.
  ChildResult ignored = run_shell("trap '' PIPE; " PBDUMP_BINARY " | head -1", dir_.path());
  EXPECT_EQ(ignored.err, "");
  // A conversion that met an undefined byte leaves its errno behind; the closed pipe is
  // still what ends the run.
  fs::remove(dir_ / "PHONEBK");
  // The byte 81 stands for no character in Windows-1252, so each of the 5000 conversions meets an
  // error before the write that finds the pipe closed.
  std::string undefined_bytes;
  for (int i = 0; i < 5000; ++i) undefined_bytes += listing_line({.wide_text = "\x81"}) + "\n";
  load(undefined_bytes);
  // The pipeline's own status would be that of head, so the subshell writes pbdump's into a file.
  // The ignored signal is inherited by pbdump, whose write then fails with an error instead of
  // ending it.
  ChildResult converting = run_shell("trap '' PIPE; (" PBDUMP_BINARY
                                     " --encoding=WINDOWS-1252; echo $? >status) | head -1",
                                     dir_.path());
  EXPECT_EQ(converting.err, "");
  EXPECT_EQ(read_file(dir_ / "status"), "0\n");
}

// Every usage error's wording is in the unit table; here what only the program shows, on
// one of each kind: the getopt_long error, a meaningless pair, a set found unknown when
// opened, --from with no FILE (which must not read PHONEBK); status 2 and the hint line.
TEST_F(PbdumpRun, UsageAndOpenErrors) {
  for (const UsageErrorCase& c : kUsageErrorCases) {
    // Lets through only the four argument lists named here. They are matched word for word, so a
    // row that is changed in the shared table without being changed here is skipped without a
    // sign.
    if (c.arguments != std::vector<std::string>{"--bogus"} &&
        c.arguments != std::vector<std::string>{"--check", "--format=json"} &&
        c.arguments != std::vector<std::string>{"--encoding=NO-SUCH-SET"} &&
        c.arguments != std::vector<std::string>{"--from=csv"})
      continue;
    ChildResult result = dump(c.arguments);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err, "pbdump: " + c.message + "\nTry 'pbdump --help' for more information.\n");
  }
  EXPECT_EQ(dump({"--version"}).out.rfind("pbdump (pbload) ", 0), 0u);
}

// Errors that stop the run before anything is printed: status 2, one line on standard
// error and nothing at all on standard output.
TEST_F(PbdumpRun, ErrorsBeforeOutput) {
  load(numbered_listing(3));
  // A folder can be opened for reading like a file and fails only later, so it needs its own row
  // beside the name that does not exist.
  fs::create_directory(dir_ / "folder");
  struct ErrorCase {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string message;
  };
  std::vector<ErrorCase> cases = {
      {{"missing"}, {}, "pbdump: missing: No such file or directory\n"},
      {{"folder"}, {}, "pbdump: folder: Is a directory\n"},
      // Names are quoted as the shell reads them back: no escape code reaches the terminal.
      {{"a\nb\x1b[31m"}, {}, "pbdump: 'a'$'\\n''b'$'\\033''[31m': No such file or directory\n"},
      {{"my book"}, {}, "pbdump: 'my book': No such file or directory\n"},
  };
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's allocator does not go through the library
  // The preloaded library is told to make allocations above 65536 bytes fail. PHONEBK itself is
  // sound, so the error must name the lack of memory and not a fault in the book.
  cases.push_back({{"--check"},
                   {"LD_PRELOAD=" ALLOC_FAULT_LIBRARY, "ALLOC_FAIL_ABOVE=65536"},
                   "pbdump: PHONEBK: Cannot allocate memory\n"});
#endif
  for (const ErrorCase& c : cases) {
    ChildResult result =
        Child(PBDUMP_BINARY, c.arguments, {.directory = dir_.path(), .environment = c.environment})
            .wait();
    EXPECT_EQ(result.exit_status, 2) << c.message;
    // Empty even for formats with a header: the run has to find these errors before it writes its
    // first byte.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.message);
  }
}

// A listing given where a phone book is expected is named as one, with the option to use.
TEST_F(PbdumpRun, HintsAtAListingGivenAsABook) {
  write_file(dir_ / "in.txt", numbered_listing(3));
  const std::string hint =
      "in.txt: this looks like a listing, not a phone book: read it with --from=listing\n";
  ChildResult plain = dump({"in.txt"});
  EXPECT_EQ(plain.exit_status, 1);
  // Only the first line is compared, its line feed included; what follows about the bytes
  // themselves is left open. With no line feed at all, find + 1 wraps to 0 and the comparison
  // fails against an empty text.
  EXPECT_EQ(plain.err.substr(0, plain.err.find('\n') + 1), "pbdump: " + hint);
  ChildResult check = dump({"--check", "in.txt"});
  EXPECT_EQ(check.exit_status, 1);
  // --check reports on standard output and without the program's name in front, so the same hint
  // is expected there in its bare form.
  EXPECT_EQ(check.out.substr(0, check.out.find('\n') + 1), hint);
  load(numbered_listing(3));
  // The counterpart: a real book made from the same listing must bring no hint.
  EXPECT_EQ(dump({"PHONEBK"}).err, "");
}

TEST_F(PbdumpRun, RoundTripGivesBackTheFieldsOfTheListing) {
  std::string listing;
  for (int i = 0; i < 3000; ++i) listing += listing_line(numbered_entry(i)) + (i % 2 == 0 ? "\n" : "\r\n");
  load(listing);
  const std::string book = read_file(dir_ / "PHONEBK");
  std::string expected =
      "record\toffset\twide_text\tmid_text\tcomposite_text\tshort_text\tkind_code\tfingerprint\n";
  for (int i = 0; i < 3000; ++i) {
    Entry entry = numbered_entry(i);
    std::string kind = entry.kind_letter == "A"   ? "1"
                       : entry.kind_letter == "1" ? "2"
                       : entry.kind_letter == "T" ? "3"
                                                  : "0";
    const auto offset = static_cast<std::size_t>(i) * kRecordSize;
    expected += std::to_string(i + 1) + "\t" + std::to_string(offset) + "\t" + entry.wide_text +
                "\t" + entry.mid_text + "\t" + entry.number_text + "-" + entry.char93 +
                entry.char92 + entry.char94 + "\t" + entry.short_text + "\t" + kind + "\t" +
                fingerprint_text(fingerprint_of(std::as_bytes(std::span(book.data() + offset, kRecordSize)))) +
                "\n";
  }
  EXPECT_TRUE(dump({"--format=tsv"}).out == expected);
}

// A value of 100 MB, made on the fly into a pipe, in a row of each form: refused by its
// line, column, first bytes and length, the next row read as usual, and the run's memory
// far below the value's (the children's peak resident size, as the kernel counts it).
struct LongValueCase {
  const char* form;
  const char* before;  // printf's format, before the value
  const char* after;   // after it: the row's end and a row that fits
  const char* line;    // of the refusal
};

const LongValueCase kLongValueCases[] = {
    {"csv", "record,offset,wide_text,mid_text,composite_text,short_text,kind_code\n1,0,\"",
     "\",M,0-,,0\n2,0,W,M,0-,,0\n", "line 2, wide_text"},
    {"tsv", "wide_text\tmid_text\tcomposite_text\tshort_text\tkind_code\n",
     "\tM\t0-\t\t0\nW\tM\t0-\t\t0\n", "line 2, wide_text"},
    {"json", "[{\"mid_text\": \"M\",\n \"wide_text\": \"",
     "\", \"composite_text\": \"0-\", \"short_text\": \"\", \"kind_code\": 0},\n"
     "{\"wide_text\": \"W\", \"mid_text\": \"M\", \"composite_text\": \"0-\", \"short_text\": \"\", "
     "\"kind_code\": 0}]\n",
     "line 1, wide_text"},
};

TEST_F(PbdumpRun, AValueLongerThanAnyRowCarriesIsRefusedWithoutBeingHeld) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kPeakBoundKiB = 96 * 1024;  // the sanitizer's shadow and quarantine take 64 MiB
#else
  constexpr long kPeakBoundKiB = 32 * 1024;  // a value held would take three times its size
#endif
  rusage before{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &before), 0);
  // Each test runs in a process of its own: no child yet has used more.
  ASSERT_LT(before.ru_maxrss, kPeakBoundKiB);
  for (const LongValueCase& c : kLongValueCases) {
    const std::string command = std::string("{ printf '") + c.before +
                                "'; head -c 100000000 /dev/zero | tr '\\0' x; printf '" + c.after +
                                "'; } | " + PBDUMP_BINARY + " --from=" + c.form + " -";
    ChildResult result = run_shell(command, dir_.path());
    EXPECT_EQ(result.exit_status, 1) << c.form;
    EXPECT_EQ(result.err, std::string("pbdump: -: ") + c.line + ": '" + std::string(80, 'x') +
                              "...' (100000000 bytes) is longer than any value a row may carry "
                              "(65536 bytes)\npbdump: -: the output is incomplete: 1 row of 2 "
                              "left out\n")
        << c.form;
    EXPECT_EQ(result.out.substr(0, 1), "W") << c.form;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << c.form;
    rusage after{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &after), 0);
    EXPECT_LT(after.ru_maxrss, kPeakBoundKiB) << c.form << ": KiB at the peak";
  }
}

}  // namespace
}  // namespace pbload::testing
