// The runs of the real pbdump that both builds make, one table: the native suite
// (pbdump_run_test.cc) and the Windows one (cross/win32_pbdump_test.cc) each run every row
// with a runner of their own. Standard error's lines end in "\n" here; on Windows they end
// in "\r\n", which its runner expects.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "record/phone_book_record.h"
#include "tests/child_process.h"
#include "tests/listing.h"
#include "tests/pbdump_cases.h"

namespace pbload::testing {

struct PbdumpRunCase {
  std::string name = {};
  std::string listing = {};   // loaded into PHONEBK by the real pbload first, unless empty
  std::size_t damage_at = 0;  // then PHONEBK's bytes from here on overwritten by damage
  std::string damage = {};
  std::string folder = {};  // a folder made beside PHONEBK, unless empty
  std::vector<std::string> arguments = {};
  int status = 0;
  std::string out = {};
  std::string err = {};
};

inline void PrintTo(const PbdumpRunCase& row, std::ostream* out) {
  *out << row.name;
}

inline std::vector<PbdumpRunCase> pbdump_run_cases() {
  namespace fs = std::filesystem;
  const fs::path source(PBLOAD_SOURCE_DIR);
  std::vector<PbdumpRunCase> cases;
  // Each format of the sample, byte for byte its golden output.
  for (const std::string format : {"text", "tsv", "csv", "json", "listing"}) {
    cases.push_back({.name = "Sample_" + format,
                     .listing = read_file(source / "sample/listing.txt"),
                     .arguments = {"--format=" + format},
                     .out = read_file(source / "tests/golden" / ("sample." + format))});
  }
  // --check names the record and byte of each damage, written into the second record: a
  // blank line's.
  for (const DamageCase& c : damaged_cases()) {
    cases.push_back({.name = std::string("Damage_") + c.name,
                     .listing = numbered_listing(1) + "\n" + numbered_listing(1, 5),
                     .damage_at = kRecordSize + c.offset,
                     .damage = c.bytes,
                     .arguments = {"--check"},
                     .status = 1,
                     .out = "PHONEBK: record 2, byte " +
                            std::to_string(kRecordSize + c.problem_offset) + ": " + c.reason +
                            "\nPHONEBK: 3 records checked, 1 problem\n"});
  }
  // Errors that stop the run before anything is printed: status 2 and one line.
  cases.push_back({.name = "AFolder",
                   .folder = "folder",
                   .arguments = {"folder"},
                   .status = 2,
                   .err = "pbdump: folder: Is a directory\n"});
  cases.push_back({.name = "NoPhoneBook",
                   .status = 2,
                   .err = "pbdump: PHONEBK: No such file or directory\n"});
  return cases;
}

}  // namespace pbload::testing
