// The errors that pass: a full disk, a busy device, an interrupt, a lock held a moment.
#include "protocol/passing_failure.h"

namespace pbload {

bool may_pass(std::error_code error) {
  for (std::errc passing :
       {std::errc::io_error, std::errc::no_space_on_device, std::errc::interrupted,
        std::errc::resource_unavailable_try_again, std::errc::not_enough_memory,
        std::errc::device_or_resource_busy, std::errc::timed_out, std::errc::no_lock_available}) {
    if (error == passing) return true;
  }
  return false;
}

}  // namespace pbload
