/*
 * Joins consecutive records into runs as they are appended and replays them in order through two
 * callbacks; an append past either bound empties the plan for good.
 */
#include "pbedit/book_plan.h"

namespace pbload::edit {

void BookPlan::extend(bool made, std::uint64_t index) {
  // end is exclusive: old records 0, 1, 2 make one run [0, 3), and 4 next starts another.
  if (!runs_.empty() && runs_.back().made == made && runs_.back().end == index) {
    ++runs_.back().end;
    return;
  }
  if (runs_.size() == kRunsHeld) {
    holds_ = false;
    runs_ = {};
    made_ = {};
    return;
  }
  runs_.push_back({made, index, index + 1});
}

void BookPlan::add_old(std::uint64_t index) {
  if (holds_) extend(false, index);
}

void BookPlan::add_made(const PhoneBookRecord& record) {
  if (!holds_) return;
  if (made_.size() == kMadeHeld) {
    holds_ = false;
    runs_ = {};
    made_ = {};
    return;
  }
  made_.push_back(record);
  extend(true, made_.size() - 1);
}

// Once the plan is given up it has no runs, so this returns success with nothing written: check
// holds() first.
EditOutcome BookPlan::write(const CopyOld& copy_old, const AddMade& add_made) const {
  for (const Run& run : runs_) {
    if (!run.made) {
      if (EditOutcome copied = copy_old(run.first, run.end); !copied.ok()) return copied;
      continue;
    }
    for (std::uint64_t i = run.first; i < run.end; ++i) {
      if (EditOutcome added = add_made(made_[static_cast<std::size_t>(i)]); !added.ok())
        return added;
    }
  }
  return {};
}

}  // namespace pbload::edit
