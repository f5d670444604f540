// Signal handlers that keep an interrupted load from leaving a partial PHONEBK.
#include "platform/posix_interrupts.h"

#include <unistd.h>

#include "platform/posix_fd.h"

#include <array>
#include <cerrno>
#include <csignal>

namespace pbload::posix {
namespace {

constexpr std::array kInterruptSignals{SIGINT, SIGTERM, SIGHUP};

// Read by the handler only; written before any handler is installed.
InterruptGuard guarded;

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kInterruptSignals) sigaddset(&set, signal_number);
  return set;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Async-signal-safe only: ftruncate, fsync, unlink, write, sigaction, sigprocmask, raise.
extern "C" void on_interrupt(int signal_number) {
  // The undo record goes only once the cut-back is durable; until then it is what lets
  // the next run finish the job after a power cut.
  bool cut_back = truncate_retrying(guarded.fd, guarded.size) == 0 && ::fsync(guarded.fd) == 0;
  if (cut_back) ::unlink(guarded.undo_path);
  write_all(STDOUT_FILENO, cut_back ? guarded.messages.cut_back : guarded.messages.cut_back_failed);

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

void cut_back_on_interrupt(const InterruptGuard& guard) {
  guarded = guard;

  struct sigaction action {};
  action.sa_handler = on_interrupt;
  action.sa_mask = interrupt_set();  // one handler at a time, whichever signal came first
  for (int signal_number : kInterruptSignals) {
    struct sigaction inherited {};
    sigaction(signal_number, nullptr, &inherited);
    if (inherited.sa_handler == SIG_IGN) continue;  // nohup and background jobs keep theirs
    sigaction(signal_number, &action, nullptr);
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
