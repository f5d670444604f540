// One writer of a phone book at a time through every view of its folder: a lock file made
// by exclusive creation beside the book's real name, kept live by a lease in its content.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/lock_file.h"

namespace pbload {

// Beside the phone book's real name, the lock file's name ending.
inline constexpr std::string_view kLockFileEnding = ".pbload-lock";

// The lease a holder renews: judged lapsed once its content stays the same this long.
inline constexpr std::uint32_t kLeaseMilliseconds = 8000;

// The lock file's whole content: fixed lines of fixed width, within one 512-byte sector.
inline constexpr std::size_t kLockFileSize = 292;
using LockFileBytes = std::array<std::byte, kLockFileSize>;

// What a lock file says of its holder.
struct LockHolder {
  ProcessIdentity process;
  std::string program;
  std::uint32_t lease_milliseconds = kLeaseMilliseconds;
  std::uint64_t lease = 0;  // the renewal's counter
};

LockFileBytes encode_lock_file(const LockHolder& holder);
// False for anything but a whole lock file of this layout.
bool decode_lock_file(std::span<const std::byte> bytes, LockHolder& holder);

// A lock found, judged.
enum class LockLiveness {
  none,   // no lock file
  live,   // its holder runs, or its lease changed while watched (or there is doubt)
  gone,   // its holder is provably gone: this host's process or boot, or a lease unchanged
};

struct LockSeen {
  LockLiveness liveness = LockLiveness::none;
  bool readable = false;  // its content is a lock file's: holder is what it says
  LockHolder holder;
  LockFileBytes bytes{};
  std::size_t size = 0;
  std::error_code error;  // reading it failed (judged live)
};

// The lease period this program renews its lock by: kLeaseMilliseconds, unless a test set
// another.
std::uint32_t lease_period_of(LockFileServices& files);

// Reads the lock file at name and judges it, watching its lease for up to one period when
// only the lease can tell.
LockSeen judge_lock_file(LockFileServices& files, const std::string& name);

class BookLock {
 public:
  enum class Taken {
    held,         // this run holds it
    live,         // another run does
    cannot_make,  // this user may not create a file beside the book
    planted,      // a file no loader made stands at its name, and this user may not remove it
    failed,       // making, reading or taking over failed otherwise
  };

  BookLock(LockFileServices& files, std::string program);
  ~BookLock();
  BookLock(const BookLock&) = delete;
  BookLock& operator=(const BookLock&) = delete;

  // Takes the lock beside the book's real name: made when free, taken over when its
  // holder is gone.
  Taken take(const std::string& book_real_name);
  const std::string& name() const { return name_; }
  const std::error_code& error() const { return error_; }
  const LockHolder& other_holder() const { return other_holder_; }
  // What stands at the lock's name when take() said planted.
  const LockNameOwner& planted() const { return planted_; }
  bool held() const { return renewal_ != nullptr; }

  // Whether the lock file under its name is still this run's, read afresh. Async-signal-safe.
  bool still_ours();
  // Why the last still_ours() could not read it, if that was why it said no.
  const std::error_code& read_error() const { return read_error_; }
  // Cheap enough for every append: still_ours() only when the lease may have lapsed (the
  // renewal has not run for half a period: the process stood still).
  bool lease_kept();
  // Stops the renewal, closes the file and removes its name, if it is still this run's.
  // Async-signal-safe.
  void release();

 private:
  enum class Made { made, taken, error };
  Made make();
  bool take_over(const LockSeen& seen);
  enum class Cleared { cleared, lock, kept };
  Cleared clear_planted(const std::string& book_real_name);
  bool content_is_ours();
  static void renew(void* self);

  LockFileServices& files_;
  std::string program_;
  std::string name_;
  std::string folder_;
  LockNameOwner planted_;
  LockFileBytes content_{};
  std::uint32_t lease_milliseconds_ = kLeaseMilliseconds;
  std::unique_ptr<HeldLockFile> file_;
  std::unique_ptr<Renewal> renewal_;
  std::atomic<std::uint64_t> lease_{0};
  std::atomic<std::uint64_t> renewed_at_{0};
  std::atomic<bool> released_{false};
  std::atomic<bool> lapsed_{false};  // a renewal came late: the lease may have been judged gone
  std::error_code read_error_;
  std::error_code error_;
  LockHolder other_holder_;
  ProcessIdentity self_;
};

}  // namespace pbload
