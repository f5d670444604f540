// An editor session that meets another edit: the person's changes (rows changed, added,
// removed against the snapshot) applied to the book as it is at the replace, a three-way
// merge by record. What the other edit and the loads did meanwhile is found by the
// records' content (the record matcher over fingerprints), never by size or file alone.
#pragma once

#include <cstdint>
#include <vector>

#include "forms/record_source.h"
#include "pbedit/edit_outcome.h"
#include "pbedit/edit_replace.h"
#include "pbedit/rows_read.h"

namespace pbload::edit {

// What became of each snapshot record in the book now.
class Meanwhile {
 public:
  enum class Fate : std::uint8_t { same, changed, removed };

  // snapshot and now: the snapshot's records and the book's, both readable.
  static EditOutcome find(OldRecords& snapshot, OldRecords& now, Meanwhile& meanwhile);

  Fate fate(std::uint64_t snapshot_index) const {
    return fates_[static_cast<std::size_t>(snapshot_index)];
  }
  // The book's index of a snapshot record kept or changed in place.
  std::uint64_t now_at(std::uint64_t snapshot_index) const {
    return now_at_[static_cast<std::size_t>(snapshot_index)];
  }
  // Whether the book's record came from no snapshot record (a load, the other edit's row).
  bool added(std::uint64_t now_index) const {
    return !from_snapshot_[static_cast<std::size_t>(now_index)];
  }

 private:
  std::vector<Fate> fates_;
  std::vector<std::uint64_t> now_at_;
  std::vector<bool> from_snapshot_;
};

// Writes the merge into writer: the rows of table (resolved against snapshot as reading
// says) in their order, each snapshot record as the person left it or as the other edit
// made it, then the records the book gained meanwhile. A record both changed (or one
// changed and the other removed) ends it with edits_met, naming the record.
EditOutcome write_merged_book(forms::RecordSource& table, OldRecords& snapshot, OldRecords& now,
                              const Meanwhile& meanwhile, const RowReading& reading,
                              NewBookWriter& writer);

}  // namespace pbload::edit
