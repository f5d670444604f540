// Starting the real pbload in a folder of its own and collecting what it leaves behind.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pbload::testing {

struct ChildOptions {
  std::filesystem::path directory;
  std::optional<std::uint64_t> file_size_limit{};  // RLIMIT_FSIZE in bytes
  std::vector<int> ignored_signals{};              // inherited as SIG_IGN
  std::optional<uid_t> user{};                     // drop to this user and its group
  std::vector<std::string> environment{};          // added to the parent's
  std::vector<int> closed_descriptors{};           // closed when the program starts
  bool output_reader_gone = false;                 // standard output: a pipe nobody reads
  std::optional<gid_t> group{};                    // with user: this group, not the user's number
  std::vector<gid_t> groups{};                     // with user: its supplementary groups
  std::optional<mode_t> umask{};                   // the file mode creation mask
};

struct ChildResult {
  int exit_status = -1;  // -1 when ended by a signal
  int signal = 0;        // the signal that ended it, or 0
  std::string out;
  std::string err;
};

// A started child with its standard output and error on pipes.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& arguments,
        const ChildOptions& options);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  void send(int signal_number) const { ::kill(pid_, signal_number); }
  // Waits until the child has a handler installed for signal_number (or times out).
  bool wait_for_handler(int signal_number) const;
  ChildResult wait();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

// Runs pbload with arguments and waits for it.
ChildResult run_pbload(const std::vector<std::string>& arguments, const ChildOptions& options);

// A fresh empty folder, removed again with the object.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Waits until some process holds a flock on path (read from /proc/locks).
bool wait_for_flock(const std::filesystem::path& path);

}  // namespace pbload::testing
