// Signal handlers that run the load's cut-back before an interrupt ends the process.
#include "platform/interrupts_posix.h"

#include <unistd.h>

#include <array>
#include <csignal>

#include "platform/fd_posix.h"

namespace pbload::posix {
namespace {

constexpr std::array kInterruptSignals{SIGINT, SIGTERM, SIGHUP};

// Read by the handler only; written before any handler is installed.
InterruptAction installed;

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kInterruptSignals) sigaddset(&set, signal_number);
  return set;
}

// Async-signal-safe only: what the action calls, write, sigaction, sigprocmask, raise.
extern "C" void on_interrupt(int signal_number) {
  std::string_view message = installed.run(installed.context);
  (void)write_all(STDOUT_FILENO, std::as_bytes(std::span(message.data(), message.size())));

  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);  // not reached: the default action ends the process
}

}  // namespace

void run_on_interrupt(const InterruptAction& action) {
  installed = action;

  struct sigaction handler {};
  handler.sa_handler = on_interrupt;
  handler.sa_mask = interrupt_set();  // one handler at a time, whichever signal came first
  for (int signal_number : kInterruptSignals) {
    struct sigaction inherited {};
    sigaction(signal_number, nullptr, &inherited);
    if (inherited.sa_handler == SIG_IGN) continue;  // nohup and background jobs keep theirs
    sigaction(signal_number, &handler, nullptr);
  }
}

void hold_interrupts() {
  sigset_t set = interrupt_set();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void ignore_file_size_and_pipe_signals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
  sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace pbload::posix
