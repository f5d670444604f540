// Running the load's cut-back when SIGINT, SIGTERM or SIGHUP arrives mid-load.
#pragma once

#include "platform/file_services.h"

namespace pbload::posix {

// Installs handlers for the interrupt signals that were not inherited as ignored. A handler
// runs action once, writes its message to standard output and ends the process by the
// signal it caught. action must outlive the process and call only async-signal-safe code.
void run_on_interrupt(const InterruptAction& action);

// Blocks the interrupt signals for the rest of the process.
void hold_interrupts();

// Makes a file-size limit an ordinary write error (EFBIG) instead of a kill, and a
// standard output whose reader has gone an ignored write error instead of a kill.
void ignore_file_size_and_pipe_signals();

}  // namespace pbload::posix
