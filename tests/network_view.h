// What the tests through a real network view share: quiet shell commands, a server in a
// network namespace of its own, and a load held open in the middle of its run while another
// program meets it from the other side.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/child_process.h"

namespace pbload::testing {

// The end of pbload's message for a book another loader holds (status 8).
inline const std::string kOpenFailed = "or PHONEBK not found or access denied!\n";

// Runs command through the shell, its output discarded; whether it ended 0.
bool run_quietly(const std::string& command);

// Why a network namespace of the test's own cannot be made here, or "" when it can.
std::string missing_network_namespace();

// A server run in a network namespace holding only the loopback, brought up: its ports are
// the test's alone and nothing outside can reach it. A client joins it with joined(), and
// still shares the test's mounts. Ending it ends every process in the namespace, the
// server, the processes it started and the clients that joined, so the namespace goes too.
class LoopbackNamespace {
 public:
  LoopbackNamespace(const std::string& program, const std::vector<std::string>& arguments,
                    const std::filesystem::path& folder);
  LoopbackNamespace(const LoopbackNamespace&) = delete;
  LoopbackNamespace& operator=(const LoopbackNamespace&) = delete;
  ~LoopbackNamespace();

  // Why the server is not running in a namespace of its own, or "" once it is.
  const std::string& failure() const { return failure_; }
  // Whether the namespace listens on port within a few seconds.
  bool wait_until_listening(int port) const;
  // command, for the shell, run inside the namespace.
  std::string joined(const std::string& command) const;
  // The names of the programs running in the namespace now.
  std::vector<std::string> programs() const;

 private:
  std::vector<pid_t> processes() const;
  void wait_until_serving(const std::string& program);
  void end_processes();
  void wait_until_empty() const;

  std::unique_ptr<Child> server_;
  std::string namespace_path_;  // the server's /proc/PID/ns/net
  std::string identity_;        // what that link reads, "net:[inode]"
  std::string failure_;
};

// A load fed through a FIFO kept open: it appends its first batch to the book at
// book_path, then waits for the end of its input until finish().
class FedLoad {
 public:
  FedLoad(const std::filesystem::path& folder, const std::filesystem::path& fifo,
          const std::filesystem::path& book_path);
  FedLoad(const FedLoad&) = delete;
  FedLoad& operator=(const FedLoad&) = delete;
  ~FedLoad();

  bool appended() const { return appended_; }
  std::string records() const;
  void kill() { child_->kill(); }
  ChildResult finish();

 private:
  void close_feed();

  std::string listing_;
  int feed_ = -1;
  bool appended_ = false;
  std::unique_ptr<Child> child_;
};

// A served folder and the view of it that a test mounted, for the cases every view runs
// alike: the book there holds before, server/in.txt is the listing of seven entries, and
// expect_nothing_beside() checks, after a run has ended, that it left no file beside the book.
struct ServedView {
  std::filesystem::path root, server, view;
  std::string before;
  std::function<void()> expect_nothing_beside;
};

// Two loaders at once, either side first: the second ends 8, and the first's load is all
// there.
void second_loader_on_either_side_ends_with_status_8(const ServedView& served);
// An edit on the server while a load runs through the view is refused, and loses nothing.
void edit_on_the_server_during_a_view_load_is_refused(const ServedView& served);
// A view load killed after a server load: the server's next run takes it back, and every
// committed load stays.
void killed_view_load_is_taken_back_and_nothing_committed_is_lost(const ServedView& served);

}  // namespace pbload::testing
