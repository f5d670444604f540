// Phone-book records read and written a block at a time: the one block size, and the one
// loop that reads records through a block.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "record/phone_book_record.h"

namespace pbload::forms {

// 64 records (76 KB) a read or a write: larger blocks were no faster.
inline constexpr std::size_t kRecordsPerBlock = 64;
using RecordBlock = std::array<PhoneBookRecord, kRecordsPerBlock>;

// Gives use(records, first) the records numbered first (from 0) up to end, a block at a
// time, each block read by read(first, into, count), which fills the front of into with
// the records from first and says how many. Returns the first outcome of read or use that
// is not ok(), or cut() when a read gives none before end: the file was cut meanwhile.
// Outcome{} is ok.
template <class Outcome, class Read, class Use, class Cut>
Outcome read_in_blocks(std::uint64_t first, std::uint64_t end, Read&& read, Use&& use, Cut&& cut) {
  RecordBlock block;
  while (first < end) {
    std::size_t count = 0;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - first));
    if (Outcome outcome = read(first, std::span(block).first(wanted), count); !outcome.ok())
      return outcome;
    if (count == 0) return cut();
    if (Outcome used = use(std::span<const PhoneBookRecord>(block).first(count), first);
        !used.ok())
      return used;
    first += count;
  }
  return Outcome{};
}

}  // namespace pbload::forms
