/*
 * Keeps the named indexes as sorted half-open runs. Naming one lengthens, joins or inserts a run.
 * When the runs outnumber kRunsHeld, bits_ is filled from them, and naming and asking then use
 * bits_ alone.
 */
#include "pbedit/named_records.h"

#include <algorithm>
#include <cassert>

namespace pbload::edit {

// Since end is exclusive, with runs [0,2) and [5,7) index 2 gives the second run, so callers must
// still check first.
std::vector<NamedRecords::Run>::const_iterator NamedRecords::run_after(std::uint64_t index) const {
  return std::upper_bound(runs_.begin(), runs_.end(), index,
                          [](std::uint64_t i, const Run& run) { return i < run.end; });
}

bool NamedRecords::named(std::uint64_t index) const {
  if (!bits_.empty()) return bits_[static_cast<std::size_t>(index)];
  // Rows in the book's order ask past the last run: no search.
  if (runs_.empty() || index >= runs_.back().end) return false;
  auto run = run_after(index);
  return run != runs_.end() && run->first <= index;
}

void NamedRecords::name(std::uint64_t index) {
  assert(index < count_ && !named(index));
  ++named_count_;
  if (!bits_.empty()) {
    bits_[static_cast<std::size_t>(index)] = true;
    return;
  }
  name_in_runs(index);
  if (runs_.size() > kRunsHeld) to_bits();
}

void NamedRecords::name_in_runs(std::uint64_t index) {
  // Rows in the book's order end here, without a search.
  if (!runs_.empty() && runs_.back().end == index) {
    ++runs_.back().end;
    return;
  }
  auto at = runs_.begin() + (run_after(index) - runs_.cbegin());
  const bool joins_before = at != runs_.begin() && std::prev(at)->end == index;
  const bool joins_after = at != runs_.end() && at->first == index + 1;
  // With [0,2) and [3,4), naming 2 leaves one run, [0,4), so runs never touch.
  if (joins_before && joins_after) {
    std::prev(at)->end = at->end;
    runs_.erase(at);
  } else if (joins_before) {
    ++std::prev(at)->end;
  } else if (joins_after) {
    --at->first;
  } else {
    runs_.insert(at, Run{index, index + 1});
  }
}

// Called with a run held, so count_ is above 0 and bits_ ends up non-empty, the sign that it is in
// use.
void NamedRecords::to_bits() {
  // A bit a record: within memory, so within size_t, on a 32-bit host too.
  bits_.assign(static_cast<std::size_t>(count_), false);
  for (const Run& run : runs_)
    std::fill(bits_.begin() + static_cast<std::ptrdiff_t>(run.first),
              bits_.begin() + static_cast<std::ptrdiff_t>(run.end), true);
  runs_ = {};
}

}  // namespace pbload::edit
