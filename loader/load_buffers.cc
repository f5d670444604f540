// The run's buffers, allocated without throwing: a failure is one of the run's messages.
#include "loader/load_buffers.h"

#include <new>

namespace pbload {

std::unique_ptr<LoadBuffers> allocate_load_buffers() {
  return std::unique_ptr<LoadBuffers>(new (std::nothrow) LoadBuffers);
}

}  // namespace pbload
