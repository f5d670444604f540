// The real pbedit on books the real pbload made: deletions, whole tables put in place, an
// editor stand-in making each kind of change, loads before and during an edit, a book
// changed otherwise, spreadsheet numbers, and a kill at every call of the replace.
#include <gtest/gtest.h>
#include <pwd.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>

#include "tests/child_process.h"
#include "tests/crash_explorer.h"
#include "tests/listing.h"
#include "tests/pbedit_run_cases.h"
#include "undo/undo_record.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;

const std::string kNew = "PHONEBK.pbedit-new";
const std::string kOld = "PHONEBK.pbedit-old";
const std::string kKept = "PHONEBK.pbedit-keep";
const std::string kCopy = "PHONEBK.pbedit-copy";

ChildResult run_pbedit(const std::vector<std::string>& arguments, const fs::path& directory,
                       std::vector<std::string> environment = {}) {
  return Child(PBEDIT_BINARY, arguments, {.directory = directory, .environment = environment})
      .wait();
}

// A folder with a PHONEBK of numbered entries that the real pbload made.
class PbeditRun : public ::testing::Test {
 protected:
  void SetUp() override { load(numbered_listing(5)); }
  void load(const std::string& listing) {
    write_file(dir_ / "in.txt", listing);
    ASSERT_EQ(run_pbload({"in.txt"}, {.directory = dir_.path()}).exit_status, 0);
  }
  std::string book() const { return read_file(dir_ / "PHONEBK"); }
  std::string csv_of_book() {
    return Child(PBDUMP_BINARY, {"--format=csv"}, {.directory = dir_.path()}).wait().out;
  }
  // Runs pbedit with a shell script as its editor; answers go to its questions.
  ChildResult edit_with(const std::string& script, const std::string& answers = "",
                        const std::vector<std::string>& arguments = {}) {
    write_file(dir_ / "editor.sh", "#!/bin/sh\nset -e\n" + script);
    fs::permissions(dir_ / "editor.sh", fs::perms::owner_all);
    std::string command = "printf '" + answers + "' | " + std::string(PBEDIT_BINARY);
    for (const std::string& argument : arguments) command += " " + argument;
    // A session of its own: no terminal, so its questions are answered on standard input.
    return Child("/usr/bin/setsid", {"-w", "/bin/sh", "-c", command},
                 {.directory = dir_.path(),
                  .environment = {"VISUAL=", "EDITOR=" + (dir_ / "editor.sh").string(),
                                  "PBLOAD=" PBLOAD_BINARY, "PBEDIT=" PBEDIT_BINARY,
                                  "TMPDIR=" + dir_.path().string()}})
        .wait();
  }

  // The CSV row of numbered entry index as a new row: no record number, no offset.
  std::string new_csv_row(int index) {
    write_file(dir_ / "row.txt", lines_of({index}));
    const std::string row =
        Child(PBDUMP_BINARY, {"--from=listing", "--format=csv", "--no-header", "row.txt"},
              {.directory = dir_.path()})
            .wait()
            .out;
    return as_new_row(row);
  }

  TempDir dir_;
};

// The new book keeps the old one's mode (the table's rows check the rest of the run).
TEST_F(PbeditRun, DeleteKeepsTheBooksMode) {
  fs::permissions(dir_ / "PHONEBK", fs::perms(0640));
  ChildResult result = run_pbedit({"--delete=2,4-5"}, dir_.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(fs::status(dir_ / "PHONEBK").permissions(), fs::perms(0640));
}

// The runs the Windows build makes too (tests/pbedit_run_cases.h): the status and words of
// each, the book and its backup after it, no new book left, and a load after it appending.
class PbeditRunTable : public PbeditRun, public ::testing::WithParamInterface<PbeditRunCase> {};

TEST_P(PbeditRunTable, GivesTheStatusWordsAndBookOfItsRow) {
  const PbeditRunCase& c = GetParam();
  if (c.no_book) fs::remove(dir_ / "PHONEBK");
  for (const std::vector<std::string>& earlier : c.earlier)
    ASSERT_EQ(run_pbedit(earlier, dir_.path()).exit_status, 0) << earlier[0];
  if (!c.rows.empty()) write_file(dir_ / "rows.txt", c.rows);
  if (!c.dump.empty()) {
    ChildResult dumped = Child(PBDUMP_BINARY, c.dump, {.directory = dir_.path()}).wait();
    ASSERT_EQ(dumped.exit_status, 0) << dumped.err;
    write_file(dir_ / "t.txt", c.change ? c.change(dumped.out) : dumped.out);
  } else if (!c.table.empty()) {
    write_file(dir_ / "t.txt", c.table);
  }
  const bool had_book = fs::exists(dir_ / "PHONEBK");
  const std::string before = had_book ? book() : "";
  const bool had_backup = fs::exists(dir_ / kOld);
  const std::string backup = had_backup ? read_file(dir_ / kOld) : "";
  ChildResult result = run_pbedit(c.arguments, dir_.path());
  EXPECT_EQ(result.exit_status, c.status) << result.err;
  EXPECT_EQ(result.err, c.err);
  EXPECT_FALSE(fs::exists(dir_ / kNew));
  if (c.no_book) {
    EXPECT_FALSE(fs::exists(dir_ / "PHONEBK"));
    EXPECT_FALSE(fs::exists(dir_ / kOld));
    return;
  }
  const std::string after = c.book ? records_for(*c.book) : before;
  EXPECT_TRUE(book() == after) << "the book holds " << book().size() / kRecordSize << " records";
  if (c.book && c.status == 0) {
    EXPECT_TRUE(read_file(dir_ / kOld) == before);
  } else if (had_backup) {
    EXPECT_TRUE(read_file(dir_ / kOld) == backup);
  } else {
    EXPECT_FALSE(fs::exists(dir_ / kOld));
  }
  write_file(dir_ / "more.txt", lines_of({20}));
  ChildResult load = run_pbload({"more.txt"}, {.directory = dir_.path()});
  EXPECT_EQ(load.exit_status, 0) << load.out;
  EXPECT_TRUE(book() == after + records_for(lines_of({20})));
}

INSTANTIATE_TEST_SUITE_P(Runs, PbeditRunTable, ::testing::ValuesIn(pbedit_run_cases()),
                         [](const auto& row) { return row.param.name; });

// A JSON object of 100 MB whose braces never close, made on the fly into a pipe: both
// readers refuse it by its line once it is longer than any row, hold no more of it, and
// leave the book as it was; a line of 100 MB that is no object is passed over unheld, and
// the row after it read. The children's peak resident size, as the kernel counts it.
TEST_F(PbeditRun, AJsonObjectThatNeverClosesIsRefusedWithoutBeingHeld) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kPeakBoundKiB = 96 * 1024;  // the sanitizer's shadow and quarantine take 64 MiB
#else
  constexpr long kPeakBoundKiB = 32 * 1024;  // the object held would take 100 MB and more
#endif
  const std::string refusal =
      ": -: line 2: holds an object that does not close within 1048576 bytes, far more than "
      "any row holds: nothing after it is read; close its braces, then read it again\n";
  // Only line ends after its opening brace: nothing that closes it.
  const std::string open_object =
      "printf '\\n{\"wide_text\": \"W\",\\n'; head -c 100000000 /dev/zero | tr '\\0' '\\n'";
  const std::string long_line =
      "printf '\\n'; head -c 100000000 /dev/zero | tr '\\0' x; printf '\\n{\"wide_text\": "
      "\"W\", \"mid_text\": \"M\", \"composite_text\": \"0-\", \"short_text\": \"\", "
      "\"kind_code\": 0}\\n'";
  struct Case {
    const char* program;
    std::string input;  // shell commands writing it
    std::string said;
    std::string out_start;
  } cases[] = {
      {PBDUMP_BINARY, open_object,
       "pbdump" + refusal + "pbdump: -: the output is incomplete: nothing read from line 2 on\n",
       ""},
      {PBEDIT_BINARY, open_object,
       "pbedit" + refusal + "pbedit: -: 1 row refused; PHONEBK left unchanged\n", ""},
      {PBDUMP_BINARY, long_line,
       "pbdump: -: line 2: is not a JSON object\npbdump: -: the output is incomplete: 1 row of 2 "
       "left out\n",
       "W "},
  };
  const std::string before = book();
  for (const Case& c : cases) {
    const std::string command = "{ " + c.input + "; } | " + c.program + " --from=json -";
    ChildResult result = Child("/bin/sh", {"-c", command}, {.directory = dir_.path()}).wait();
    EXPECT_EQ(result.exit_status, 1) << c.program;
    EXPECT_EQ(result.err, c.said) << c.program;
    EXPECT_EQ(result.out.substr(0, c.out_start.size()), c.out_start) << c.program;
    EXPECT_EQ(book(), before) << c.program;
    EXPECT_FALSE(fs::exists(dir_ / kNew));
    rusage after{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &after), 0);
    EXPECT_LT(after.ru_maxrss, kPeakBoundKiB) << c.program << ": KiB at the peak";
  }
}

TEST_F(PbeditRun, EveryRefusedRowIsNamedUpToAHundred) {
  std::string table = "record,offset,wide_text,mid_text,composite_text,short_text,kind_code\r\n";
  std::string bad = new_csv_row(1);
  bad.replace(bad.rfind(','), std::string::npos, ",7\r\n");
  for (int i = 0; i < 103; ++i) table += bad;
  write_file(dir_ / "t.csv", table);
  ChildResult result = run_pbedit({"--from=csv", "t.csv"}, dir_.path());
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find("t.csv: line 101, kind_code"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("line 102,"), std::string::npos);
  EXPECT_NE(result.err.find("3 more refused rows not shown\npbedit: t.csv: 103 rows refused; "
                            "PHONEBK left unchanged\n"),
            std::string::npos)
      << result.err;
}

// The editor stand-in makes each kind of change to the CSV table pbedit opens.
TEST_F(PbeditRun, EachChangeInTheEditorBecomesTheBook) {
  struct Case {
    std::string what;
    std::string script;
    std::string expected;  // the listing the book must equal
    std::string summary;
  } cases[] = {
      {"fix a field", "sed -i 's/Name 2,/Name 9,/' \"$1\"\n",
       [] {
         Entry fixed = numbered_entry(2);
         fixed.wide_text = "Name 9";
         return lines_of({0, 1}) + listing_line(fixed) + "\n" + lines_of({3, 4});
       }(),
       "1 changed, 0 added, 0 removed"},
      {"delete a row", "sed -i '/Name 1,/d' \"$1\"\n", lines_of({0, 2, 3, 4}),
       "0 changed, 0 added, 1 removed"},
      {"add a row", "cat row.csv >> \"$1\"\n", lines_of({0, 1, 2, 3, 4, 7}),
       "0 changed, 1 added, 0 removed"},
      {"move a row", "sed -i -e '/Name 1,/{h;d}' -e '$G' \"$1\"\n", lines_of({0, 2, 3, 4, 1}),
       "0 changed, 0 added, 0 removed"},
  };
  write_file(dir_ / "row.csv", new_csv_row(7));
  const std::string pristine = book();
  for (const Case& c : cases) {
    fs::remove(dir_ / kOld);
    fs::remove(dir_ / "PHONEBK");
    write_file(dir_ / "PHONEBK", pristine);
    ChildResult result = edit_with(c.script);
    EXPECT_EQ(result.exit_status, 0) << c.what << "\n" << result.err;
    EXPECT_NE(result.err.find(c.summary), std::string::npos) << c.what << "\n" << result.err;
    EXPECT_EQ(book(), records_for(c.expected)) << c.what;
  }
}

// More changed rows than an edit holds as it reads them: the table is read again to write
// the new book, with the same result.
TEST_F(PbeditRun, AnEditorChangingEveryRowOfALargerBookChangesEachOnce) {
  fs::remove(dir_ / "PHONEBK");
  load(numbered_listing(1000));
  ChildResult result = edit_with("sed -i 's/Name \\([0-9]*\\),/Name \\1x,/' \"$1\"\n");
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_NE(result.err.find("1000 changed, 0 added, 0 removed"), std::string::npos) << result.err;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    Entry changed = numbered_entry(i);
    changed.wide_text += "x";
    expected += listing_line(changed) + "\n";
  }
  EXPECT_EQ(book(), records_for(expected));
}

// A book larger than the pieces an edit works in side by side (the check's 32,768-record
// chunks, --from's 4,096-record windows written again on several cores): one entry changed
// in the last piece, by the editor and by --from, changes that record alone.
TEST_F(PbeditRun, OneEntryChangedInABookOfManyPiecesChangesThatRecordAlone) {
  constexpr int kEntries = 40000;
  fs::remove(dir_ / "PHONEBK");
  load(numbered_listing(kEntries));
  std::string expected;
  for (int i = 0; i < kEntries; ++i) {
    Entry entry = numbered_entry(i);
    if (i == 39000 || i == 38000) entry.wide_text += "x";
    expected += listing_line(entry) + "\n";
  }
  ChildResult edited = edit_with("sed -i 's/Name 39000,/Name 39000x,/' \"$1\"\n");
  EXPECT_EQ(edited.exit_status, 0) << edited.err;
  EXPECT_NE(edited.err.find("1 changed, 0 added, 0 removed"), std::string::npos) << edited.err;
  std::string table = csv_of_book();
  const std::size_t row = table.find("Name 38000,");
  ASSERT_NE(row, std::string::npos);
  table.insert(row + std::string("Name 38000").size(), "x");
  write_file(dir_ / "entries.csv", table);
  ChildResult from = run_pbedit({"--from=csv", "entries.csv"}, dir_.path());
  EXPECT_EQ(from.exit_status, 0) << from.err;
  EXPECT_NE(from.err.find("1 changed, 0 added, 0 removed"), std::string::npos) << from.err;
  EXPECT_EQ(book(), records_for(expected));
}

// Rows of a book of many windows in the other order (each window of --from's written
// ahead of the rows for the one after it, which is never wanted): the book takes their
// order, each record's bytes as they were but the one entry changed.
TEST_F(PbeditRun, RowsOfManyWindowsInTheOtherOrderReorderTheBookWithTheirOneChange) {
  constexpr int kEntries = 20000;
  fs::remove(dir_ / "PHONEBK");
  load(numbered_listing(kEntries));
  std::string expected;
  for (int i = kEntries - 1; i >= 0; --i) {
    Entry entry = numbered_entry(i);
    if (i == 9000) entry.wide_text += "x";
    expected += listing_line(entry) + "\n";
  }
  const std::string table = csv_of_book();
  std::vector<std::string> rows;
  for (std::size_t at = table.find('\n') + 1; at < table.size();) {
    const std::size_t end = table.find('\n', at) + 1;
    rows.push_back(table.substr(at, end - at));
    at = end;
  }
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kEntries));
  std::string reversed = table.substr(0, table.find('\n') + 1);
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) reversed += *row;
  const std::size_t row = reversed.find("Name 9000,");
  ASSERT_NE(row, std::string::npos);
  reversed.insert(row + std::string("Name 9000").size(), "x");
  write_file(dir_ / "entries.csv", reversed);
  ChildResult from = run_pbedit({"--from=csv", "entries.csv"}, dir_.path());
  EXPECT_EQ(from.exit_status, 0) << from.err;
  EXPECT_NE(from.err.find("1 changed, 0 added, 0 removed"), std::string::npos) << from.err;
  EXPECT_EQ(book(), records_for(expected));
}

// A step's progress words go to a terminal only, and are blanked out before the next line:
// the setting shows them however short the step.
TEST_F(PbeditRun, ProgressWordsShowOnATerminalOnlyAndAreGoneBeforeTheSummary) {
  write_file(dir_ / "editor.sh", "#!/bin/sh\nsed -i 's/Name 2,/Name 9,/' \"$1\"\n");
  fs::permissions(dir_ / "editor.sh", fs::perms::owner_all);
  const std::vector<std::string> environment = {
      "PBEDIT_TEST_PROGRESS_AFTER_MS=0", "VISUAL=", "EDITOR=" + (dir_ / "editor.sh").string(),
      "TMPDIR=" + dir_.path().string()};
  struct Case {
    std::string command;
    std::vector<std::string> steps;
    std::string summary;
  } cases[] = {
      {"--delete=1", {"writing the new book"}, "1 record removed"},
      {"",
       {"reading PHONEBK for the editor", "reading the edited table",
        "checking that PHONEBK still holds", "writing the new book"},
       "1 changed, 0 added, 0 removed"},
  };
  const std::string pristine = book();
  auto restore = [&] {
    fs::remove(dir_ / kOld);
    fs::remove(dir_ / "PHONEBK");
    write_file(dir_ / "PHONEBK", pristine);
  };
  for (const Case& c : cases) {
    const std::vector<std::string> arguments =
        c.command.empty() ? std::vector<std::string>{} : std::vector{c.command};
    restore();
    ChildResult piped = run_pbedit(arguments, dir_.path(), environment);
    EXPECT_EQ(piped.exit_status, 0) << c.command << piped.err;
    EXPECT_TRUE(piped.err.starts_with("pbedit: PHONEBK ")) << c.command << piped.err;
    EXPECT_EQ(piped.err.find('\r'), std::string::npos) << c.command << piped.err;
    if (!fs::exists("/usr/bin/script")) continue;
    restore();
    ChildResult terminal = Child("/usr/bin/script",
                                 {"-qec", std::string(PBEDIT_BINARY) + " " + c.command, "/dev/null"},
                                 {.directory = dir_.path(), .environment = environment})
                               .wait();
    EXPECT_EQ(terminal.exit_status, 0) << c.command << terminal.out;
    std::size_t at = 0;
    for (const std::string& step : c.steps) {
      at = terminal.out.find("\rpbedit: " + step, at);
      EXPECT_NE(at, std::string::npos) << c.command << ": " << step << "\n" << terminal.out;
    }
    // Blanks over the last words, and the summary from the line's start.
    const std::size_t summary = terminal.out.find("\rpbedit: PHONEBK replaced");
    ASSERT_NE(summary, std::string::npos) << c.command << terminal.out;
    EXPECT_LT(at, summary) << c.command << terminal.out;
    EXPECT_EQ(terminal.out.substr(summary - 10, 10), std::string(10, ' ')) << terminal.out;
    EXPECT_NE(terminal.out.find(c.summary, summary), std::string::npos) << terminal.out;
  }
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) for a terminal (bsdutils)";
}

// A text of one entry of the spreadsheet's fixture, and what pbedit says of it once the
// spreadsheet has saved the table back.
struct SpreadsheetText {
  std::string Entry::*field;
  std::string_view column;
  std::string text;
  enum class Said { respelled, lost, lost_as_date, nothing } said;
};

// The line of err that holds needle; "" when none does.
std::string line_naming(const std::string& err, const std::string& needle) {
  const std::size_t at = err.find(needle);
  if (at == std::string::npos) return "";
  const std::size_t end_before = err.rfind('\n', at);
  const std::size_t start = end_before == std::string::npos ? 0 : end_before + 1;
  return err.substr(start, err.find('\n', at) - start);
}

// A real spreadsheet's round trip of pbdump's table, opened with its default CSV import and
// saved back as CSV, once as it is and once with "detect special numbers" (dates) ticked:
// pbedit changes no entry, and names each text the spreadsheet respelled, by line and field
// with the record's value, never one it left alone.
TEST_F(PbeditRun, ARealSpreadsheetsRoundTripChangesNoEntry) {
  ChildResult found =
      Child("/bin/sh", {"-c", "command -v soffice"}, {.directory = dir_.path()}).wait();
  if (found.exit_status != 0)
    GTEST_SKIP() << "soffice is not installed (libreoffice-calc-nogui, in scripts/install-deps.sh "
                    "test): no spreadsheet to try";
  using Said = SpreadsheetText::Said;
  // Entry 0, untouched, first; entry i + 1 holds texts[i].
  const SpreadsheetText texts[] = {
      {&Entry::wide_text, "wide_text", "1.50", Said::respelled},  // trailing zeros
      {&Entry::wide_text, "wide_text", "12.10", Said::respelled},
      {&Entry::wide_text, "wide_text", "1E3", Said::respelled},   // an exponent form
      {&Entry::wide_text, "wide_text", "0.10", Said::respelled},
      {&Entry::mid_text, "mid_text", "1,250", Said::respelled},  // a thousands separator
      {&Entry::wide_text, "wide_text", "1234567890123456789", Said::lost},  // as 1.2...E+018
      {&Entry::short_text, "short_text", "0042", Said::respelled},  // leading zeros
      {&Entry::wide_text, "wide_text", "1/2", Said::lost_as_date},  // where dates are detected
      {&Entry::mid_text, "mid_text", "3-4", Said::nothing},     // no date in this locale
      {&Entry::wide_text, "wide_text", "=1+2", Said::lost},     // a formula evaluated
      {&Entry::wide_text, "wide_text", "+5", Said::respelled},  // a '+' dropped
  };
  std::string listing = lines_of({0});
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    Entry entry = numbered_entry(static_cast<int>(i) + 1);
    entry.*texts[i].field = texts[i].text;
    listing += listing_line(entry) + "\n";
  }
  fs::remove(dir_ / "PHONEBK");
  load(listing);
  write_file(dir_ / "t.csv", csv_of_book());
  const std::string before = book();
  // No filter options: the import a person gets. Then the same with special numbers. In
  // one locale, whatever the machine's: another reads "1,250" and "1/2" otherwise.
  const std::string soffice =
      "soffice --headless -env:UserInstallation=file://" + (dir_ / "profile").string();
  const std::string round_trips =
      soffice + " --convert-to csv --outdir back t.csv && " + soffice +
      " --infilter=CSV:44,34,76,1,,0,false,true --convert-to csv --outdir dates t.csv";
  ChildResult saved = Child("/bin/sh", {"-c", round_trips},
                            {.directory = dir_.path(),
                             .environment = {"HOME=" + dir_.path().string(), "LC_ALL=C.UTF-8"}})
                          .wait();
  ASSERT_EQ(saved.exit_status, 0) << saved.out << saved.err;
  for (const std::string table : {"back/t.csv", "dates/t.csv"}) {
    ASSERT_TRUE(fs::exists(dir_ / table)) << saved.out << saved.err;
    const bool dates = table == "dates/t.csv";
    for (const std::string mode : {"--from=csv", "--update=csv"}) {
      const std::string what = mode + " " + table;
      ChildResult result = run_pbedit({mode, table}, dir_.path());
      EXPECT_EQ(result.exit_status, 1) << what << "\n" << result.err;
      EXPECT_EQ(book(), before) << what << "\n" << result.err;
      EXPECT_FALSE(fs::exists(dir_ / kOld)) << what;
      EXPECT_NE(result.err.find(table + ": " + (dates ? "3" : "2") +
                                " rows refused; PHONEBK left unchanged"),
                std::string::npos)
          << what << "\n" << result.err;
      for (std::size_t i = 0; i < std::size(texts); ++i) {
        const SpreadsheetText& t = texts[i];
        const std::string record = std::to_string(i + 2);
        const std::string field = table + ": line " + std::to_string(i + 3) + ", " +
                                  std::string(t.column) + ": '";
        Said said = t.said == Said::lost_as_date && !dates ? Said::nothing : t.said;
        if (said == Said::nothing) {
          EXPECT_EQ(result.err.find("'" + t.text + "'"), std::string::npos)
              << what << "\n" << result.err;
        } else if (said == Said::respelled) {
          EXPECT_NE(result.err.find(field + t.text + "' of record " + record + " became '"),
                    std::string::npos)
              << what << ": " << t.text << "\n" << result.err;
        } else {
          const std::string lost = "' was '" + t.text + "' in record " + record + ": a spreadsheet";
          EXPECT_EQ(line_naming(result.err, lost).rfind("pbedit: " + field, 0), 0u)
              << what << ": " << t.text << "\n" << result.err;
        }
      }
    }
  }
}

TEST_F(PbeditRun, AnEditorThatChangesNothingChangesNothing) {
  const std::string before = book();
  ChildResult result = edit_with("test -w \"$1\"\n");
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "pbedit: no change; PHONEBK left as it was\n");
  EXPECT_EQ(book(), before);
  EXPECT_FALSE(fs::exists(dir_ / kOld));
}

// The table lies in a folder only its user may enter, in a file only they may read.
TEST_F(PbeditRun, TheTableIsPrivate) {
  ChildResult result = edit_with("stat -c %a \"$(dirname \"$1\")\" \"$1\" > modes\n");
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(dir_ / "modes"), "700\n600\n");
}

// A mistake is named by line and field; the person edits again, or leaves the book.
TEST_F(PbeditRun, AMistakeIsNamedAndThePersonChooses) {
  const std::string before = book();
  const std::string script =
      "if [ -e tried ]; then sed -i 's/,9,\\([0-9a-f]*\\)\\r$/,1,\\1\\r/' \"$1\"; "
      "else touch tried; "
      "sed -i 's/Name 0,\\(.*\\),1,\\([0-9a-f]*\\)\\r$/Name 9,\\1,9,\\2\\r/' \"$1\"; fi\n";
  ChildResult left = edit_with(script, "l\\n");
  EXPECT_EQ(left.exit_status, 1) << left.err;
  EXPECT_NE(left.err.find("PHONEBK.csv: line 2, kind_code: "), std::string::npos) << left.err;
  EXPECT_NE(left.err.find("PHONEBK left as it was; the table is kept as "), std::string::npos);
  EXPECT_EQ(book(), before);

  fs::remove(dir_ / "tried");
  ChildResult again = edit_with(script, "e\\n");
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_NE(again.err.find("Edit again (e), or leave the book as it was (l)? "), std::string::npos);
  EXPECT_NE(again.err.find("PHONEBK replaced: 1 changed"), std::string::npos) << again.err;
  Entry fixed = numbered_entry(0);
  fixed.wide_text = "Name 9";
  EXPECT_EQ(book(), records_for(listing_line(fixed) + "\n" + lines_of({1, 2, 3, 4})));
}

TEST_F(PbeditRun, ALoadCommittedDuringTheEditIsKeptAfterIt) {
  write_file(dir_ / "more.txt", lines_of({20, 21}));
  ChildResult result = edit_with("\"$PBLOAD\" more.txt\nsed -i '/Name 0,/d' \"$1\"\n");
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_NE(result.err.find("2 records a load added meanwhile kept after them"), std::string::npos)
      << result.err;
  EXPECT_EQ(book(), records_for(lines_of({1, 2, 3, 4, 20, 21})));
}

// Two editor sessions at once: the second commits while the first is open. Changes to
// records nobody else changed go through beside the other's; a record both touched is
// refused, the book left as the other made it and the first table kept.
TEST_F(PbeditRun, EditsMadeMeanwhileAreMergedByRecord) {
  auto renamed = [](int index, const std::string& name) {
    Entry entry = numbered_entry(index);
    entry.wide_text = name;
    return listing_line(entry) + "\n";
  };
  struct Case {
    std::string what;
    std::string other;  // the second session's sed script
    std::string mine;   // the first session's, after the second committed
    int status;
    std::string said;
    std::string expected;  // the listing the book must equal
    bool table_kept;
  } cases[] = {
      {"different records", "s/Name 4,/Name 40,/", "s/Name 2,/Name 20,/", 0,
       "1 changed, 0 added, 0 removed, merged with the edit another run made meanwhile",
       lines_of({0, 1}) + renamed(2, "Name 20") + lines_of({3}) + renamed(4, "Name 40"), false},
      {"a record the other removed, and one it moved", "/Name 0,/d", "s/Name 3,/Name 30,/", 0,
       "merged with the edit", lines_of({1, 2}) + renamed(3, "Name 30") + lines_of({4}), false},
      {"a row the person added", "s/Name 1,/Name 10,/", "$ r row.csv", 0, "0 changed, 1 added",
       lines_of({0}) + renamed(1, "Name 10") + lines_of({2, 3, 4, 7}), false},
      {"the same record changed by both", "s/Name 2,/Name 21,/", "s/Name 2,/Name 20,/", 1,
       "record 3 was changed in your table and, meanwhile, by another edit",
       lines_of({0, 1}) + renamed(2, "Name 21") + lines_of({3, 4}), true},
      {"a record one changed and the other removed", "s/Name 2,/Name 21,/", "/Name 2,/d", 1,
       "run pbedit again and make your change there",
       lines_of({0, 1}) + renamed(2, "Name 21") + lines_of({3, 4}), true},
  };
  write_file(dir_ / "row.csv", new_csv_row(7));
  const std::string pristine = book();
  for (const Case& c : cases) {
    fs::remove(dir_ / kOld);
    fs::remove(dir_ / "PHONEBK");
    write_file(dir_ / "PHONEBK", pristine);
    write_file(dir_ / "other.sh", "#!/bin/sh\nsed -i '" + c.other + "' \"$1\"\n");
    fs::permissions(dir_ / "other.sh", fs::perms::owner_all);
    ChildResult result = edit_with("EDITOR=\"$PWD/other.sh\" \"$PBEDIT\" </dev/null\nsed -i '" +
                                   c.mine + "' \"$1\"\n");
    EXPECT_EQ(result.exit_status, c.status) << c.what << "\n" << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << c.what << "\n" << result.err;
    EXPECT_TRUE(book() == records_for(c.expected)) << c.what;
    const std::string kept = "table is kept as ";
    const std::size_t at = result.err.find(kept);
    EXPECT_EQ(at != std::string::npos, c.table_kept) << c.what;
    if (at == std::string::npos) continue;
    std::string table = result.err.substr(at + kept.size());
    table = table.substr(0, table.find(';'));
    EXPECT_TRUE(fs::exists(table)) << c.what << ": " << table;
    fs::remove_all(fs::path(table).parent_path());
  }
}

// A load killed before the edit is taken back by the loader's own code first.
TEST_F(PbeditRun, APendingLoadIsTakenBackFirst) {
  const std::string committed = book();
  const std::string pending = records_for(lines_of({30}));
  std::string record = undo_record_bytes(committed.size(), 0, committed + pending);
  ASSERT_EQ(
      ::setxattr((dir_ / "PHONEBK").c_str(), kUndoAttributeName, record.data(), record.size(), 0),
      0);
  write_file(dir_ / "PHONEBK", committed + pending);
  // A dry run changes nothing, so it takes nothing back: it says why it cannot look.
  write_file(dir_ / "in.txt", listing_line(numbered_entry(0)) + "\n");
  for (std::vector<std::string> dry_run :
       {std::vector<std::string>{"--dry-run", "--delete=1"}, {"--dry-run", "--delete-duplicates"},
        {"--dry-run", "--from=listing", "in.txt"}}) {
    ChildResult looked = run_pbedit(dry_run, dir_.path());
    EXPECT_EQ(looked.exit_status, 2) << dry_run[1] << "\n" << looked.err;
    EXPECT_EQ(looked.err,
              "pbedit: a load killed earlier would be taken back first, and a dry run changes "
              "nothing: pbload or pbedit without --dry-run takes it back; PHONEBK left "
              "unchanged\n")
        << dry_run[1];
    EXPECT_EQ(book(), committed + pending) << dry_run[1];
    char kept[512];
    EXPECT_EQ(::getxattr((dir_ / "PHONEBK").c_str(), kUndoAttributeName, kept, sizeof kept),
              static_cast<ssize_t>(record.size()))
        << dry_run[1];
  }
  ChildResult result = run_pbedit({"--delete=1"}, dir_.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(book(), records_for(lines_of({1, 2, 3, 4})));
  EXPECT_EQ(result.err.find("pbedit: a load killed earlier was taken back first, as pbload "
                            "takes it back: 1192 bytes past PHONEBK's committed records\n"),
            0u)
      << result.err;
}

TEST_F(PbeditRun, APhoneBookWithOtherNamesIsRefused) {
  fs::create_hard_link(dir_ / "PHONEBK", dir_ / "other");
  const std::string before = book();
  ChildResult result = run_pbedit({"--delete=1"}, dir_.path());
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_NE(result.err.find("PHONEBK has 2 names (hard links)"), std::string::npos) << result.err;
  EXPECT_EQ(book(), before);
}

// A book this user may not replace is refused before the editor opens (an editor that
// changes nothing would otherwise end the run with status 0): a folder it may not write,
// and a sticky folder where neither the folder nor PHONEBK is its own.
TEST_F(PbeditRun, ABookThisUserMayNotReplaceIsRefusedBeforeTheEditor) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the user nobody";
  fs::permissions(dir_ / "PHONEBK", fs::perms(0666));
  // A copy nobody may run: the build tree may lie in a folder only root may enter.
  TempDir programs;
  fs::permissions(programs.path(), fs::perms(0755));
  const fs::path pbedit = programs / "pbedit";
  fs::copy_file(PBEDIT_BINARY, pbedit);
  fs::permissions(pbedit, fs::perms(0755));
  struct Case {
    std::string what;
    mode_t folder_mode;
    bool own_book;
  } cases[] = {{"folder not writable", 0755, true}, {"sticky folder of another", 01777, false}};
  const std::string before = book();
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(dir_.path().c_str(), c.folder_mode), 0);
    ASSERT_EQ(::chown((dir_ / "PHONEBK").c_str(), c.own_book ? nobody->pw_uid : 0,
                      c.own_book ? nobody->pw_gid : 0),
              0);
    ChildResult result = Child(pbedit.string(), {},
                               {.directory = dir_.path(),
                                .user = nobody->pw_uid,
                                .environment = {"VISUAL=", "EDITOR=true"}})
                             .wait();
    EXPECT_EQ(result.exit_status, 2) << c.what << "\n" << result.err;
    EXPECT_NE(result.err.find("pbedit: may not replace PHONEBK: "), std::string::npos)
        << c.what << "\n"
        << result.err;
    EXPECT_EQ(book(), before) << c.what;
  }
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0700), 0);
}

// A spreadsheet drops leading zeros: not applied unless asked for.
TEST_F(PbeditRun, NumbersASpreadsheetMadeAreNotAppliedUnasked) {
  Entry zeros = numbered_entry(1);
  zeros.short_text = "007";
  zeros.number_text = "0";
  zeros.char92 = zeros.char93 = zeros.char94 = " ";
  write_file(dir_ / "in.txt", listing_line(zeros) + "\n");
  fs::remove(dir_ / "PHONEBK");
  ASSERT_EQ(run_pbload({"in.txt"}, {.directory = dir_.path()}).exit_status, 0);
  const std::string before = book();
  std::string csv = csv_of_book();
  csv.replace(csv.find(",007,"), 5, ",7,");
  write_file(dir_ / "t.csv", csv);
  ChildResult refused = run_pbedit({"--from=csv", "t.csv"}, dir_.path());
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find("t.csv: line 2, short_text: '007' of record 1 became '7'"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(book(), before);
  // A composite made a number is no record's: named as the spreadsheet's doing, refused
  // even when number changes are accepted.
  std::string composite = csv_of_book();
  composite.replace(composite.find(",0-,"), 4, ",0,");
  write_file(dir_ / "c.csv", composite);
  ChildResult no_composite =
      run_pbedit({"--from=csv", "--accept-number-changes", "c.csv"}, dir_.path());
  EXPECT_EQ(no_composite.exit_status, 1);
  EXPECT_NE(no_composite.err.find("c.csv: line 2, composite_text: '0' was '0-' in record 1, as "
                                  "a spreadsheet writes a number"),
            std::string::npos)
      << no_composite.err;
  EXPECT_EQ(book(), before);
  ChildResult asked = run_pbedit({"--from=csv", "--accept-number-changes", "t.csv"}, dir_.path());
  EXPECT_EQ(asked.exit_status, 0) << asked.err;
  EXPECT_NE(book(), before);

  // In the editor, the person is asked.
  fs::remove(dir_ / "PHONEBK");
  fs::rename(dir_ / kOld, dir_ / "PHONEBK");
  ChildResult left = edit_with("sed -i 's/,007,/,7,/' \"$1\"\n", "l\\n");
  EXPECT_EQ(left.exit_status, 1) << left.err;
  EXPECT_NE(left.err.find("Apply them as they are (a)"), std::string::npos) << left.err;
  EXPECT_EQ(book(), before);
}

// Killed at each call that changes PHONEBK or a name beside it, pbedit leaves the old book
// or the new one, and the next run clears what it left and goes through; where the file
// system keeps no hard links too, the old book then kept as a copy.
TEST_F(PbeditRun, AKillAtAnyCallOfTheReplaceLeavesTheOldOrTheNewBook) {
  const std::string before = book();
  const std::string after = records_for(lines_of({0, 4}));
  const std::string earlier_backup = records_for(lines_of({7}));
  for (const bool hard_links : {true, false}) {
    const std::vector<std::string> view =
        hard_links ? std::vector<std::string>{} : std::vector<std::string>{"IO_FAULT_NO_HARD_LINKS=1"};
    int kills = 0;
    for (const std::string when : {"before", "after"}) {
      for (int call = 1;; ++call) {
        const std::string at = (hard_links ? "links " : "no links ") + when + " " +
                               std::to_string(call);
        for (const std::string& name : {std::string("PHONEBK"), kNew, kOld, kKept, kCopy})
          fs::remove(dir_ / name);
        write_file(dir_ / "PHONEBK", before);
        write_file(dir_ / kOld, earlier_backup);
        TempDir log_folder;
        std::vector<std::string> environment = {
            "LD_PRELOAD=" IO_FAULT_LIBRARY, kRepeatedRunSanitizer,
            "IO_FAULT_DIE=any:" + std::to_string(call) + ":" + when,
            "IO_FAULT_DIE_DIR=" + dir_.path().string(),
            "IO_FAULT_DIE_NAMES=PHONEBK," + kNew + "," + kOld + "," + kKept + "," + kCopy,
            "IO_FAULT_LOG=" + (log_folder / "log").string()};
        environment.insert(environment.end(), view.begin(), view.end());
        ChildResult killed = run_pbedit({"--delete=2-4"}, dir_.path(), environment);
        std::string book_now = book();
        EXPECT_TRUE(book_now == before || book_now == after) << at;
        if (killed.signal == 0) {
          EXPECT_EQ(killed.exit_status, 0) << killed.err;
          EXPECT_EQ(book_now, after);
          EXPECT_EQ(read_file(dir_ / kOld), before);
          break;
        }
        ++kills;
        // A load after the kill finds PHONEBK with one name: the name the edit gave the old
        // book before its new one was in place goes, or a record beside it would be refused.
        ChildResult load = run_pbload({"/dev/null"}, {.directory = dir_.path()});
        EXPECT_EQ(load.exit_status, 0) << at << "\n" << load.out;
        EXPECT_EQ(fs::hard_link_count(dir_ / "PHONEBK"), 1u) << at;
        // The next edit finishes or clears what the kill left: the backup is the book before
        // the edit that was put in place, and the one before that when none was, as --undo
        // puts it back.
        ChildResult next = run_pbedit({"--undo"}, dir_.path(), view);
        EXPECT_EQ(next.exit_status, 0) << at << "\n" << next.err;
        EXPECT_TRUE(book() == (book_now == before ? earlier_backup : before)) << at;
        EXPECT_TRUE(read_file(dir_ / kOld) == book_now) << at;
        for (const std::string& name : {kNew, kKept, kCopy}) EXPECT_FALSE(fs::exists(dir_ / name)) << at;
      }
    }
    EXPECT_GT(kills, 6);
  }
}

// Every mode killed at each call that changes PHONEBK, a name beside it, its lock or its
// undo record, before and after: the book is the old or the new one, the next load goes
// through and is kept, and the next --undo finds the backup the run left, nothing needing
// a person. Each mode's new book is what the same run makes unkilled.
struct KilledMode {
  const char* name;
  std::vector<std::string> arguments;  // pbedit's; the editor's runs in a session of its own
  bool editor = false;
  int backup_records = 1;  // the earlier backup's
};

void PrintTo(const KilledMode& row, std::ostream* out) {
  *out << row.name;
}

const KilledMode kKilledModes[] = {
    {"Delete", {"--delete=2-4"}},
    {"Undo", {"--undo"}},
    // A backup of a write's worth and one more, its last record across the 1 MiB edge: the
    // copy writes the read block as read, then one record.
    {"UndoOfMoreThanAWrite", {"--undo"}, false, 881},
    {"FromCsv", {"--from=csv", "changed.csv"}},
    {"UpdateCsv", {"--update=csv", "changed.csv"}},
    {"Editor", {}, true},
    {"DryRun", {"--dry-run", "--delete=2"}},
};

class PbeditKillSweep : public PbeditRun, public ::testing::WithParamInterface<KilledMode> {
 protected:
  ChildResult run_mode(std::vector<std::string> environment) {
    const KilledMode& mode = GetParam();
    if (!mode.editor) return run_pbedit(mode.arguments, dir_.path(), environment);
    environment.push_back("VISUAL=" + (dir_ / "editor.sh").string());
    environment.push_back("TMPDIR=" + dir_.path().string());
    return Child("/usr/bin/setsid", {"-w", PBEDIT_BINARY},
                 {.directory = dir_.path(), .environment = environment})
        .wait();
  }
};

TEST_P(PbeditKillSweep, AKillAtAnyCallLosesNoLoadNorBackup) {
  load(lines_of({10, 11}));  // a second committed load
  const std::string before = book();
  const std::string earlier_backup = [&] {
    std::string listing;
    for (int i = 0; i < GetParam().backup_records; ++i)
      listing += listing_line(numbered_entry(7 + i)) + "\n";
    return records_for(listing);
  }();
  write_file(dir_ / "changed.csv", [&] {
    std::string csv = csv_of_book();
    csv.replace(csv.find("Name 2,"), 7, "Name 9,");
    return csv;
  }());
  write_file(dir_ / "editor.sh", "#!/bin/sh\nset -e\nsed -i 's/Name 3,/Name 8,/' \"$1\"\n");
  fs::permissions(dir_ / "editor.sh", fs::perms::owner_all);
  write_file(dir_ / "one.txt", lines_of({30}));
  const std::string loaded = records_for(lines_of({30}));
  const std::string names = "PHONEBK," + kNew + "," + kOld + "," + kKept + "," + kCopy +
                            ",PHONEBK.pbload-lock,PHONEBK.pbload-undo,PHONEBK.pbload-pending";
  auto reset = [&] {
    for (const std::string& name : {std::string("PHONEBK"), kNew, kOld, kKept, kCopy})
      fs::remove(dir_ / name);
    write_file(dir_ / "PHONEBK", before);
    write_file(dir_ / kOld, earlier_backup);
  };
  reset();
  ChildResult whole = run_mode({});
  ASSERT_EQ(whole.exit_status, 0) << whole.err;
  const std::string after = book();
  if (GetParam().arguments == std::vector<std::string>{"--undo"}) {
    ASSERT_TRUE(after == earlier_backup) << "the backup's bytes, exactly";
  }
  int kills = 0;
  for (const std::string when : {"before", "after"}) {
    for (int call = 1;; ++call) {
      const std::string at = "killed " + when + " call " + std::to_string(call);
      reset();
      TempDir log_folder;
      ChildResult killed =
          run_mode({"LD_PRELOAD=" IO_FAULT_LIBRARY, kRepeatedRunSanitizer,
                    "IO_FAULT_DIE=any:" + std::to_string(call) + ":" + when,
                    "IO_FAULT_DIE_DIR=" + dir_.path().string(), "IO_FAULT_DIE_NAMES=" + names,
                    "IO_FAULT_LOG=" + (log_folder / "log").string()});
      const std::string book_now = book();
      ASSERT_TRUE(book_now == before || book_now == after) << at;
      if (!read_file(log_folder / "log").starts_with("die ")) {
        EXPECT_EQ(killed.exit_status, 0) << at << "\n" << killed.err;
        EXPECT_EQ(book_now, after) << at;
        break;
      }
      ++kills;
      // The backup the run left: the earlier one unless its new book is in place.
      const std::string backup = book_now == before ? earlier_backup : before;
      ChildResult next_load = run_pbload({"one.txt"}, {.directory = dir_.path()});
      EXPECT_EQ(next_load.exit_status, 0) << at << "\n" << next_load.out;
      EXPECT_TRUE(book() == book_now + loaded) << at;
      ChildResult undo = run_pbedit({"--undo"}, dir_.path());
      EXPECT_EQ(undo.exit_status, 0) << at << "\n" << undo.err;
      EXPECT_TRUE(book() == backup) << at;
      EXPECT_TRUE(read_file(dir_ / kOld) == book_now + loaded) << at;
      for (const std::string& name : {kNew, kKept, kCopy}) EXPECT_FALSE(fs::exists(dir_ / name)) << at;
      if (::testing::Test::HasFailure() || call > 300) return;
    }
  }
  // A dry run changes nothing: only its lock is killed at.
  EXPECT_GT(kills, 6);
}

INSTANTIATE_TEST_SUITE_P(Modes, PbeditKillSweep, ::testing::ValuesIn(kKilledModes),
                         [](const auto& row) { return std::string(row.param.name); });

// An edit held after its commit (Ctrl-Z, a debugger, a loaded machine) still holds the lock
// file and the old book under its kept name: a second edit and a load stop rather than take
// it for a killed run's, and the first edit names its backup when it goes on.
TEST_F(PbeditRun, AnEditHeldAfterItsCommitKeepsItsBackupFromAnother) {
  for (const bool hard_links : {true, false}) {
    const std::string at = hard_links ? "links" : "no links";
    const std::string before = book();
    std::vector<std::string> environment = {
        "LD_PRELOAD=" IO_FAULT_LIBRARY, kInterposedRunSanitizer, "IO_FAULT_DIE=rename:1:after",
        "IO_FAULT_DIE_SIGNAL=19", "IO_FAULT_DIE_DIR=" + dir_.path().string(),
        "IO_FAULT_DIE_NAMES=PHONEBK," + kNew};
    if (!hard_links) environment.push_back("IO_FAULT_NO_HARD_LINKS=1");
    Child held(PBEDIT_BINARY, {"--delete=1"}, {.directory = dir_.path(), .environment = environment});
    ASSERT_TRUE(wait_until_stopped(held.pid())) << "the edit never reached its commit";
    const std::string edited = book();
    ChildResult second = run_pbedit({"--delete=1"}, dir_.path());
    EXPECT_EQ(second.exit_status, 2) << at;
    EXPECT_EQ(second.err,
              "pbedit: cannot open and lock PHONEBK: a load or an edit is running; try again "
              "when it is done; PHONEBK left unchanged\n")
        << at;
    EXPECT_TRUE(read_file(dir_ / kKept) == before) << at;
    write_file(dir_ / "in.txt", lines_of({9}));
    ChildResult load = run_pbload({"in.txt"}, {.directory = dir_.path()});
    EXPECT_EQ(load.exit_status, 8) << at << "\n" << load.out;
    held.send(SIGCONT);
    ChildResult first = held.wait();
    EXPECT_EQ(first.exit_status, 0) << at << "\n" << first.err;
    EXPECT_TRUE(book() == edited) << at;
    EXPECT_TRUE(read_file(dir_ / kOld) == before) << at;
    EXPECT_FALSE(fs::exists(dir_ / kKept)) << at;
  }
}

// The book bind-mounted on another name, as a container mounts it: pbedit there is refused,
// as a second name is, and an edit where the book lies leaves the mount on the old file,
// through which every later load refuses rather than append to the backup.
TEST_F(PbeditRun, ABookMountedElsewhereIsNeverLoadedIntoThroughTheOldFile) {
  TempDir box;
  write_file(box / "PHONEBK", "");
  if (::mount((dir_ / "PHONEBK").c_str(), (box / "PHONEBK").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "needs bind mounts (root)";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount(at.c_str()); }
  } unmount{box / "PHONEBK"};
  const std::string before = book();
  ChildResult inside = run_pbedit({"--delete=1"}, box.path());
  EXPECT_EQ(inside.exit_status, 2);
  EXPECT_EQ(inside.err,
            "pbedit: PHONEBK is a mount point here: a new book put in its place would leave the "
            "mount on the old book; edit it where it is mounted from; PHONEBK left unchanged\n");
  ChildResult outside = run_pbedit({"--delete=1"}, dir_.path());
  EXPECT_EQ(outside.exit_status, 0) << outside.err;
  write_file(box / "in.txt", lines_of({9}));
  ChildResult load = run_pbload({"in.txt"}, {.directory = box.path()});
  EXPECT_EQ(load.exit_status, 10);
  EXPECT_EQ(load.out,
            "error: PHONEBK here is a mount of the old book an edit replaced, so a load would go "
            "into the backup: load where the book's folder is, or mount the book again; PHONEBK "
            "left unchanged!\n");
  EXPECT_TRUE(read_file(dir_ / kOld) == before);
  EXPECT_TRUE(book() == before.substr(kRecordSize));
}

// An attribute of a file by name, or "(none)".
std::string attribute_of(const fs::path& file, const char* name) {
  char value[1024];
  ssize_t size = ::lgetxattr(file.c_str(), name, value, sizeof value);
  return size < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(size));
}

// What the book is beyond its records stays with it: its access list, the user's own
// attributes and its chattr flags; the programs' own attributes stay with the old file.
TEST_F(PbeditRun, TheNewBookKeepsTheAccessListAttributesAndFlags) {
  const fs::path phone_book = dir_ / "PHONEBK";
  ChildResult acl = Child("/usr/bin/setfacl", {"-m", "u:nobody:rw", phone_book.string()},
                          {.directory = dir_.path()})
                        .wait();
  if (acl.exit_status != 0) GTEST_SKIP() << "no access lists here: " << acl.err;
  ASSERT_EQ(::lsetxattr(phone_book.c_str(), "user.note", "kept", 4, 0), 0);
  int flags = 0;
  {
    int fd = ::open(phone_book.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int nodump = FS_NODUMP_FL;
    bool flagged = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                   (nodump |= flags, ::ioctl(fd, FS_IOC_SETFLAGS, &nodump) == 0);
    ::close(fd);
    if (!flagged) flags = -1;
  }
  const std::string access_list = attribute_of(phone_book, "system.posix_acl_access");
  ChildResult edit = run_pbedit({"--delete=1"}, dir_.path());
  ASSERT_EQ(edit.exit_status, 0) << edit.err;
  EXPECT_TRUE(attribute_of(phone_book, "system.posix_acl_access") == access_list);
  EXPECT_EQ(attribute_of(phone_book, "user.note"), "kept");
  EXPECT_EQ(attribute_of(phone_book, "user.pbedit.replaced"), "(none)");
  EXPECT_EQ(attribute_of(dir_ / kOld, "user.pbedit.replaced"), "1");
  // --undo puts the marked backup's records back in a new file, which carries no mark.
  ChildResult undone = run_pbedit({"--undo"}, dir_.path());
  ASSERT_EQ(undone.exit_status, 0) << undone.err;
  EXPECT_EQ(attribute_of(phone_book, "user.pbedit.replaced"), "(none)");
  EXPECT_EQ(attribute_of(phone_book, "user.note"), "kept");
  if (flags >= 0) {
    int fd = ::open(phone_book.c_str(), O_RDONLY);
    int now = 0;
    EXPECT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &now), 0);
    EXPECT_NE(now & FS_NODUMP_FL, 0) << "the nodump flag was dropped";
    ::close(fd);
  }
}

// Whether another process could take a POSIX write lock on file now.
bool posix_lock_free(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDWR);
  if (fd < 0) return false;
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  bool free = ::fcntl(fd, F_SETLK, &whole) == 0;
  ::close(fd);
  return free;
}

// The lock is the open file's own, not the process's: every close of another descriptor of
// PHONEBK (the data sync's probe, the snapshot's reset) leaves it held, mid-load and
// mid-replace alike.
TEST_F(PbeditRun, TheLockHoldsThroughEveryCloseOfTheBook) {
  write_file(dir_ / "in.txt", lines_of({9}));
  struct Hold {
    const char* program;
    std::vector<std::string> arguments;
    const char* at;
  } holds[] = {{PBLOAD_BINARY, {"in.txt"}, "fdatasync:1:after"},
               {PBEDIT_BINARY, {"--delete=1"}, "rename:1:before"}};
  for (const Hold& hold : holds) {
    Child held(hold.program, hold.arguments,
               {.directory = dir_.path(),
                .environment = {"LD_PRELOAD=" IO_FAULT_LIBRARY, kInterposedRunSanitizer,
                                std::string("IO_FAULT_DIE=") + hold.at, "IO_FAULT_DIE_SIGNAL=19",
                                "IO_FAULT_DIE_DIR=" + dir_.path().string(),
                                "IO_FAULT_DIE_NAMES=PHONEBK," + kNew}});
    ASSERT_TRUE(wait_until_stopped(held.pid())) << hold.at;
    EXPECT_FALSE(posix_lock_free(dir_ / "PHONEBK")) << hold.at;
    held.send(SIGCONT);
    ChildResult run = held.wait();
    EXPECT_EQ(run.exit_status, 0) << hold.at << "\n" << run.out << run.err;
  }
}

// As root, a book of another owner and group: the new book has both.
TEST_F(PbeditRun, TheNewBookHasTheOldOnesOwnerAndGroup) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the user nobody";
  const gid_t group = nobody->pw_gid == 0 ? 1 : nobody->pw_gid + 1;  // not the user's own
  ASSERT_EQ(::chown((dir_ / "PHONEBK").c_str(), nobody->pw_uid, group), 0);
  ChildResult edit = run_pbedit({"--delete=1"}, dir_.path());
  ASSERT_EQ(edit.exit_status, 0) << edit.err;
  struct stat made {};
  ASSERT_EQ(::stat((dir_ / "PHONEBK").c_str(), &made), 0);
  EXPECT_EQ(made.st_uid, nobody->pw_uid);
  EXPECT_EQ(made.st_gid, group);
}

// An in-place overwrite of the same size during the session is a change, found by content
// (the snapshot's, and the rows' fingerprints): the edit is not applied over it.
TEST_F(PbeditRun, ABookOverwrittenInPlaceDuringTheEditIsLeftAlone) {
  ChildResult result = edit_with(
      "dd if=PHONEBK of=PHONEBK bs=1192 skip=1 count=1 conv=notrunc 2>/dev/null\n"
      "sed -i '/Name 3,/d' \"$1\"\n",
      "l\\n");
  EXPECT_EQ(result.exit_status, 1) << result.err;
  EXPECT_TRUE(book() == records_for(lines_of({1, 1, 2, 3, 4})));
  EXPECT_FALSE(fs::exists(dir_ / kOld));
}

// A kept name a load may clear is PHONEBK's own second name, and only that: a kept book of
// its own, beside a PHONEBK that merely has another name, stays for the next edit.
TEST_F(PbeditRun, ALoadClearsOnlyAKeptNameThatIsTheBooksOwn) {
  const std::string kept = records_for(lines_of({7}));
  write_file(dir_ / kKept, kept);
  fs::create_hard_link(dir_ / "PHONEBK", dir_ / "other");
  write_file(dir_ / "in.txt", lines_of({9}));
  // Whether it loads into a book of two names or refuses one, the kept book is not its own.
  (void)run_pbload({"in.txt"}, {.directory = dir_.path()});
  ASSERT_TRUE(fs::exists(dir_ / kKept));
  EXPECT_TRUE(read_file(dir_ / kKept) == kept);
}

// An edit killed before its commit leaves the kept name on the book itself; the next edit
// removes it, never takes it for the backup, even where the book has a name more.
TEST_F(PbeditRun, AKeptNameThatIsTheBooksOwnIsNeverTakenForTheBackup) {
  const std::string earlier_backup = records_for(lines_of({7}));
  write_file(dir_ / kOld, earlier_backup);
  fs::create_hard_link(dir_ / "PHONEBK", dir_ / kKept);
  fs::create_hard_link(dir_ / "PHONEBK", dir_ / "other");
  ChildResult edit = run_pbedit({"--undo"}, dir_.path());
  EXPECT_EQ(edit.exit_status, 2) << edit.err;
  EXPECT_NE(edit.err.find("PHONEBK has 2 names"), std::string::npos) << edit.err;
  EXPECT_FALSE(fs::exists(dir_ / kKept));
  EXPECT_TRUE(read_file(dir_ / kOld) == earlier_backup);
}

// A backup name that is a symbolic link or a FIFO is neither read through nor waited on
// with the lock held: --undo says what it is and leaves the book.
TEST_F(PbeditRun, APlantedBackupIsNeitherFollowedNorWaitedFor) {
  const std::string before = book();
  write_file(dir_ / "elsewhere", records_for(lines_of({7})));
  fs::create_symlink(dir_ / "elsewhere", dir_ / kOld);
  ChildResult linked = run_pbedit({"--undo"}, dir_.path());
  EXPECT_EQ(linked.exit_status, 2);
  EXPECT_EQ(linked.err.rfind("pbedit: PHONEBK.pbedit-old is a symbolic link of user ", 0), 0u)
      << linked.err;
  fs::remove(dir_ / kOld);
  ASSERT_EQ(::mkfifo((dir_ / kOld).c_str(), 0644), 0);
  ChildResult fifo = run_pbedit({"--undo"}, dir_.path());
  EXPECT_EQ(fifo.exit_status, 2);
  EXPECT_EQ(fifo.err.rfind("pbedit: PHONEBK.pbedit-old is no regular file of user ", 0), 0u)
      << fifo.err;
  EXPECT_TRUE(book() == before);
}

// Where the file system has no hard links too, the old book then kept as a copy under a
// name of its own until it is whole and synced.
// An input with no line end (a device, a binary file) stops within a bound, the lock let go.
TEST_F(PbeditRun, AListingWithNoLineEndStopsWithWords) {
  const std::string before = book();
  ChildResult result = run_pbedit({"--from=listing", "/dev/zero"}, dir_.path());
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.err,
            "pbedit: /dev/zero: no line end within 1048576 bytes: not a listing; PHONEBK left "
            "unchanged\n");
  EXPECT_TRUE(book() == before);
  EXPECT_FALSE(fs::exists(dir_ / kNew));
}

TEST_F(PbeditRun, APowerCutDuringTheReplaceLeavesTheOldOrTheNewBook) {
  const std::string before = book();
  const std::string earlier_backup = records_for(lines_of({7}));
  for (const bool hard_links : {true, false}) {
    SCOPED_TRACE(hard_links ? "hard links" : "no hard links");
    write_file(dir_ / "PHONEBK", before);
    write_file(dir_ / kOld, earlier_backup);
    const FolderState initial = {{"PHONEBK", before}, {kOld, earlier_backup}};
    TempDir log_folder;
    std::vector<std::string> environment = {
        "LD_PRELOAD=" OP_RECORDER_LIBRARY, kInterposedRunSanitizer,
        "OP_RECORD_DIR=" + dir_.path().string(), "OP_RECORD_LOG=" + (log_folder / "ops").string()};
    if (!hard_links) environment.push_back("IO_FAULT_NO_HARD_LINKS=1");
    ChildResult run = run_pbedit({"--delete=2-3"}, dir_.path(), environment);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string after = book();
    std::vector<FileOp> ops = parse_op_log(read_file(log_folder / "ops"));
    bool renamed = false;
    for (const FileOp& op : ops) renamed = renamed || op.kind == OpKind::rename;
    ASSERT_TRUE(renamed) << "the run's operations were not recorded";
    std::size_t states = 0;
    std::size_t bad = 0;
    explore_crash_states(initial, ops, {}, [&](const CrashState& state) {
      ++states;
      auto found = state.files.find("PHONEBK");
      bool whole =
          found != state.files.end() && (found->second == before || found->second == after);
      if (!whole && ++bad <= 3)
        ADD_FAILURE() << "after " << state.ops_done << " operations (" << state.choice
                      << "): PHONEBK is "
                      << (found == state.files.end()
                              ? "missing"
                              : std::to_string(found->second.size()) + " bytes of neither book");
      // The book an edit replaced is never lost: the earlier backup while the old book is in
      // place, the old book (kept, or named the backup) once the new one is; a kept name is
      // always a whole book.
      auto named = [&](const std::string& name) {
        auto file = state.files.find(name);
        return file == state.files.end() ? std::string("(none)") : file->second;
      };
      bool backed_up = !whole || (found->second == before ? named(kOld) == earlier_backup
                                                          : named(kOld) == before ||
                                                                named(kKept) == before);
      bool kept_whole = named(kKept) == "(none)" || named(kKept) == before;
      if ((!backed_up || !kept_whole) && ++bad <= 3)
        ADD_FAILURE() << "after " << state.ops_done << " operations (" << state.choice
                      << "): " << (backed_up ? "a kept book is partial" : "the backup is lost");
    });
    EXPECT_GT(states, ops.size());
    for (const std::string& name : {kNew, kKept, kCopy}) fs::remove(dir_ / name);
  }
}

}  // namespace
}  // namespace pbload::testing
