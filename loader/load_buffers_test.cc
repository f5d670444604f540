// The batch's slots are zero when first used, whatever the memory held, as the batch grows.
#include "loader/load_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <vector>

namespace pbload {
namespace {

bool all_zero(const PhoneBookRecord& record) {
  return std::all_of(record.bytes.begin(), record.bytes.end(),
                     [](std::byte b) { return b == std::byte{0}; });
}

// Built over memory full of junk, as a reused heap block would be; every slot is dirtied
// once used, as a record built into it would leave it.
TEST(LoadBuffers, EverySlotIsZeroWhenFirstUsedAndTheBatchGrowsToItsMost) {
  std::vector<std::byte> memory(sizeof(LoadBuffers));
  // Volatile, so the compiler cannot drop the junk as dead stores to memory that an object
  // is about to be made in.
  volatile std::byte* junk = memory.data();
  for (std::size_t i = 0; i < memory.size(); ++i) junk[i] = std::byte{0xA5};
  LoadBuffers* buffers = new (memory.data()) LoadBuffers;
  std::size_t used = 0;  // slots made so far: only these may hold a record's bytes
  for (std::size_t append = 0; append < 12; ++append) {
    RecordBatch& batch = buffers->batch;
    ASSERT_EQ(batch.capacity(), batch_capacity(append));
    ASSERT_LE(batch.capacity(), kRecordsPerBatch);
    for (std::size_t slot = 0; !batch.full(); ++slot) {
      PhoneBookRecord& record = batch.next_slot();
      if (slot >= used) {
        ASSERT_TRUE(all_zero(record)) << "append " << append << ", slot " << slot;
      }
      record.bytes.fill(std::byte{0x5A});
    }
    EXPECT_EQ(batch.bytes().size(), batch.capacity() * kRecordSize);
    used = batch.capacity();
    buffers->next_batch();
  }
  EXPECT_EQ(buffers->batch.capacity(), kRecordsPerBatch);
  buffers->~LoadBuffers();
}

// The block the process keeps serves one run at a time, made again clean for the next; a
// run beside it has a block of its own, freed at its end.
TEST(LoadBuffers, TheKeptBlockServesOneRunAtATimeAndComesBackClean) {
  LoadBuffersHandle first = allocate_load_buffers();
  ASSERT_TRUE(first);
  LoadBuffers* kept = first.get();
  first->batch.next_slot().bytes.fill(std::byte{0x5A});
  first->next_batch();
  LoadBuffersHandle beside = allocate_load_buffers();
  ASSERT_TRUE(beside);
  EXPECT_NE(beside.get(), kept);
  first.reset();
  LoadBuffersHandle again = allocate_load_buffers();
  ASSERT_EQ(again.get(), kept);
  EXPECT_EQ(again->appends, 0u);
  EXPECT_EQ(again->batch.capacity(), batch_capacity(0));
  EXPECT_TRUE(all_zero(again->batch.next_slot()));
  beside.reset();
  again.reset();
  EXPECT_EQ(allocate_load_buffers().get(), kept);
}

}  // namespace
}  // namespace pbload
