// RecordBatch: records built in place and appended to PHONEBK many at a time.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "record/phone_book_record.h"

namespace pbload {

// About 1 MiB: few system calls, and whole records in every write.
inline constexpr std::size_t kRecordsPerBatch = 880;

class RecordBatch {
 public:
  PhoneBookRecord& next_slot() { return records_[count_++]; }
  bool full() const { return count_ == records_.size(); }
  std::span<const std::byte> bytes() const {
    return std::as_bytes(std::span(records_.data(), count_));
  }
  void clear() { count_ = 0; }

 private:
  std::array<PhoneBookRecord, kRecordsPerBatch> records_;  // zero when made
  std::size_t count_ = 0;
};

}  // namespace pbload
