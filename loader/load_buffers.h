// LoadBuffers: the buffers of a run, and how they grow with the work.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "listing/source_line.h"
#include "loader/record_batch.h"

namespace pbload {

inline constexpr std::size_t kReadBlockSize = 256 * 1024;
inline constexpr std::size_t kFirstBatchRecords = 16;

// How many records the batch holds for the append that follows `appends` full ones:
// doubling from kFirstBatchRecords up to kRecordsPerBatch, so a short source touches a few
// pages and a long one soon writes in large batches.
constexpr std::size_t batch_capacity(std::size_t appends) {
  std::size_t capacity = kFirstBatchRecords;
  for (; appends > 0 && capacity < kRecordsPerBatch; --appends) capacity *= 2;
  return capacity < kRecordsPerBatch ? capacity : kRecordsPerBatch;
}

// The records in the first `appends` full batches: where PHONEBK's appends end.
constexpr std::size_t records_in_batches(std::size_t appends) {
  std::size_t records = 0;
  for (std::size_t i = 0; i < appends; ++i) records += batch_capacity(i);
  return records;
}

// Made once, before the first line, in one block of which only the pages used are ever
// touched. The read block is never cleared (a read touches only what it fills), and the
// batch's slots are made as it grows.
struct LoadBuffers {
  LoadBuffers() { batch.grow_to(batch_capacity(0)); }

  // After a full batch went out: empties it, with room for the next, larger one.
  void next_batch() {
    batch.clear();
    batch.grow_to(batch_capacity(++appends));
  }

  std::array<char, kReadBlockSize> read_block;
  SourceLine line;
  RecordBatch batch;
  std::size_t appends = 0;
};

// Gives the buffers back: the block the process keeps is free again for its next run, any
// other is freed.
struct LoadBuffersRelease {
  void operator()(LoadBuffers* buffers) const;
};
using LoadBuffersHandle = std::unique_ptr<LoadBuffers, LoadBuffersRelease>;

// Null when there is not memory enough.
LoadBuffersHandle allocate_load_buffers();

}  // namespace pbload
