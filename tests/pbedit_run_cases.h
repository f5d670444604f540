// The runs of the real pbedit that both builds make, one table: the native suite
// (pbedit_run_test.cc) and the Windows one (cross/win32_pbedit_test.cc) each run every row
// with a runner of their own, in a folder whose PHONEBK the real pbload made of five
// numbered entries. Standard error's lines end in "\n" here; on Windows they end in "\r\n",
// which its runner expects.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/listing.h"

namespace pbload::testing {

struct PbeditRunCase {
  std::string name = {};
  bool no_book = false;                                // the folder holds no PHONEBK
  std::vector<std::vector<std::string>> earlier = {};  // pbedit runs first, each to status 0
  std::string rows = {};               // a listing written to rows.txt, for pbdump to read
  std::vector<std::string> dump = {};  // pbdump's arguments: its output is t.txt, unless empty
  std::function<std::string(const std::string&)> change = {};  // applied to pbdump's output
  std::string table = {};                                      // else t.txt's text, unless empty
  std::vector<std::string> arguments = {};
  int status = 0;
  std::string err = {};  // standard error, exactly
  // The listing the book then holds; none: the book as it was. A run that changes it keeps
  // the book before it as PHONEBK.pbedit-old; any other leaves the backup as it was.
  std::optional<std::string> book = {};
};

inline void PrintTo(const PbeditRunCase& row, std::ostream* out) {
  *out << row.name;
}

// The lines of numbered_listing, by index, as one listing.
inline std::string lines_of(std::initializer_list<int> indexes) {
  std::string listing;
  for (int index : indexes) listing += listing_line(numbered_entry(index)) + "\n";
  return listing;
}

// pbdump's CSV row of a record as a new row: no record number, no offset, no fingerprint.
inline std::string as_new_row(std::string row) {
  row = row.substr(0, row.rfind(',')) + "\r\n";
  return ",," + row.substr(row.find(',', row.find(',') + 1) + 1);
}

inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

inline std::vector<PbeditRunCase> pbedit_run_cases() {
  const std::string header =
      "record,offset,wide_text,mid_text,composite_text,short_text,kind_code\r\n";
  const std::vector<std::string> new_row_of_rows = {"--from=listing", "--format=csv", "--no-header",
                                                    "rows.txt"};
  auto with_kind_9 = [](std::string row) { return row.replace(row.rfind(','), 3, ",9\r\n"); };
  Entry street_9 = numbered_entry(2);
  street_9.mid_text = "Street 9";
  const std::string street_fixed =
      lines_of({0, 1}) + listing_line(street_9) + "\n" + lines_of({3, 4});
  std::vector<PbeditRunCase> cases;

  // --delete takes ranges away; a range past the end or no range at all is refused.
  cases.push_back({.name = "DeleteRanges",
                   .arguments = {"--delete=2,4-5"},
                   .err = "pbedit: PHONEBK replaced: 3 records removed, 2 kept; the old book is "
                          "kept as PHONEBK.pbedit-old\n",
                   .book = lines_of({0, 2})});
  cases.push_back({.name = "DeletePastTheEnd",
                   .arguments = {"--delete=4-9"},
                   .status = 1,
                   .err = "pbedit: PHONEBK holds 5 records: record 9 is past its end; PHONEBK "
                          "left unchanged\n"});
  cases.push_back({.name = "DeleteRecordZero",
                   .arguments = {"--delete=0"},
                   .status = 2,
                   .err = "pbedit: invalid record range '0' (numbers from 1 as pbdump shows "
                          "them, e.g. 13-25 or 3,7,13-25)\nTry 'pbedit --help' for more "
                          "information.\n"});
  cases.push_back({.name = "DeleteBackwards",
                   .arguments = {"--delete=3-2"},
                   .status = 2,
                   .err = "pbedit: invalid record range '3-2' (numbers from 1 as pbdump shows "
                          "them, e.g. 13-25 or 3,7,13-25)\nTry 'pbedit --help' for more "
                          "information.\n"});

  // --undo swaps the book and its backup, so it takes itself back too.
  cases.push_back({.name = "UndoWithoutABackup",
                   .arguments = {"--undo"},
                   .status = 1,
                   .err = "pbedit: PHONEBK.pbedit-old: No such file or directory; PHONEBK left "
                          "unchanged\n"});
  cases.push_back({.name = "UndoAfterADelete",
                   .earlier = {{"--delete=1-4"}},
                   .arguments = {"--undo"},
                   .err = "pbedit: PHONEBK is the book before the last edit again (5 records); "
                          "the one it replaced is kept as PHONEBK.pbedit-old\n",
                   .book = numbered_listing(5)});
  cases.push_back({.name = "UndoOfAnUndo",
                   .earlier = {{"--delete=1-4"}, {"--undo"}},
                   .arguments = {"--undo"},
                   .err = "pbedit: PHONEBK is the book before the last edit again (1 record); "
                          "the one it replaced is kept as PHONEBK.pbedit-old\n",
                   .book = lines_of({4})});

  // A changed row of pbdump's own table changes that record only.
  for (const std::string mode : {"--from=csv", "--update=csv"}) {
    cases.push_back(
        {.name = std::string(mode == "--from=csv" ? "FromCsv" : "UpdateCsv") + "OfAChangedRow",
         .dump = {"--format=csv"},
         .change = [](const std::string& csv) { return replaced(csv, "Street 2,", "Street 9,"); },
         .arguments = {mode, "t.txt"},
         .err = "pbedit: PHONEBK replaced: 1 changed, 0 added, 0 removed; the old book "
                "is kept as PHONEBK.pbedit-old\n",
         .book = street_fixed});
  }
  // pbdump's own table back in as it is: no change.
  cases.push_back({.name = "FromCsvOfTheBookItself",
                   .dump = {"--format=csv"},
                   .arguments = {"--from=csv", "t.txt"},
                   .err = "pbedit: no change; PHONEBK left as it was\n"});
  // A listing that keeps a record is the whole new book; one that keeps none would remove
  // them all, which --delete says plainly.
  cases.push_back({.name = "FromAListing",
                   .table = lines_of({4, 3}),
                   .arguments = {"--from=listing", "t.txt"},
                   .err = "pbedit: PHONEBK replaced: 0 changed, 2 added, 5 removed; the old book "
                          "is kept as PHONEBK.pbedit-old\n",
                   .book = lines_of({4, 3})});
  cases.push_back({.name = "FromAListingKeepingOne",
                   .table = lines_of({0, 7, 8}),
                   .arguments = {"--from=listing", "t.txt"},
                   .err = "pbedit: PHONEBK replaced: 0 changed, 2 added, 4 removed; the old book "
                          "is kept as PHONEBK.pbedit-old\n",
                   .book = lines_of({0, 7, 8})});
  cases.push_back({.name = "FromAListingKeepingNone",
                   .table = lines_of({7, 8}),
                   .arguments = {"--from=listing", "t.txt"},
                   .status = 1,
                   .err = "pbedit: t.txt: no row keeps any of PHONEBK's 5 records, so every one "
                          "would be removed; pbedit --delete=1-5 removes them all, and pbedit "
                          "--update changes and adds records without removing any; PHONEBK left "
                          "unchanged\n"});

  // Refused tables: the book byte-identical, the line and field named.
  // A listing's table names records 1 and 2 by fingerprints the book's records lack.
  cases.push_back({.name = "CsvOfOtherRecords",
                   .rows = lines_of({7, 8}),
                   .dump = {"--from=listing", "--format=csv", "rows.txt"},
                   .arguments = {"--from=csv", "t.txt"},
                   .status = 1,
                   .err = "pbedit: t.txt: line 2: record 1 is no longer as this row's "
                          "fingerprint says: it was changed or removed since the table was "
                          "written; write the table again with pbdump and make this row's change "
                          "there\npbedit: t.txt: line 3: record 2 is no longer as this row's "
                          "fingerprint says: it was changed or removed since the table was "
                          "written; write the table again with pbdump and make this row's change "
                          "there\npbedit: t.txt: 2 rows refused; PHONEBK left unchanged\n"});
  cases.push_back(
      {.name = "ANewRowOfNoKind",
       .rows = lines_of({7}),
       .dump = new_row_of_rows,
       .change = [=](const std::string& row) { return header + with_kind_9(as_new_row(row)); },
       .arguments = {"--from=csv", "t.txt"},
       .status = 1,
       .err = "pbedit: t.txt: line 2, kind_code: is '9', which is no kind code: "
              "write 0 (no letter), 1 (A), 2 (1) or 3 (T)\npbedit: t.txt: 1 row "
              "refused; PHONEBK left unchanged\n"});
  cases.push_back({.name = "ASecondRowOfNoKind",
                   .rows = lines_of({0}),
                   .dump = new_row_of_rows,
                   .change =
                       [=](const std::string& row) {
                         return header + as_new_row(row) + with_kind_9(as_new_row(row));
                       },
                   .arguments = {"--from=csv", "t.txt"},
                   .status = 1,
                   .err = "pbedit: t.txt: line 3, kind_code: is '9', which is no kind code: "
                          "write 0 (no letter), 1 (A), 2 (1) or 3 (T)\npbedit: t.txt: 1 row "
                          "refused; PHONEBK left unchanged\n"});
  cases.push_back(
      {.name = "ARecordNumberOfNoNumber",
       .rows = lines_of({0}),
       .dump = new_row_of_rows,
       .change =
           [=](const std::string& row) { return header + as_new_row(row) + "x" + as_new_row(row); },
       .arguments = {"--from=csv", "t.txt"},
       .status = 1,
       .err = "pbedit: t.txt: line 3, record: is no record number: leave it empty "
              "for a new row\npbedit: t.txt: 1 row refused; PHONEBK left unchanged\n"});
  cases.push_back({.name = "ANameTooLong",
                   .rows = lines_of({0}),
                   .dump = new_row_of_rows,
                   .change =
                       [=](const std::string& row) {
                         const std::string good = as_new_row(row);
                         return header + ",," + std::string(47, 'w') +
                                good.substr(good.find(',', 2));
                       },
                   .arguments = {"--from=csv", "t.txt"},
                   .status = 1,
                   .err = "pbedit: t.txt: line 2, wide_text: "
                          "'wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww' is 47 bytes long in "
                          "the book, wider than its 46 columns: shorten it by 1\npbedit: t.txt: "
                          "1 row refused; PHONEBK left unchanged\n"});
  cases.push_back({.name = "AnOpenQuote",
                   .table = header + "\"open,quote\r\n",
                   .arguments = {"--from=csv", "t.txt"},
                   .status = 1,
                   .err = "pbedit: t.txt: line 2: a quoted value does not end\npbedit: t.txt: 1 "
                          "row refused; PHONEBK left unchanged\n"});
  cases.push_back({.name = "JsonNotClosed",
                   .table = "{\"wide_text\":1\n",
                   .arguments = {"--from=json", "t.txt"},
                   .status = 1,
                   .err = "pbedit: t.txt: line 1: holds an object that does not end\npbedit: "
                          "t.txt: 1 row refused; PHONEBK left unchanged\n"});
  // CR CR LF line ends: the stray CR shown, not hidden inside the quotes.
  cases.push_back({.name = "AStrayCarriageReturn",
                   .rows = lines_of({0}),
                   .dump = new_row_of_rows,
                   .change =
                       [=](const std::string& row) {
                         return header.substr(0, header.size() - 2) + "\r\r\n" + as_new_row(row);
                       },
                   .arguments = {"--from=csv", "t.txt"},
                   .status = 1,
                   .err = "pbedit: t.txt: line 1: the header names 'kind_code\\x0D', which is no "
                          "column of a record (record, offset, wide_text, mid_text, "
                          "composite_text, short_text, kind_code, fingerprint): remove or rename "
                          "that column, then read it again\npbedit: t.txt: 1 row refused; "
                          "PHONEBK left unchanged\n"});
  cases.push_back({.name = "JsonFieldTwice",
                   .table = "{\"wide_text\":\"a\",\"wide_text\":\"b\"}\n",
                   .arguments = {"--from=json", "t.txt"},
                   .status = 1,
                   .err = "pbedit: t.txt: line 1: names the field wide_text twice\npbedit: "
                          "t.txt: 1 row refused; PHONEBK left unchanged\n"});
  cases.push_back({.name = "AMissingTable",
                   .arguments = {"--from=csv", "missing.csv"},
                   .status = 2,
                   .err = "pbedit: missing.csv: No such file or directory; PHONEBK left "
                          "unchanged\n"});
  cases.push_back({.name = "FromABook",
                   .table = "x",
                   .arguments = {"--from=book", "t.txt"},
                   .status = 2,
                   .err = "pbedit: invalid input form 'book' (csv, tsv, json or listing)\nTry "
                          "'pbedit --help' for more information.\n"});
  // A table given as a listing would load one junk record a row.
  cases.push_back({.name = "ATableAsAListing",
                   .rows = lines_of({0}),
                   .dump = new_row_of_rows,
                   .change = [=](const std::string& row) { return header + as_new_row(row); },
                   .arguments = {"--from=listing", "t.txt"},
                   .status = 1,
                   .err = "pbedit: t.txt: line 1: is pbdump's CSV, not a listing: read it with "
                          "pbedit --from=csv t.txt\npbedit: t.txt: 1 row refused; PHONEBK left "
                          "unchanged\n"});

  // Where there is no book, pbedit makes none.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--delete=1"}, {"--undo"}, {"--from=listing", "t.txt"}}) {
    cases.push_back({.name = "NoBook" + std::string(arguments[0] == "--delete=1" ? "Delete"
                                                    : arguments[0] == "--undo"   ? "Undo"
                                                                                 : "From"),
                     .no_book = true,
                     .table = lines_of({0}),
                     .arguments = arguments,
                     .status = 2,
                     .err = "pbedit: there is no PHONEBK in this folder, and pbedit makes none: "
                            "run it where the book is, or make a book with pbload LISTING\n"});
  }
  return cases;
}

}  // namespace pbload::testing
