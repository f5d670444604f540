// The run's buffers, made without throwing: a failure is one of the run's messages.
#include "loader/load_buffers.h"

#include <atomic>
#include <new>

namespace pbload {
namespace {

// One block for a run's buffers, allocated by the first run and kept for the process's life:
// the system takes it back at the exit, with the rest. Unmapped at each run's end, it cost a
// short load more than the pages it used, and more again beside the lock's renewal thread,
// whose processor an unmap must interrupt. A second run at once, as tests make, has its own.
static_assert(alignof(LoadBuffers) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
// Atomic, for a second run at once compares its buffers with it while the first makes it.
std::atomic<void*> kept_block{nullptr};
std::atomic<bool> kept_block_taken{false};

}  // namespace

LoadBuffersHandle allocate_load_buffers() {
  if (kept_block_taken.exchange(true)) return LoadBuffersHandle(new (std::nothrow) LoadBuffers);
  void* block = kept_block.load();
  if (block == nullptr) {
    block = ::operator new(sizeof(LoadBuffers), std::nothrow);
    kept_block.store(block);
  }
  if (block == nullptr) {
    kept_block_taken.store(false);
    return nullptr;
  }
  return LoadBuffersHandle(new (block) LoadBuffers);
}

void LoadBuffersRelease::operator()(LoadBuffers* buffers) const {
  if (buffers != kept_block.load()) {
    delete buffers;
    return;
  }
  buffers->~LoadBuffers();
  kept_block_taken.store(false);
}

}  // namespace pbload
