// A new book's rows read against the old book as they stream past: which are refused, what
// they change, and, when asked, each record written into the new book. A table's row
// names its base (its record number and fingerprint), and keeps every field of it the
// person did not change byte for byte (row_base.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "forms/record_blocks.h"
#include "forms/record_source.h"
#include "pbedit/book_changes.h"
#include "pbedit/book_plan.h"
#include "protocol/book_replace.h"
#include "pbedit/edit_outcome.h"
#include "pbedit/row_base.h"

namespace pbload::edit {

inline constexpr std::size_t kRefusalsKept = 100;

struct RefusedRow {
  enum class Kind {
    reader,                 // reason holds the reader's words
    spreadsheet_composite,  // a composite a spreadsheet made a number: was in record, now
    spreadsheet_lost,       // a text a spreadsheet respelled and lost: was in record, now
    changed_meanwhile,      // record's fingerprint is in no record of the book now
    malformed_fingerprint,  // the fingerprint column holds no fingerprint
    named_twice,            // --update: an earlier row changes record too
  };
  std::uint64_t line = 0;
  std::string field;  // empty when the row as a whole is wrong
  std::string reason;
  Kind kind = Kind::reader;
  std::uint64_t record = 0;
  std::string was = {};
  std::string now = {};
};

// The old book's records as rows name them, a block read at a time: rows in the book's
// order cost one read a block.
class OldRecords {
 public:
  using Read = std::function<EditOutcome(std::uint64_t first, std::span<PhoneBookRecord> into,
                                         std::size_t& count)>;
  OldRecords(std::uint64_t count, Read read) : count_(count), read_(std::move(read)) {}

  std::uint64_t count() const { return count_; }
  // The records from first (from 0) on into into, read as the block cache reads them:
  // from any thread, where the book's file reads at an offset.
  EditOutcome read(std::uint64_t first, std::span<PhoneBookRecord> into, std::size_t& count) const {
    return read_(first, into, count);
  }
  // Record index (from 0, below count()) into record.
  EditOutcome at(std::uint64_t index, const PhoneBookRecord*& record);
  // The index of the one record whose fingerprint is fingerprint, read once for all rows
  // that need it; nullopt when no record has it, or more than one.
  EditOutcome find(Fingerprint fingerprint, std::optional<std::uint64_t>& index);

 private:
  static constexpr std::uint64_t kMoreThanOne = UINT64_MAX;

  std::uint64_t count_;
  Read read_;
  forms::RecordBlock block_{};
  std::uint64_t first_ = UINT64_MAX;  // the index of block_'s first record
  std::size_t in_block_ = 0;
  std::optional<std::unordered_map<Fingerprint, std::uint64_t>> by_fingerprint_;
};

struct RowsRead {
  std::vector<RefusedRow> refused;  // the first kRefusalsKept
  std::uint64_t refused_count = 0;
  std::uint64_t rows = 0;       // records and refused rows
  std::uint64_t unchecked = 0;  // rows naming a record without its fingerprint
  // A row that names no record holds one of the old book's records all the same (a
  // listing of some of the book's entries in another order).
  bool holds_an_old_record = false;
  BookChanges changes;
  // --update: the records rows change, by index, and the rows added after the book.
  std::map<std::uint64_t, PhoneBookRecord> changed_records;
  std::vector<PhoneBookRecord> added_records;
  // When set before the rows are read (never for --update): the new book they make.
  std::optional<BookPlan> plan;
};

// How rows are read: against their bases when they come from a table.
struct RowReading {
  RowAgainstBase* against = nullptr;  // nullptr for a listing
  bool update = false;  // --update: rows change or add records, and remove none
};

// What one item makes: a refusal, nothing at all, or a record and the old record it keeps.
struct Resolved {
  std::optional<RefusedRow> refused;
  bool changes_nothing = false;  // --update: a row as it was of a record changed meanwhile
  std::optional<std::uint64_t> base;  // the old record the row came from, from 0
  PhoneBookRecord record{};
};

// One item of a source against old: its base found, and the record it makes of it.
EditOutcome resolve_row(const forms::SourceItem& item, const forms::RowValues* values,
                        OldRecords& old, const RowReading& reading, RowsRead& read,
                        Resolved& out);

// Every item of source compared with old; while no row is refused, each record also goes
// to writer when there is one (never for --update). read_input when the source cannot be
// read.
EditOutcome read_rows(forms::RecordSource& source, OldRecords& old, NewBookWriter* writer,
                      RowsRead& read, const RowReading& reading = {});

}  // namespace pbload::edit
