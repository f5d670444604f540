// A person's runs of the real pbedit, one row each: a shell command over a book the real
// pbload made, its status and words, and the book after it, byte for byte: as it was, or
// changed in exactly the records the person changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "tests/child_process.h"
#include "tests/listing.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;

// Six entries, two of them with UTF-8 names a Windows-1252 reading would respell.
std::vector<Entry> book_entries() {
  // Built anew on each call, so a caller may change its copy freely. Indexes count from 0 while
  // pbdump and pbedit number records from 1: entries[2], with Name 2 and Street 2, is record 3 in
  // every script and message below.
  std::vector<Entry> entries;
  for (int i = 0; i < 6; ++i) entries.push_back(numbered_entry(i));
  // Each umlaut is two bytes, one character in UTF-8 but two in Windows-1252. Rows that leave
  // PBLOAD_ENCODING empty thereby show whether bytes nobody edited survive being read in the other
  // character set.
  entries[1].wide_text = "Gr\xC3\xBCnwald, J\xC3\xB6rg";
  // The literal is split because a hex escape takes every hex digit that follows: joined, \x9F and
  // the letter e would be the single escape \x9Fe, too large for a char.
  entries[3].mid_text = "Stra\xC3\x9F" "e 3";
  return entries;
}

std::string listing_of(const std::vector<Entry>& entries) {
  std::string listing;
  // The last entry's line ends in a line feed too, so listings can be joined end to end; no
  // entries give an empty listing.
  for (const Entry& entry : entries) listing += listing_line(entry) + "\n";
  return listing;
}

// The entries after change: what the book must hold when the run changed it.
std::string book_after(const std::function<void(std::vector<Entry>&)>& change) {
  // The change works on a fresh copy of the six entries, and the result is turned into book bytes
  // without any part of pbedit's output, so the expected book is independent of the run it judges.
  std::vector<Entry> entries = book_entries();
  change(entries);
  return records_for(listing_of(entries));
}

// The rows fill this by position, so a field moved or inserted in the middle shifts the values of
// every row. New fields belong at the end with a default, as the last two are; a row that needs
// only the last must still write false for no_book.
struct Case {
  std::string why;
  // Handed to the shell as one argument, so only that shell parses its quotes. Programs are named
  // through variables in double quotes, which keeps a path with blanks in one piece.
  std::string script;                 // run by /bin/sh in the book's folder
  std::vector<std::string> environment;
  // The shell's own status, which is that of the last command or of the last program in a pipe.
  // The FIFO row expects 0 although each of its three edits ends with 2: it strings the statuses
  // together and its final test compares them with 222.
  int status;
  // One unbroken piece of the output, compared as it stands and not as a pattern. Text around it
  // may change without failing the row.
  std::string said;                   // in standard error
  // Leaving this empty also demands that no backup appears. A script whose first edit succeeds and
  // whose second is refused must therefore give the book in full, even though its status is 1.
  std::string book;                   // the book after; "" for the book as it was
  // With this set, book and initial are not looked at: nothing is written before the run, and
  // afterwards PHONEBK must still not exist.
  bool no_book = false;               // the folder holds no PHONEBK
  std::string initial = "";           // the book before the run; "" for the six entries
};

// The six entries' book with entry 4's name ending in a blank, as another program may
// write it: no listing line gives it, and pbdump --check calls it sound.
std::string book_with_trailing_blank() {
  std::string book = records_for(listing_of(book_entries()));
  // The byte is patched in after the book is made, since the listing cannot carry it. Index 4 is
  // record 5, whose name, Name 4, fills bytes 0 to 5 of its slot, so 6 is the first byte after the
  // name.
  book[4 * kRecordSize + kWideTextSlot.offset + 6] = ' ';
  return book;
}

// The six entries with texts a spreadsheet respells: a number with a trailing zero, and a
// digit string longer than a spreadsheet's floating point holds.
std::vector<Entry> numbers_entries() {
  std::vector<Entry> entries = book_entries();
  // A spreadsheet writes this as 1.5, the same number in other characters. Nothing but the
  // spelling is lost, so the change in record 6 can be accepted with --accept-number-changes.
  entries[5].short_text = "1.50";
  // Nineteen digits, while a double keeps about 15 to 17. The respelling 1.23456789012346E+18
  // stands for 1234567890123460000, from which the old text cannot be recovered, so in record 5 it
  // is refused even with --accept-number-changes.
  entries[4].mid_text = "1234567890123456789";
  return entries;
}

// An editor that runs sed_script over the table, written into the folder by the case.
std::string editing(const std::string& sed_script) {
  // The text returned is the front of a command: it ends in an assignment and a blank, so EDITOR
  // holds just for the command the caller appends. printf writes one line for each argument, and
  // the single quotes keep $1 unexpanded until ed.sh runs. sed_script lands inside single quotes
  // here and double quotes in ed.sh, so it must hold neither kind, nor a dollar sign or backquote
  // that the shell would expand.
  return "printf '%s\\n' '#!/bin/sh' 'sed -i \"" + sed_script +
         "\" \"$1\"' > ed.sh && chmod +x ed.sh && EDITOR=\"$PWD/ed.sh\" ";
}

ChildResult run_case(const Case& c, const fs::path& folder) {
  // The binaries' macros are joined to the names as adjacent string literals, so they must be
  // literals themselves. EDITOR=true ends at once with success and edits nothing, so a row that
  // reaches the editor without setting its own does not wait for a person. TMPDIR points temporary
  // files at the case's own folder.
  std::vector<std::string> environment = {"PBLOAD=" PBLOAD_BINARY, "PBDUMP=" PBDUMP_BINARY,
                                          "PBEDIT=" PBEDIT_BINARY, "VISUAL=", "EDITOR=true",
                                          "PBLOAD_ENCODING=", "TMPDIR=" + folder.string()};
  // The row's settings come after the defaults: one with PBLOAD_ENCODING=UTF-8 relies on the later
  // of two entries of the same name taking effect.
  environment.insert(environment.end(), c.environment.begin(), c.environment.end());
  // setsid starts the shell in a new session without a controlling terminal, so no question can
  // reach the terminal of whoever runs the tests; rows that need one get it from script(1). With
  // -w it waits and passes on the shell's status, without which the status check would mean
  // nothing.
  return Child("/usr/bin/setsid", {"-w", "/bin/sh", "-c", c.script},
               {.directory = folder, .environment = environment})
      .wait();
}

// One test walks all rows, and its checks are EXPECTs, so a failing row does not hide the later
// ones; why is what identifies it in the report.
TEST(PbeditCases, EachEndsWithTheBookAsItWasOrChangedAsThePersonMeant) {
  const std::string utf8 = "PBLOAD_ENCODING=UTF-8";
  const Case cases[] = {
      {"a UTF-8 book's street fixed through CSV changes that record only",
       "\"$PBDUMP\" -f csv > t.csv && sed -i 's/Street 2,/Street 9,/' t.csv && "
       "\"$PBEDIT\" --from=csv t.csv",
       {utf8}, 0, "1 changed, 0 added, 0 removed",
       book_after([](auto& e) { e[2].mid_text = "Street 9"; })},
      // Rows in another order than the book's, as a sort by a column leaves them, are each
      // their record still: known by their bytes or read the plain way, never another's.
      {"a table turned upside down, one street fixed, changes that record only, in its order",
       "\"$PBDUMP\" -f csv > t.csv && (head -n 1 t.csv; tail -n +2 t.csv | tac) > r.csv && "
       "sed -i 's/Street 2,/Street 9,/' r.csv && \"$PBEDIT\" --from=csv r.csv",
       {utf8}, 0, "1 changed, 0 added, 0 removed, records in a new order",
       book_after([](auto& e) {
         // Changed before the reversal, while index 2 still means record 3. Afterwards the entry
         // sits at index 3, because the new book follows the table's row order.
         e[2].mid_text = "Street 9";
         std::reverse(e.begin(), e.end());
       })},
      {"an unknown character set in the environment is a usage error",
       "\"$PBEDIT\" --delete=1", {"PBLOAD_ENCODING=nosuch"}, 2,
       "pbedit: unknown encoding 'nosuch'\nTry 'pbedit --help'", ""},
      {"an unknown character set named with -e is a usage error", "\"$PBEDIT\" -e nosuch --undo",
       {}, 2, "unknown encoding 'nosuch'", ""},
      {"-e overrides the environment", "\"$PBEDIT\" -e UTF-8 --delete=1",
       {"PBLOAD_ENCODING=nosuch"}, 0, "1 record removed, 5 kept",
       book_after([](auto& e) { e.erase(e.begin()); })},
      {"--delete where there is no book", "\"$PBEDIT\" --delete=1", {}, 2,
       "no PHONEBK in this folder, and pbedit makes none", "", true},
      {"the editor where there is no book", "\"$PBEDIT\"", {}, 2, "pbload LISTING", "", true},
      {"--undo where there is no book", "\"$PBEDIT\" --undo", {}, 2, "no PHONEBK", "", true},
      {"--from where there is no book", "echo >x.csv; \"$PBEDIT\" --from=csv x.csv", {}, 2,
       "no PHONEBK", "", true},
      {"an empty file is no book", ": >e.csv; \"$PBEDIT\" --from=csv e.csv", {}, 1,
       "e.csv holds no rows at all, as a program that failed leaves its output", ""},
      {"a producer that failed", "false | \"$PBEDIT\" --from=json -", {}, 1,
       "- holds no rows at all", ""},
      {"a header alone would remove every record",
       "\"$PBDUMP\" -f csv | head -n 1 >h.csv; \"$PBEDIT\" --from=csv h.csv", {}, 1,
       "no row keeps any of PHONEBK's 6 records, so every one would be removed; pbedit "
       "--delete=1-6",
       ""},
      {"a listing of some of the book's own entries, reordered, is the new book",
       "\"$PBDUMP\" -f listing | tail -n 2 | tac > l.txt && \"$PBEDIT\" --from=listing l.txt", {},
       0, "0 changed, 2 added, 6 removed",
       book_after([](auto& e) { e = {e[5], e[4]}; })},
      // On a terminal (script(1) gives the run one) the person is asked before records go.
      {"a --from that removes records asks first, and no leaves the book",
       "\"$PBDUMP\" -f csv | sed '3d' > t.csv && printf 'n\\n' | "
       "script -qec '\"$PBEDIT\" --from=csv t.csv' /dev/null",
       {}, 1,
       "t.csv would remove 1 record of PHONEBK, which no row keeps", ""},
      {"... and yes removes them",
       "\"$PBDUMP\" -f csv | sed '3d' > t.csv && printf 'y\\n' | "
       "script -qec '\"$PBEDIT\" --from=csv t.csv' /dev/null",
       {}, 0, "0 changed, 0 added, 1 removed",
       book_after([](auto& e) { e.erase(e.begin() + 1); })},
      {"a row found with --grep fixed by --update changes that record only",
       "\"$PBDUMP\" --grep='Name 2' -f csv >one.csv && sed -i 's/Street 2,/Street 9,/' one.csv "
       "&& \"$PBEDIT\" --update=csv one.csv",
       {}, 0, "1 changed, 0 added, 0 removed",
       book_after([](auto& e) { e[2].mid_text = "Street 9"; })},
      {"--update adds rows without a number at the end",
       "\"$PBDUMP\" --grep='Name 2' -f json | sed 's/\"record\":3/\"record\":\"\"/; "
       "s/\"fingerprint\":\"[0-9a-f]*\"/\"fingerprint\":\"\"/; s/Name 2/Name 7/' >new.json && "
       "\"$PBEDIT\" --update=json new.json",
       {}, 0, "0 changed, 1 added, 0 removed",
       book_after([](auto& e) {
         // The sed commands empty the record number and fingerprint and change the name, but leave
         // the street and other texts. The expected entry is thus a copy of record 3 with a new
         // name, placed seventh, while record 3 itself stays as it was.
         Entry added = e[2];
         added.wide_text = "Name 7";
         e.push_back(added);
       })},
      {"a row copied with its record number emptied is a new row, its fingerprint kept or not",
       "\"$PBDUMP\" --grep='Name 2' -f csv | sed 's/^3,[0-9]*,Name 2,/,,Name 7,/' > new.csv && "
       "\"$PBEDIT\" --update=csv new.csv",
       {}, 0, "0 changed, 1 added, 0 removed",
       book_after([](auto& e) {
         // Here the pattern empties the record number and offset and leaves the fingerprint in the
         // row. That fingerprint still matches record 3, yet the row must be added and not taken
         // as a change to it.
         Entry added = e[2];
         added.wide_text = "Name 7";
         e.push_back(added);
       })},
      {"a UTF-8 book read as Windows-1252 keeps every name nobody touched",
       "\"$PBDUMP\" -f csv > t.csv && sed -i 's/Street 2,/Street 9,/' t.csv && "
       "\"$PBEDIT\" --from=csv t.csv",
       {}, 0, "1 changed, 0 added, 0 removed",
       book_after([](auto& e) { e[2].mid_text = "Street 9"; })},
      {"the editor changes one entry of a UTF-8 book, and no other",
       editing("s/Street 2,/Street 9,/") + "\"$PBEDIT\"", {}, 0, "1 changed, 0 added, 0 removed",
       book_after([](auto& e) { e[2].mid_text = "Street 9"; })},
      {"a record moved by an edit since the table is found by its fingerprint",
       "\"$PBDUMP\" -f csv > t.csv && \"$PBEDIT\" --delete=1 && "
       "sed -i 's/Street 2,/Street 9,/' t.csv && grep 'Street 9' t.csv > one.csv && "
       "\"$PBEDIT\" --update=csv one.csv",
       {}, 0, "1 changed, 0 added, 0 removed",
       book_after([](auto& e) {
         // The order matters: once the first entry is gone, the old index 2 is index 1. The row in
         // one.csv still says record 3, which is now Name 3's entry, so going by the number alone
         // would alter the wrong record. grep also leaves the header out of one.csv, so the row is
         // read without one.
         e.erase(e.begin());
         e[1].mid_text = "Street 9";
       })},
      {"a row whose record another edit changed meanwhile is refused, the other edit kept",
       "\"$PBDUMP\" -f csv > t.csv && sed 's/Name 5,/Name 8,/' t.csv > other.csv && "
       "\"$PBEDIT\" --update=csv other.csv && sed -i 's/Street 5,/Street 9,/' t.csv && "
       "\"$PBEDIT\" --update=csv t.csv",
       {}, 1, "line 7: record 6 is no longer as this row's fingerprint says",
       book_after([](auto& e) { e[5].wide_text = "Name 8"; })},
      {"a table without fingerprints is read, and said to be unchecked",
       "\"$PBDUMP\" -f tsv | cut -f 1-7 | sed 's/Street 2\t/Street 9\t/' > old.tsv && "
       "\"$PBEDIT\" --update=tsv old.tsv",
       {}, 0, "6 rows name a record without its fingerprint",
       book_after([](auto& e) { e[2].mid_text = "Street 9"; })},
      {"a fingerprint column that holds none is refused",
       "\"$PBDUMP\" --grep='Name 2' -f csv | sed 's/,[0-9a-f]*\r$/,xyz\r/' > one.csv && "
       "\"$PBEDIT\" --update=csv one.csv",
       {}, 1, "line 2, fingerprint: is no fingerprint", ""},
      {"a damaged book gets pbload's words and the way to put it right",
       "\"$PBEDIT\" --delete=1", {}, 2,
       "pbedit: PHONEBK ends in a partial record of 700 bytes; PHONEBK was left unchanged; "
       "pbdump --check says what it holds",
       "", false, records_for(listing_of(book_entries())) + std::string(700, 'x')},
      {"--dry-run of --delete says what would go and changes nothing",
       "\"$PBEDIT\" --dry-run --delete=2", {}, 0,
       "pbedit: dry run: 1 record would be removed, 5 kept; nothing was changed", ""},
      {"--dry-run of --update says what would change and changes nothing",
       "\"$PBDUMP\" --grep='Name 2' -f csv | sed 's/Street 2,/Street 9,/' | "
       "\"$PBEDIT\" --dry-run --update=csv -",
       {}, 0,
       "pbedit: dry run: record 3, mid_text: 'Street 2' would become 'Street 9'\npbedit: dry run: "
       "PHONEBK would be replaced: 1 changed, 0 added, 0 removed",
       ""},
      {"--dry-run of a --from that would be refused says so",
       "\"$PBDUMP\" -f csv | head -n 1 | \"$PBEDIT\" --dry-run --from=csv -", {}, 1,
       "no row keeps any", ""},
      // The look at the book's size before the lock waited for a writer on a FIFO.
      {"a book that is a FIFO is refused at once, --dry-run or not",
       "mv PHONEBK book && mkfifo PHONEBK && "
       "for edit in '--dry-run --delete=2' '--delete=2' '--dry-run --delete-duplicates'; do "
       "timeout 60 \"$PBEDIT\" $edit; s=$s$?; done; rm PHONEBK && mv book PHONEBK && "
       "[ \"$s\" = 222 ]",
       {}, 0, "pbedit: PHONEBK is not a regular file (a FIFO, a device or a folder)", ""},
      {"a book that is a folder is refused with what it is",
       "mv PHONEBK book && mkdir PHONEBK && \"$PBEDIT\" --delete=2; s=$?; rmdir PHONEBK && "
       "mv book PHONEBK && exit $s",
       {}, 2, "pbedit: PHONEBK is not a regular file", ""},
      {"--dry-run of the editor is a usage error", "\"$PBEDIT\" --dry-run", {}, 2,
       "--dry-run goes with --delete, --delete-duplicates, --from or --update", ""},
      {"--delete-duplicates takes back records that repeat earlier ones, the first kept",
       "\"$PBEDIT\" --delete-duplicates", {}, 0,
       "PHONEBK replaced: 2 records repeating earlier ones removed, 6 kept",
       records_for(listing_of(book_entries())), false,
       records_for(listing_of(book_entries())) +
           records_for(listing_of({book_entries()[3], book_entries()[0]}))},
      {"--dry-run of --delete-duplicates changes nothing", "\"$PBEDIT\" --dry-run --delete-duplicates",
       {}, 0, "dry run: 2 records repeating earlier ones would be removed, 6 kept", "", false,
       records_for(listing_of(book_entries())) +
           records_for(listing_of({book_entries()[3], book_entries()[0]}))},
      {"a book without repeats is left as it was", "\"$PBEDIT\" --delete-duplicates", {}, 0,
       "no change; PHONEBK left as it was", ""},
      {"a spreadsheet's respelling of a number is held back",
       "\"$PBDUMP\" -f csv | sed 's/,1.50,/,1.5,/' > t.csv && \"$PBEDIT\" --update=csv t.csv",
       {}, 1, "'1.50' of record 6 became '1.5', as a spreadsheet writes a number: write '1.50' back",
       "", false, records_for(listing_of(numbers_entries()))},
      {"... and applied when the person says so",
       "\"$PBDUMP\" -f csv | sed 's/,1.50,/,1.5,/' > t.csv && "
       "\"$PBEDIT\" --accept-number-changes --update=csv t.csv",
       {}, 0, "1 changed",
       records_for(listing_of([] {
         // Starts from numbers_entries and not through book_after, whose six entries lack the two
         // number texts. Record 5's long digit string must come through unchanged beside the
         // accepted 1.5.
         std::vector<Entry> entries = numbers_entries();
         entries[5].short_text = "1.5";
         return entries;
       }())),
       false, records_for(listing_of(numbers_entries()))},
      {"digits a spreadsheet lost are never applied",
       "\"$PBDUMP\" -f csv | sed 's/,1234567890123456789,/,1.23456789012346E+18,/' > t.csv && "
       "\"$PBEDIT\" --accept-number-changes --update=csv t.csv",
       {}, 1, "'1.23456789012346E+18' was '1234567890123456789' in record 5", "", false,
       records_for(listing_of(numbers_entries()))},
      // Named with the rows refused, so that one edit writes every text back.
      {"a respelling beside digits lost is named too",
       "\"$PBDUMP\" -f csv | sed 's/,1.50,/,1.5,/; "
       "s/,1234567890123456789,/,1.23456789012346E+18,/' > t.csv && \"$PBEDIT\" --from=csv t.csv",
       {}, 1, "'1.50' of record 6 became '1.5', as a spreadsheet writes a number", "", false,
       records_for(listing_of(numbers_entries()))},
      {"... in the editor too",
       "printf 'l\\n' > l && " +
           editing("s/,1.50,/,1.5,/; s/,1234567890123456789,/,1.23456789012346E+18,/") +
           "\"$PBEDIT\" < l",
       {}, 1, "'1.50' of record 6 became '1.5', as a spreadsheet writes a number", "", false,
       records_for(listing_of(numbers_entries()))},
      {"a record no listing line gives blocks no other edit",
       "\"$PBDUMP\" -f csv > t.csv && sed -i 's/Street 2,/Street 9,/' t.csv && "
       "\"$PBEDIT\" --from=csv t.csv",
       {}, 0, "1 changed, 0 added, 0 removed",
       [] {
         // The expected book is spliced from two, because passing it through a listing would lose
         // the trailing blank in record 5.
         std::string book = book_with_trailing_blank();
         std::string changed = book_after([](auto& e) { e[2].mid_text = "Street 9"; });
         // Records have a fixed size, so record 3 covers the same bytes in both books: kRecordSize
         // bytes from 2 * kRecordSize. Only those are taken from the changed book; everything else
         // keeps the bytes the run started with.
         return book.replace(2 * kRecordSize, kRecordSize, changed, 2 * kRecordSize, kRecordSize);
       }(),
       false, book_with_trailing_blank()},
      {"a record no listing line gives blocks no edit in the editor either",
       editing("s/Street 2,/Street 9,/") + "\"$PBEDIT\"", {}, 0, "1 changed",
       [] {
         // The same splice as for the CSV case, since the edit differs only in the way it reaches
         // pbedit.
         std::string book = book_with_trailing_blank();
         std::string changed = book_after([](auto& e) { e[2].mid_text = "Street 9"; });
         return book.replace(2 * kRecordSize, kRecordSize, changed, 2 * kRecordSize, kRecordSize);
       }(),
       false, book_with_trailing_blank()},
  };
  const std::string pristine = records_for(listing_of(book_entries()));
  for (const Case& c : cases) {
    // A new folder for each row, so that no table, ed.sh or backup of one run is there for the
    // next; the check below that no backup exists depends on it.
    TempDir folder;
    // Kept for the comparison after the run as well: it is the expected book wherever the row
    // leaves book empty.
    const std::string before = c.initial.empty() ? pristine : c.initial;
    if (!c.no_book) write_file(folder / "PHONEBK", before);
    ChildResult result = run_case(c, folder.path());
    EXPECT_EQ(result.exit_status, c.status) << c.why << "\n" << result.err;
    // Through script(1) the words come on its standard output, the terminal's.
    const std::string said = result.err + result.out;
    // Both outputs are joined, so a row cannot tell which of the two its words came on.
    EXPECT_NE(said.find(c.said), std::string::npos) << c.why << "\n" << said;
    // These rows end here, before read_file is asked for a book that must not be there.
    if (c.no_book) {
      EXPECT_FALSE(fs::exists(folder / "PHONEBK")) << c.why;
      continue;
    }
    const std::string book = read_file(folder / "PHONEBK");
    // Compared inside EXPECT_TRUE so that a mismatch does not print two binary books. The count in
    // the message is a whole division: six records and a partial one of 700 bytes still show as 6.
    EXPECT_TRUE(book == (c.book.empty() ? before : c.book))
        << c.why << ": the book holds " << book.size() / kRecordSize << " records";
    // A run that changes nothing, whether refused, dry or without effect, must not make a backup,
    // as that would become what --undo brings back. For a changed book the backup is not examined
    // here.
    if (c.book.empty()) {
      EXPECT_FALSE(fs::exists(folder / "PHONEBK.pbedit-old")) << c.why;
    }
    // Expected of changed and unchanged books alike: however the run ended, this name must not be
    // left beside the book.
    EXPECT_FALSE(fs::exists(folder / "PHONEBK.pbedit-new")) << c.why;
  }
}

}  // namespace
}  // namespace pbload::testing
