// Cutting the phone book back when SIGINT, SIGTERM or SIGHUP arrives mid-load.
#pragma once

#include <sys/types.h>

#include "platform/file_services.h"

namespace pbload::posix {

// Installs handlers for the interrupt signals that were not inherited as ignored.
// A handler truncates fd to size, writes one message to standard output and ends
// the process by the signal it caught. The messages must outlive the process.
void cut_back_on_interrupt(int fd, off_t size, const InterruptMessages& messages);

// Blocks the interrupt signals for the rest of the process.
void hold_interrupts();

// Makes a file-size limit an ordinary write error (EFBIG) instead of a kill.
void ignore_file_size_signal();

}  // namespace pbload::posix
