// Cutting the phone book back when SIGINT, SIGTERM or SIGHUP arrives mid-load.
#pragma once

#include <sys/types.h>

#include "platform/file_services.h"

namespace pbload::posix {

// What a handler needs; everything it points to must outlive the process.
struct InterruptGuard {
  int fd = -1;                        // the phone book
  off_t size = 0;                     // what it is cut back to
  const char* undo_path = nullptr;    // removed once the cut-back is durable
  InterruptMessages messages;
};

// Installs handlers for the interrupt signals that were not inherited as ignored.
// A handler cuts the file back and syncs it, removes the undo record, writes one message
// to standard output and ends the process by the signal it caught.
void cut_back_on_interrupt(const InterruptGuard& guard);

// Blocks the interrupt signals for the rest of the process.
void hold_interrupts();

// Makes a file-size limit an ordinary write error (EFBIG) instead of a kill, and a
// standard output whose reader has gone an ignored write error instead of a kill.
void ignore_file_size_and_pipe_signals();

}  // namespace pbload::posix
