// Which old records the rows read so far keep: runs of record indexes while they are few,
// so that a table in the book's order, or a few rows of an update, take the same memory
// whatever the book's size; a bit a record once the rows came in too many stretches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pbload::edit {

class NamedRecords {
 public:
  explicit NamedRecords(std::uint64_t count) : count_(count) {}

  std::uint64_t count() const { return count_; }
  bool named(std::uint64_t index) const;
  // index < count(), not named yet.
  void name(std::uint64_t index);
  std::uint64_t named_count() const { return named_count_; }

 private:
  // About 1 MiB of runs before the bits: past that the rows are in no order worth keeping.
  static constexpr std::size_t kRunsHeld = 65536;

  struct Run {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
  };
  // The first run that ends after index, or runs_.end().
  std::vector<Run>::const_iterator run_after(std::uint64_t index) const;
  void name_in_runs(std::uint64_t index);
  void to_bits();

  std::uint64_t count_;
  std::uint64_t named_count_ = 0;
  std::vector<Run> runs_;  // sorted, apart and not touching
  std::vector<bool> bits_;  // used instead of runs_ once not empty
};

}  // namespace pbload::edit
