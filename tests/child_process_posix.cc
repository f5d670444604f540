// The POSIX side of the test harness: fork/exec with pipes, limits, signal dispositions
// and users.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/child_process.h"

namespace pbload::testing {
namespace {

using namespace std::chrono_literals;

// Runs in the forked child, where standard error is already the pipe, so the message arrives in
// ChildResult::err with exit status 127. _exit skips the exit handlers and stream buffers copied
// from the parent.
[[noreturn]] void fail_in_child(const char* what) {
  std::perror(what);
  _exit(127);
}

void set_up_child(const ChildOptions& options) {
  if (::chdir(options.directory.c_str()) != 0) fail_in_child("chdir");
  if (options.file_size_limit) {
    rlimit limit{*options.file_size_limit, *options.file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) fail_in_child("setrlimit");
  }
  // An ignored signal stays ignored across execv, whereas a handler would be reset to the default.
  for (int signal_number : options.ignored_signals) std::signal(signal_number, SIG_IGN);
  // putenv keeps the pointer itself, so the strings in options must live until execv.
  for (const std::string& entry : options.environment) ::putenv(const_cast<char*>(entry.c_str()));
  for (int fd : options.closed_descriptors) ::close(fd);
  if (options.umask) ::umask(*options.umask);
  if (options.user) {
    // The user goes last: once setuid has given up root, the group calls would be refused. An
    // empty groups list drops the parent's supplementary groups.
    if (::setgroups(options.groups.size(), options.groups.data()) != 0 ||
        ::setgid(options.group.value_or(*options.user)) != 0 || ::setuid(*options.user) != 0) {
      fail_in_child("drop user");
    }
  }
}

// Reads until every copy of the pipe's write end is closed, then closes fd. A negative fd, as
// output_reader_gone leaves, yields an empty text.
std::string drain(int fd) {
  std::string text;
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return text;
}

}  // namespace

struct Child::Process {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
};

Child::Child(const std::string& program, const std::vector<std::string>& arguments,
             const ChildOptions& options) {
  int out[2];
  int err[2];
  // Close-on-exec keeps the pipe ends themselves out of the started program; the dup2 copies on
  // descriptors 1 and 2 do not carry the flag and survive.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Closed before the fork, so that the child inherits no read end either and its writes find no
  // reader.
  if (options.output_reader_gone) {
    ::close(out[0]);
    out[0] = -1;
  }

  process_ = std::make_unique<Process>();
  process_->pid = ::fork();
  if (process_->pid < 0) throw std::runtime_error("fork");
  if (process_->pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    set_up_child(options);
    ::execv(program.c_str(), argv.data());
    fail_in_child("execv");
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends had to be closed first, or drain would never see the end of the
  // output.
  process_->out_fd = out[0];
  process_->err_fd = err[0];
}

// A child not yet waited for is killed and reaped, which also closes its pipes; after wait() the
// pid is -1 and nothing is left to do.
Child::~Child() {
  if (process_->pid > 0) {
    kill();
    wait();
  }
}

pid_t Child::pid() const {
  return process_->pid;
}

void Child::send(int signal_number) const {
  ::kill(process_->pid, signal_number);
}

void Child::kill() {
  send(SIGKILL);
}

// SigCgt is a hexadecimal mask in which signal n is bit n-1: SIGTERM, 15, shows as 4000.
bool Child::wait_for_handler(int signal_number) const {
  std::string status_path = "/proc/" + std::to_string(process_->pid) + "/status";
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(1ms)) {
    std::ifstream status(status_path);
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigCgt:", 0) != 0) continue;
      unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
      if (caught & (1ULL << (signal_number - 1))) return true;
    }
  }
  return false;
}

// Call it once, and send no signal afterwards: it resets pid to -1, which waitpid and kill take
// for more than this one child. Output is drained before waitpid, since a child blocked on a full
// pipe would never exit.
ChildResult Child::wait() {
  ChildResult result;
  // Read both pipes in turn; pbload writes little, so neither can fill while the other waits.
  result.out = drain(process_->out_fd);
  result.err = drain(process_->err_fd);
  process_->out_fd = process_->err_fd = -1;
  int status = 0;
  while (::waitpid(process_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  process_->pid = -1;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

ChildResult run_pbload(const std::vector<std::string>& arguments, const ChildOptions& options) {
  return Child(PBLOAD_BINARY, arguments, options).wait();
}

std::filesystem::path own_directory() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so pattern then holds the real name.
  std::string pattern = (std::filesystem::temp_directory_path() / "pbload-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The folder needs its owner permissions back before it can be emptied, as a test may have
  // removed them. Errors go into ignored because a destructor must not throw.
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as empty, like an empty one.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool wait_for_flock(const std::filesystem::path& path) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(1ms)) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) continue;
    // The colon and the space delimit the number, so inode 23 does not match a line with
    // 08:01:123. The device is not compared.
    std::string inode = ":" + std::to_string(status.st_ino) + " ";
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
      if (line.find("FLOCK") != std::string::npos && line.find(inode) != std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

bool wait_until_stopped(pid_t pid) {
  for (int tries = 0; tries < 1000; ++tries) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state letter follows the program name in parentheses, which may itself contain a
    // parenthesis: in "12 (a) b) T" only the last one counts.
    std::size_t close = line.rfind(')');
    if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'T') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace pbload::testing
