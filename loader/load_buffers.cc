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
void* kept_block = nullptr;
std::atomic<bool> kept_block_taken{false};

}  // namespace

LoadBuffersHandle allocate_load_buffers() {
  if (kept_block_taken.exchange(true)) return LoadBuffersHandle(new (std::nothrow) LoadBuffers);
  if (kept_block == nullptr) {
    kept_block = ::operator new(sizeof(LoadBuffers), std::nothrow);
  }
  if (kept_block == nullptr) {
    kept_block_taken.store(false);
    return nullptr;
  }
  return LoadBuffersHandle(new (kept_block) LoadBuffers);
}

void LoadBuffersRelease::operator()(LoadBuffers* buffers) const {
  if (buffers != kept_block) {
    delete buffers;
    return;
  }
  buffers->~LoadBuffers();
  kept_block_taken.store(false);
}

}  // namespace pbload
