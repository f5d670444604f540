// Lock-file primitives on POSIX: O_CREAT|O_EXCL (atomic through NFS, SMB and sshfs alike),
// pwrite and a fresh open for every read, the boot id and pid namespace from /proc, and a
// thread for the renewal, which keeps running while the program waits on a pipe.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/fd_posix.h"
#include "platform/lock_file.h"
#include "platform/undo_evidence_posix.h"

namespace pbload {
namespace {

class PosixHeldLockFile final : public HeldLockFile {
 public:
  explicit PosixHeldLockFile(int fd) : fd_(fd) {}
  ~PosixHeldLockFile() override { close(); }
  std::error_code rewrite(std::uint64_t offset, std::span<const std::byte> bytes) override {
    int fd = fd_.load();
    if (fd < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    return write_all(fd, bytes, static_cast<off_t>(offset));
  }
  void close() override {
    int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
  }

 private:
  std::atomic<int> fd_;
};

// The renewal's thread is started and never waited for: a short run ends before it is even
// due, and joining it (waking it, its exit) would cost that run more than its lock does.
// What it shares with its owner lives until the later of the two lets go; it allocates
// nothing itself, so it never makes a heap arena of its own.
class ThreadRenewal final : public Renewal {
 public:
  // Null, with the system's reason, where no thread can be started.
  static std::unique_ptr<Renewal> start(std::uint32_t interval_milliseconds,
                                        const RenewalTask& task, std::error_code& error) {
    std::unique_ptr<ThreadRenewal> renewal(new ThreadRenewal(interval_milliseconds, task));
    error = renewal->launch();
    if (error) return nullptr;
    return renewal;
  }
  ~ThreadRenewal() override {
    if (!launched_) {
      delete shared_;
      return;
    }
    stop();
    // The task runs under the mutex: once it is taken here, none runs and none will.
    { std::lock_guard<std::mutex> guard(shared_->mutex); }
    let_go(shared_);
  }
  void stop() override { shared_->stopped.store(true); }

 private:
  ThreadRenewal(std::uint32_t interval_milliseconds, const RenewalTask& task)
      : shared_(new Shared(interval_milliseconds, task)) {}

  // The thread starts with every signal blocked, so an interrupt always reaches the thread
  // that loads: a handler that cut PHONEBK back beside a running append would not be sound.
  // glibc sets the new thread's mask itself, two system calls fewer than blocking all around
  // its start.
  std::error_code launch() {
    sigset_t all;
    ::sigfillset(&all);
    pthread_attr_t attributes;
    int error = ::pthread_attr_init(&attributes);
    if (error == 0) error = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 32)
    if (error == 0) error = ::pthread_attr_setsigmask_np(&attributes, &all);
    pthread_t thread;
    if (error == 0) error = ::pthread_create(&thread, &attributes, &ThreadRenewal::loop, shared_);
#else
    sigset_t before;
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t thread;
    if (error == 0) error = ::pthread_create(&thread, &attributes, &ThreadRenewal::loop, shared_);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
    ::pthread_attr_destroy(&attributes);
    launched_ = error == 0;
    return std::error_code(error, std::generic_category());
  }

  struct Shared {
    Shared(std::uint32_t interval_milliseconds, const RenewalTask& renewal_task)
        : interval(interval_milliseconds), task(renewal_task) {}
    std::chrono::milliseconds interval;
    RenewalTask task;
    std::atomic<bool> stopped{false};
    std::atomic<int> holders{2};  // the owner and the thread
    std::mutex mutex;
    std::condition_variable wake;
  };

  static void let_go(Shared* shared) {
    if (shared->holders.fetch_sub(1) == 1) delete shared;
  }

  static void* loop(void* pointer) {
    auto* shared = static_cast<Shared*>(pointer);
    {
      std::unique_lock<std::mutex> guard(shared->mutex);
      while (!shared->stopped.load()) {
        shared->wake.wait_for(guard, shared->interval, [shared] { return shared->stopped.load(); });
        if (!shared->stopped.load()) shared->task.run(shared->task.context);
      }
    }
    let_go(shared);
    return nullptr;
  }

  Shared* shared_;
  bool launched_ = false;
};

// One read: /proc makes a small file's whole text for the first read of it, so a second
// read would only be told its end.
std::string read_small_file(const char* name) {
  UniqueFd fd(::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return {};
  char text[1024];
  ssize_t count = 0;
  do {
    count = ::read(fd.get(), text, sizeof text);
  } while (count < 0 && errno == EINTR);
  return count > 0 ? std::string(text, static_cast<std::size_t>(count)) : std::string();
}

// Field 22 of /proc/PID/stat, the start time in clock ticks since boot, and its state:
// the name in field 2 may hold spaces and parentheses, so fields count from the last ')'.
bool parse_stat(const std::string& stat, std::uint64_t& start, char& state) {
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  state = stat[close + 2];
  std::size_t at = close + 2;
  for (int field = 3; field < 22; ++field) {
    at = stat.find(' ', at);
    if (at == std::string::npos) return false;
    ++at;
  }
  start = std::strtoull(stat.c_str() + at, nullptr, 10);
  return true;
}

class PosixLockFileServices final : public LockFileServices {
 public:
  std::error_code create_lock_file(const std::string& name, std::span<const std::byte> content,
                                   std::unique_ptr<HeldLockFile>& held) override {
    constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(name.c_str(), kFlags, 0644);
    if (fd < 0) return last_error();
    held = std::make_unique<PosixHeldLockFile>(fd);
    if (std::error_code error = held->rewrite(0, content)) {
      held.reset();
      (void)unlink_once_released(name.c_str());  // made by this call, empty or torn: nobody else's
      return error;
    }
    return {};
  }

  std::error_code read_lock_file(const char* name, std::span<std::byte> into,
                                 std::size_t& count) override {
    count = 0;
    int fd = ::open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return last_error();
    struct stat status {};
    std::error_code error;
    if (::fstat(fd, &status) != 0) {
      error = last_error();
    } else if (!S_ISREG(status.st_mode)) {
      error = std::make_error_code(std::errc::invalid_argument);
    } else {
      error = read_full(fd, into, count, 0);
    }
    ::close(fd);
    return error;
  }

  std::error_code rename_lock_file(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : last_error();
  }

  std::error_code remove_lock_file(const char* name) override {
    return unlink_once_released(name) == 0 ? std::error_code{} : last_error();
  }

  LockNameOwner lock_name_owner(const char* name, const std::string& book) override {
    LockNameOwner owner;
    struct stat status {};
    struct stat book_status {};
    if (::lstat(name, &status) != 0 || ::stat(book.c_str(), &book_status) != 0) return owner;
    owner.regular = S_ISREG(status.st_mode);
    owner.owner_may_write = posix::may_write(status.st_uid, book_status, owner.owner_name);
    return owner;
  }

  ProcessIdentity this_process() override {
    ProcessIdentity self;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) self.host = host;
    self.boot = read_small_file("/proc/sys/kernel/random/boot_id");
    while (!self.boot.empty() && (self.boot.back() == '\n' || self.boot.back() == ' ')) {
      self.boot.pop_back();
    }
    struct stat ns {};
    if (::stat("/proc/self/ns/pid", &ns) == 0) self.pid_namespace = ns.st_ino;
    self.pid = static_cast<std::uint64_t>(::getpid());
    char state = 0;
    (void)parse_stat(read_small_file("/proc/self/stat"), self.start, state);
    return self;
  }

  ProcessLiveness process_liveness(std::uint64_t pid, std::uint64_t start) override {
    if (pid == 0 || pid > 0x7fffffff) return ProcessLiveness::gone;
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid() && errno == ENOENT && ::access("/proc/self/stat", R_OK) == 0) {
      return ProcessLiveness::gone;
    }
    if (!fd.valid()) {
      // No /proc to read (hidepid, none mounted): only whether the number is taken.
      if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return ProcessLiveness::gone;
      return ProcessLiveness::unknown;
    }
    fd = UniqueFd();
    std::uint64_t started = 0;
    char state = 0;
    if (!parse_stat(read_small_file(path.c_str()), started, state)) {
      return ProcessLiveness::unknown;
    }
    // A zombie holds no file: it is gone as a holder. Another start: the pid was reused.
    if (state == 'Z' || state == 'X' || started != start) return ProcessLiveness::gone;
    return ProcessLiveness::alive;
  }

  void pause(std::uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }

  std::uint64_t now_milliseconds() override {
    struct timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
  }

  std::unique_ptr<Renewal> start_renewal(std::uint32_t interval_milliseconds,
                                         const RenewalTask& task, std::error_code& error) override {
    return ThreadRenewal::start(interval_milliseconds, task, error);
  }

  std::uint32_t lease_setting_milliseconds() override { return lease_setting_from_environment(); }
};

}  // namespace

std::unique_ptr<LockFileServices> make_platform_lock_file_services() {
  return std::make_unique<PosixLockFileServices>();
}

}  // namespace pbload
