// The primitives a lock file beside a shared file needs: exclusive creation, a fresh read of
// its content, a rename and a removal, who this process is and whether a process of this
// host is alive, and a renewal that runs beside the program. No policy: what the content
// says and how a lock is judged is protocol/book_lock.cc's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <system_error>

namespace pbload {

// Who a process is, as far as another process can tell from a file it wrote.
struct ProcessIdentity {
  std::string host;                 // the machine's name
  std::string boot;                 // one boot of it (Linux's boot id); empty where unknown
  std::uint64_t pid_namespace = 0;  // which processes its pid numbers (a container's own)
  std::uint64_t pid = 0;
  std::uint64_t start = 0;  // when it started, in the system's own units: tells a reused pid
};

enum class ProcessLiveness { alive, gone, unknown };

// What stands at a lock file's name, seen without following or opening it: whether it is a
// regular file, and whether its owner could write the book anyway (the running user, the
// book's owner, an administrator, or a user the book's permissions let write it).
struct LockNameOwner {
  bool regular = true;
  bool owner_may_write = true;
  std::string owner_name;  // a login name, or the number where there is none
};

// A lock file this process created, held open so that its content can be rewritten.
class HeldLockFile {
 public:
  virtual ~HeldLockFile() = default;
  // Writes bytes at offset through the open file, not synced. Async-signal-safe, and safe
  // beside any other call of the program: the renewal calls it from its own thread.
  virtual std::error_code rewrite(std::uint64_t offset, std::span<const std::byte> bytes) = 0;
  // Closes the file, which a view may need before its name can go. Async-signal-safe.
  virtual void close() = 0;
};

// Something run every interval, beside the program, until it is stopped or the process ends.
// It must be async-signal-safe: it may run while a signal handler runs.
struct RenewalTask {
  void (*run)(void* context) = nullptr;
  void* context = nullptr;
};

class Renewal {
 public:
  virtual ~Renewal() = default;
  // No run starts after this returns. Async-signal-safe: it only sets a flag.
  virtual void stop() = 0;
};

class LockFileServices {
 public:
  virtual ~LockFileServices() = default;
  // Creates name, which must not exist, never through a link, with content as its bytes,
  // not synced: file_exists when the name is taken.
  virtual std::error_code create_lock_file(const std::string& name,
                                           std::span<const std::byte> content,
                                           std::unique_ptr<HeldLockFile>& held) = 0;
  // Reads up to into.size() bytes of name afresh: opened, read and closed, never through a
  // link and never from a cache of the file's size. Async-signal-safe.
  virtual std::error_code read_lock_file(const char* name, std::span<std::byte> into,
                                         std::size_t& count) = 0;
  // Renames from to to, to replacing nothing that may be there (a unique name).
  virtual std::error_code rename_lock_file(const std::string& from, const std::string& to) = 0;
  // Removes name. Async-signal-safe.
  virtual std::error_code remove_lock_file(const char* name) = 0;
  // Who made what stands at name, beside book. Where a platform cannot tell, a loader's.
  virtual LockNameOwner lock_name_owner(const char* /*name*/, const std::string& /*book*/) {
    return {};
  }

  virtual ProcessIdentity this_process() = 0;
  // Whether the process pid, started at start, runs in this host's boot and pid namespace.
  virtual ProcessLiveness process_liveness(std::uint64_t pid, std::uint64_t start) = 0;
  // Waits this long: how a run watches another's lease.
  virtual void pause(std::uint32_t milliseconds) = 0;
  // A clock that never goes back and counts the time the process stood still (stopped,
  // suspended): how a holder knows its lease may have lapsed. Async-signal-safe.
  virtual std::uint64_t now_milliseconds() = 0;
  // Runs task every interval from now on, beside the program; null, with the reason in
  // error, where it cannot.
  virtual std::unique_ptr<Renewal> start_renewal(std::uint32_t interval_milliseconds,
                                                 const RenewalTask& task,
                                                 std::error_code& error) = 0;
  // The lease a test asks for (PBLOAD_LEASE_SECONDS), or 0: the programs take no option for
  // it, and people have no reason to set it.
  virtual std::uint32_t lease_setting_milliseconds() = 0;
};

std::unique_ptr<LockFileServices> make_platform_lock_file_services();

// PBLOAD_LEASE_SECONDS read as both platforms read it: a lease in milliseconds, or 0 where
// it is unset or out of range (above an hour).
inline std::uint32_t lease_setting_from_environment() {
  const char* text = std::getenv("PBLOAD_LEASE_SECONDS");
  if (text == nullptr) return 0;
  double seconds = std::strtod(text, nullptr);
  if (!(seconds > 0) || seconds > 3600) return 0;
  return static_cast<std::uint32_t>(seconds * 1000);
}

}  // namespace pbload
