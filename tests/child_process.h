// Starting the real programs in a folder of their own and collecting what they leave
// behind, with one side for POSIX (child_process_posix.cc) and one for Windows
// (child_process_win32.cc).
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pbload::testing {

// User and group numbers, as uid_t and gid_t are on Linux; Windows has neither type.
using UserId = std::uint32_t;
using GroupId = std::uint32_t;

// Under Windows only directory and environment are honoured; any other option set there
// fails the test.
struct ChildOptions {
  std::filesystem::path directory;
  std::optional<std::uint64_t> file_size_limit{};  // RLIMIT_FSIZE in bytes
  std::vector<int> ignored_signals{};              // inherited as SIG_IGN
  std::optional<UserId> user{};                    // drop to this user and its group
  std::vector<std::string> environment{};          // added to the parent's
  std::vector<int> closed_descriptors{};           // closed when the program starts
  bool output_reader_gone = false;                 // standard output: a pipe nobody reads
  std::optional<GroupId> group{};                  // with user: this group, not the user's number
  std::vector<GroupId> groups{};                   // with user: its supplementary groups
  std::optional<mode_t> umask{};                   // the file mode creation mask
};

struct ChildResult {
  int exit_status = -1;  // -1 when ended by a signal
  int signal = 0;        // the signal that ended it, or 0 (always 0 under Windows)
  std::string out;
  std::string err;
};

// A started child with its standard output and error on pipes. Under Windows, program is
// a file beside the test program, and the arguments are joined by spaces into the raw
// command line as written, so that a test quotes them as a shell would.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& arguments,
        const ChildOptions& options);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const;
  // Sends a signal (POSIX).
  void send(int signal_number) const;
  // Ends the process at once: no handler runs, as in a crash or a power cut.
  void kill();
  // Waits until the child has a handler installed for signal_number, or times out (POSIX).
  bool wait_for_handler(int signal_number) const;
  ChildResult wait();

 private:
  struct Process;  // the platform's process and pipes
  std::unique_ptr<Process> process_;
};

// Under AddressSanitizer, for a run with the fault library preloaded: it may load before
// the sanitizer's own.
inline constexpr const char* kInterposedRunSanitizer = "ASAN_OPTIONS=verify_asan_link_order=0";
// The same, for runs made by the hundred (sweeps, crash explorations, round trips): no leak
// check at each exit either, which doubles the cost of every start; single runs keep it.
inline constexpr const char* kRepeatedRunSanitizer =
    "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0";

// Whether the process pid is stopped (by SIGSTOP) within a few seconds, as /proc tells (Linux).
bool wait_until_stopped(pid_t pid);

// Runs pbload with arguments and waits for it.
ChildResult run_pbload(const std::vector<std::string>& arguments, const ChildOptions& options);

// The folder of this test program.
std::filesystem::path own_directory();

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

// Whole files; under Windows readers share with writers.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Waits until some process holds a flock on path (read from /proc/locks; POSIX).
bool wait_for_flock(const std::filesystem::path& path);

}  // namespace pbload::testing
