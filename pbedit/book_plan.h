// The new book an edit makes, held as runs of the old book's records and the few records
// rows made: an editor session that changed some rows of a large table is put in place
// from what was read and checked, without reading the table a second time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "pbedit/edit_outcome.h"
#include "record/phone_book_record.h"

namespace pbload::edit {

class BookPlan {
 public:
  // The next record of the new book is the old book's record index (from 0), unchanged.
  void add_old(std::uint64_t index);
  // The next record of the new book is record, made by a row.
  void add_made(const PhoneBookRecord& record);
  // False once the edit changed too much to be held in a bounded memory: the new book is
  // then written from the rows again.
  bool holds() const { return holds_; }

  // Old records [first, end) of the old book into the new one.
  using CopyOld = std::function<EditOutcome(std::uint64_t first, std::uint64_t end)>;
  using AddMade = std::function<EditOutcome(const PhoneBookRecord&)>;
  // The new book's records in order, while holds().
  EditOutcome write(const CopyOld& copy_old, const AddMade& add_made) const;

 private:
  // About 1 MiB of made records and 100 KiB of runs, whatever the book's size.
  static constexpr std::size_t kMadeHeld = 880;
  static constexpr std::size_t kRunsHeld = 4096;

  struct Run {
    bool made = false;        // records_[first, end) when made, else old records
    std::uint64_t first = 0;
    std::uint64_t end = 0;
  };
  void extend(bool made, std::uint64_t index);

  std::vector<Run> runs_;
  std::vector<PhoneBookRecord> made_;
  bool holds_ = true;
};

}  // namespace pbload::edit
