// A new book's rows read against the old book as they stream past: which are refused, what
// they change, and, when asked, each record written into the new book.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "forms/record_source.h"
#include "pbedit/book_changes.h"
#include "pbedit/book_replace.h"
#include "pbedit/edit_outcome.h"

namespace pbload::edit {

inline constexpr std::size_t kRefusalsKept = 100;

struct RefusedRow {
  std::uint64_t line = 0;
  std::string field;  // empty when the row as a whole is wrong
  std::string reason;
};

// The old book's records as rows name them, a block read at a time: rows in the book's
// order cost one read a block.
class OldRecords {
 public:
  using Read = std::function<EditOutcome(std::uint64_t first, std::span<PhoneBookRecord> into,
                                         std::size_t& count)>;
  OldRecords(std::uint64_t count, Read read) : count_(count), read_(std::move(read)) {}

  std::uint64_t count() const { return count_; }
  // Record index (from 0, below count()) into record.
  EditOutcome at(std::uint64_t index, const PhoneBookRecord*& record);

 private:
  static constexpr std::size_t kRecordsPerRead = 64;

  std::uint64_t count_;
  Read read_;
  std::array<PhoneBookRecord, kRecordsPerRead> block_{};
  std::uint64_t first_ = UINT64_MAX;  // the index of block_'s first record
  std::size_t in_block_ = 0;
};

struct RowsRead {
  std::vector<RefusedRow> refused;  // the first kRefusalsKept
  std::uint64_t refused_count = 0;
  std::uint64_t rows = 0;  // records and refused rows
  BookChanges changes;
};

// Every item of source compared with old; while no row is refused, each record also goes
// to writer when there is one. read_input when the source cannot be read.
EditOutcome read_rows(forms::RecordSource& source, OldRecords& old, NewBookWriter* writer,
                      RowsRead& read);

}  // namespace pbload::edit
