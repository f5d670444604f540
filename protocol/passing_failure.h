// Whether a failed load's cause may be gone by the next run: the judgment pbload and
// pbedit both make before they say what becomes of a record kept for it.
#pragma once

#include <system_error>

namespace pbload {

// A failure the next run may well not meet: a record kept for it is worth a retry.
bool may_pass(std::error_code error);

}  // namespace pbload
