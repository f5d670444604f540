// RecordBatch: records built in place and appended to PHONEBK many at a time.
#pragma once

#include <array>
#include <cstddef>
#include <new>
#include <span>

#include "record/phone_book_record.h"

namespace pbload {

// The most records a batch holds, about 1 MiB: few system calls, and whole records in every
// write.
inline constexpr std::size_t kRecordsPerBatch = 880;

// Room for kRecordsPerBatch records, of which the first capacity() are in use. A slot is
// made, zeroed, only when the batch grows over it, so memory never reached is never touched.
class RecordBatch {
 public:
  RecordBatch() = default;
  RecordBatch(const RecordBatch&) = delete;
  RecordBatch& operator=(const RecordBatch&) = delete;

  PhoneBookRecord& next_slot() { return records()[count_++]; }
  bool full() const { return count_ == capacity_; }
  std::span<const std::byte> bytes() const { return std::as_bytes(std::span(records(), count_)); }
  void clear() { count_ = 0; }

  std::size_t capacity() const { return capacity_; }
  // Makes the slots up to capacity (at most kRecordsPerBatch); never shrinks.
  void grow_to(std::size_t capacity) {
    for (; capacity_ < capacity; ++capacity_) {
      new (storage_.data() + capacity_ * sizeof(PhoneBookRecord)) PhoneBookRecord;
    }
  }

 private:
  PhoneBookRecord* records() {
    return std::launder(reinterpret_cast<PhoneBookRecord*>(storage_.data()));
  }
  const PhoneBookRecord* records() const {
    return std::launder(reinterpret_cast<const PhoneBookRecord*>(storage_.data()));
  }

  using Storage = std::array<std::byte, kRecordsPerBatch * sizeof(PhoneBookRecord)>;
  alignas(PhoneBookRecord) Storage storage_;  // left untouched when made: see grow_to
  std::size_t capacity_ = 0;
  std::size_t count_ = 0;
};

}  // namespace pbload
