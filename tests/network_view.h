// What the tests through a real network view share: quiet shell commands, and a load held
// open in the middle of its run while another program meets it from the other side.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/child_process.h"

namespace pbload::testing {

// The end of pbload's message for a book another loader holds (status 8).
inline const std::string kOpenFailed = "or PHONEBK not found or access denied!\n";

// Runs command through the shell, its output discarded; whether it ended 0.
bool run_quietly(const std::string& command);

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

}  // namespace pbload::testing
