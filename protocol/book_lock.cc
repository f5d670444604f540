// The book's lock file, in one place: how it is made, judged, taken over, renewed, checked
// and let go of.
//
// Invariants:
//
//  1. At most one run holds the lock file at a time: it is made only by exclusive creation
//     (O_CREAT|O_EXCL, CREATE_NEW) of one name beside the book's real name, which network
//     views (NFS, SMB, sshfs) make atomic on the server; flock and the OFD lock, which stay
//     in one machine's kernel there, are taken too, beside it.
//  2. A lock is judged by its content read afresh (opened, read, closed), never by times,
//     sizes or link counts, which a view caches or does not keep. It says who holds it (host,
//     boot, pid namespace, pid and start) and carries a lease counter its holder rewrites in
//     place every quarter of its lease period, from a thread, while the run lasts.
//  3. A lock is gone only when that is proven: its host is this one and its boot is over, or
//     its host, boot and pid namespace are this one's and its process is gone; otherwise its
//     lease stayed unchanged for a whole period of the holder's own. A file that is no whole
//     lock (being made, or emptied by a power cut, since it is never synced) is gone once it
//     stays so for an eighth of this run's period: its maker reads it back before it acts.
//     Anything in doubt (an unreadable file, a process of unknown state whose lease moves)
//     is live.
//  4. Only the very file judged gone is removed: it is renamed to a name of this run's, read
//     again and removed only when it is still the bytes judged; otherwise it is put back and
//     the lock is live.
//  5. A holder never acts on the book once its lock file is not its own: it reads it afresh
//     before each step that cuts, commits or replaces, and before an append where its
//     renewal has not run for half a period (the process stood still and may have been
//     judged gone). A holder that lost its lock touches nothing more: what it left is a
//     killed run's, for the new holder to take back.
//  6. The lock file is not synced: after a power cut or reboot the boot id judges it gone,
//     and a load pays no sync for it. It is closed before its name is removed (some views
//     refuse to remove an open file).
//
// Steps:
//
//   take()        make() the file with this run's content; where it exists,
//                 judge_lock_file(): live, or take_over() and make again.
//   lease_kept()  before each append; still_ours() before each cut, commit and replace.
//   release()     stop the renewal, close, remove the name if still this run's.
#include "protocol/book_lock.h"

#include <cstring>

namespace pbload {
namespace {

struct Field {
  const char* key;  // 8 characters, the key padded
  std::size_t width;
};

constexpr const char kTag[] = "pbload-lock 1\n";
constexpr std::size_t kTagSize = sizeof kTag - 1;
constexpr std::size_t kKeyWidth = 8;

enum FieldIndex { kHost, kBoot, kPidNamespace, kPid, kStart, kProgram, kPeriod, kLease, kFields };
constexpr Field kLayout[kFields] = {
    {"host    ", 64}, {"boot    ", 36}, {"pidns   ", 20}, {"pid     ", 20},
    {"start   ", 20}, {"program ", 16}, {"period  ", 10}, {"lease   ", 20},
};

constexpr std::size_t field_offset(int index) {
  std::size_t offset = kTagSize;
  for (int i = 0; i < index; ++i) offset += kKeyWidth + kLayout[i].width + 1;
  return offset + kKeyWidth;
}
constexpr std::size_t kContentSize = field_offset(kFields) - kKeyWidth;
static_assert(kContentSize == kLockFileSize, "the lock file's size is its layout's");
constexpr std::size_t kLeaseOffset = field_offset(kLease);

// The shortest watch step, and the longest period a planted lock may make a run watch.
constexpr std::uint32_t kShortestStep = 1;
constexpr std::uint32_t kLongestLease = 60000;
constexpr int kTakeAttempts = 8;

void put_text(LockFileBytes& bytes, int index, std::string_view text) {
  char* at = reinterpret_cast<char*>(bytes.data()) + field_offset(index);
  for (std::size_t i = 0; i < kLayout[index].width; ++i) {
    char c = i < text.size() ? text[i] : ' ';
    at[i] = (c > ' ' && c < 127) || c == ' ' ? c : '?';
  }
}

// Digits, zero-padded to width: async-signal-safe, no allocation.
void put_digits(char* at, std::size_t width, std::uint64_t value) {
  for (std::size_t i = width; i-- > 0;) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

void put_number(LockFileBytes& bytes, int index, std::uint64_t value) {
  put_digits(reinterpret_cast<char*>(bytes.data()) + field_offset(index), kLayout[index].width,
             value);
}

std::string_view field_text(std::span<const std::byte> bytes, int index) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()) + field_offset(index),
                        kLayout[index].width);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool field_number(std::span<const std::byte> bytes, int index, std::uint64_t& value) {
  value = 0;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()) + field_offset(index),
                        kLayout[index].width);
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

bool same_bytes(std::span<const std::byte> a, std::span<const std::byte> b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string folder_of(const std::string& name) {
  std::size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

LockSeen read_lock(LockFileServices& files, const std::string& name) {
  LockSeen seen;
  seen.error = files.read_lock_file(name.c_str(), seen.bytes, seen.size);
  if (seen.error == std::errc::no_such_file_or_directory) {
    seen.error = {};
    return seen;
  }
  seen.liveness = LockLiveness::live;
  if (!seen.error) {
    seen.readable = decode_lock_file(std::span(seen.bytes).first(seen.size), seen.holder);
  }
  return seen;
}

// Watches the lease for one whole period of the holder's: a change, or a file that cannot
// be read, is a live holder; an unchanged one is gone; one removed meanwhile is none.
LockSeen watch_lease(LockFileServices& files, const std::string& name, LockSeen seen,
                     std::uint32_t own_period) {
  std::uint32_t period = seen.readable ? seen.holder.lease_milliseconds : own_period;
  if (period > kLongestLease) period = kLongestLease;
  if (period < kShortestStep) period = kShortestStep;
  const std::uint32_t step = period / 16 > kShortestStep ? period / 16 : kShortestStep;
  for (std::uint32_t waited = 0; waited <= period; waited += step) {
    files.pause(step);
    LockSeen again = read_lock(files, name);
    if (again.liveness == LockLiveness::none || again.error) return again;
    if (!same_bytes(std::span(again.bytes).first(again.size),
                    std::span(seen.bytes).first(seen.size))) {
      again.liveness = LockLiveness::live;
      return again;
    }
  }
  seen.liveness = LockLiveness::gone;
  return seen;
}

}  // namespace

LockFileBytes encode_lock_file(const LockHolder& holder) {
  LockFileBytes bytes{};
  std::memset(bytes.data(), '\n', bytes.size());
  std::memcpy(bytes.data(), kTag, kTagSize);
  for (int i = 0; i < kFields; ++i) {
    std::memcpy(bytes.data() + field_offset(i) - kKeyWidth, kLayout[i].key, kKeyWidth);
  }
  put_text(bytes, kHost, holder.process.host);
  put_text(bytes, kBoot, holder.process.boot);
  put_number(bytes, kPidNamespace, holder.process.pid_namespace);
  put_number(bytes, kPid, holder.process.pid);
  put_number(bytes, kStart, holder.process.start);
  put_text(bytes, kProgram, holder.program);
  put_number(bytes, kPeriod, holder.lease_milliseconds);
  put_number(bytes, kLease, holder.lease);
  return bytes;
}

bool decode_lock_file(std::span<const std::byte> bytes, LockHolder& holder) {
  if (bytes.size() != kLockFileSize || std::memcmp(bytes.data(), kTag, kTagSize) != 0) {
    return false;
  }
  for (int i = 0; i < kFields; ++i) {
    const char* line = reinterpret_cast<const char*>(bytes.data()) + field_offset(i);
    if (std::memcmp(line - kKeyWidth, kLayout[i].key, kKeyWidth) != 0) return false;
    if (line[kLayout[i].width] != '\n') return false;
  }
  std::uint64_t period = 0;
  holder.process.host = std::string(field_text(bytes, kHost));
  holder.process.boot = std::string(field_text(bytes, kBoot));
  holder.program = std::string(field_text(bytes, kProgram));
  bool numbers = field_number(bytes, kPidNamespace, holder.process.pid_namespace) &&
                 field_number(bytes, kPid, holder.process.pid) &&
                 field_number(bytes, kStart, holder.process.start) &&
                 field_number(bytes, kPeriod, period) && field_number(bytes, kLease, holder.lease);
  holder.lease_milliseconds =
      static_cast<std::uint32_t>(period > kLongestLease ? kLongestLease : period);
  return numbers;
}

std::uint32_t lease_period_of(LockFileServices& files) {
  std::uint32_t setting = files.lease_setting_milliseconds();
  return setting != 0 ? setting : kLeaseMilliseconds;
}

LockSeen judge_lock_file(LockFileServices& files, const std::string& name) {
  LockSeen seen = read_lock(files, name);
  if (seen.liveness == LockLiveness::none || seen.error) return seen;
  if (seen.readable) {
    const ProcessIdentity self = files.this_process();
    const ProcessIdentity& holder = seen.holder.process;
    if (holder.host == self.host && !self.boot.empty() && holder.boot != self.boot) {
      seen.liveness = LockLiveness::gone;  // that boot is over: its runs with it
      return seen;
    }
    if (holder.host == self.host && holder.boot == self.boot &&
        holder.pid_namespace == self.pid_namespace) {
      switch (files.process_liveness(holder.pid, holder.start)) {
        case ProcessLiveness::alive:
          return seen;
        case ProcessLiveness::gone:
          seen.liveness = LockLiveness::gone;
          return seen;
        case ProcessLiveness::unknown:
          break;
      }
    }
  }
  // A file that is not a whole lock's is being made (its creator writes it at once, and
  // reads it back before it acts) or was torn by a power cut: an eighth of this run's own
  // period tells the two apart.
  return watch_lease(files, name, seen, lease_period_of(files) / 8);
}

BookLock::BookLock(LockFileServices& files, std::string program)
    : files_(files), program_(std::move(program)) {}

BookLock::~BookLock() {
  release();
}

BookLock::Taken BookLock::take(const std::string& book_real_name) {
  name_ = book_real_name + std::string(kLockFileEnding);
  folder_ = folder_of(book_real_name);
  self_ = files_.this_process();
  lease_milliseconds_ = lease_period_of(files_);
  LockHolder me{self_, program_, lease_milliseconds_, 0};
  content_ = encode_lock_file(me);
  for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
    switch (make()) {
      case Made::made:
        return Taken::held;
      case Made::error:
        if (error_ == std::errc::permission_denied ||
            error_ == std::errc::operation_not_permitted ||
            error_ == std::errc::read_only_file_system) {
          return Taken::cannot_make;
        }
        return Taken::failed;
      case Made::taken:
        break;
    }
    switch (clear_planted(book_real_name)) {
      case Cleared::cleared:
        continue;
      case Cleared::kept:
        return Taken::planted;
      case Cleared::lock:
        break;
    }
    LockSeen seen = judge_lock_file(files_, name_);
    if (seen.error) {
      error_ = seen.error;
      return Taken::failed;
    }
    if (seen.liveness == LockLiveness::live) {
      other_holder_ = seen.holder;
      return Taken::live;
    }
    if (seen.liveness == LockLiveness::gone && !take_over(seen)) {
      other_holder_ = seen.holder;
      return Taken::live;
    }
  }
  return Taken::live;  // taken and let go of again and again: someone is at work
}

BookLock::Made BookLock::make() {
  error_ = files_.create_lock_file(name_, content_, file_);
  if (error_ == std::errc::file_exists) return Made::taken;
  if (error_) return Made::error;
  // Read back: a run that stood still between its creation and now may have been judged
  // gone (its file torn) and taken over.
  if (!content_is_ours()) {
    file_->close();
    if (read_error_) {
      // Just made, so in all likelihood this run's own: a run it stopped would only fail.
      (void)files_.remove_lock_file(name_.c_str());
      error_ = read_error_;
    }
    file_.reset();
    return read_error_ ? Made::error : Made::taken;
  }
  renewed_at_ = files_.now_milliseconds();
  std::error_code renewal_error;
  renewal_ = files_.start_renewal(lease_milliseconds_ / 4, {&BookLock::renew, this}, renewal_error);
  if (!renewal_) {
    // A lock that cannot be kept live would be judged gone while this run holds it.
    file_->close();
    file_.reset();
    (void)files_.remove_lock_file(name_.c_str());
    error_ = renewal_error;
    return Made::error;
  }
  return Made::made;
}

bool BookLock::take_over(const LockSeen& seen) {
  const std::string stale = folder_ + ".pbload-stale-lock-" + std::to_string(self_.pid) + "-" +
                            std::to_string(self_.start);
  if (std::error_code error = files_.rename_lock_file(name_, stale)) {
    return error == std::errc::no_such_file_or_directory;  // let go of meanwhile: make again
  }
  LockSeen moved = read_lock(files_, stale);
  if (moved.error || !same_bytes(std::span(moved.bytes).first(moved.size),
                                 std::span(seen.bytes).first(seen.size))) {
    // Not the file judged: a run made it meanwhile. Back, and it is live.
    (void)files_.rename_lock_file(stale, name_);
    return false;
  }
  // Where a view will not remove it yet, its unique name frees the lock's all the same.
  (void)files_.remove_lock_file(stale.c_str());
  return true;
}

// A file no loader could have made (not a regular file, or of an owner who may not write the
// book) is no lock: never followed nor watched, but moved aside and removed where this user
// may, and otherwise left to its owner, with words.
BookLock::Cleared BookLock::clear_planted(const std::string& book_real_name) {
  planted_ = files_.lock_name_owner(name_.c_str(), book_real_name);
  if (planted_.regular && planted_.owner_may_write) return Cleared::lock;
  const std::string aside = folder_ + ".pbload-planted-lock-" + std::to_string(self_.pid) + "-" +
                            std::to_string(self_.start);
  if (std::error_code error = files_.rename_lock_file(name_, aside)) {
    return error == std::errc::no_such_file_or_directory ? Cleared::cleared : Cleared::kept;
  }
  LockNameOwner moved = files_.lock_name_owner(aside.c_str(), book_real_name);
  if (moved.regular && moved.owner_may_write) {
    // A loader's lock made meanwhile, once the planted file went: back, to be judged.
    (void)files_.rename_lock_file(aside, name_);
    return Cleared::cleared;
  }
  (void)files_.remove_lock_file(aside.c_str());  // a folder stays aside, freeing the name
  return Cleared::cleared;
}

// A renewal that comes late (the process stood still) proves nothing of the time between:
// the lease has lapsed until still_ours() says otherwise.
void BookLock::renew(void* self_pointer) {
  auto& self = *static_cast<BookLock*>(self_pointer);
  const std::uint64_t now = self.files_.now_milliseconds();
  if (now - self.renewed_at_.load() >= self.lease_milliseconds_ / 2) self.lapsed_ = true;
  char digits[kLayout[kLease].width];
  put_digits(digits, sizeof digits, self.lease_.fetch_add(1) + 1);
  if (!self.file_->rewrite(kLeaseOffset, std::as_bytes(std::span(digits))) && !self.lapsed_) {
    self.renewed_at_ = now;
  }
}

bool BookLock::still_ours() {
  if (!held() || released_.load() || !content_is_ours()) return false;
  return true;
}

bool BookLock::content_is_ours() {
  LockFileBytes now{};
  std::size_t count = 0;
  read_error_ = files_.read_lock_file(name_.c_str(), now, count);
  if (read_error_ == std::errc::no_such_file_or_directory) read_error_ = {};
  if (read_error_ || count != kLockFileSize) return false;
  // All but the lease, which the renewal moves.
  return std::memcmp(now.data(), content_.data(), kLeaseOffset) == 0 &&
         std::memcmp(now.data() + kLeaseOffset + kLayout[kLease].width,
                     content_.data() + kLeaseOffset + kLayout[kLease].width,
                     kLockFileSize - kLeaseOffset - kLayout[kLease].width) == 0;
}

bool BookLock::lease_kept() {
  const std::uint64_t now = files_.now_milliseconds();
  if (!lapsed_.load() && now - renewed_at_.load() < lease_milliseconds_ / 2) return true;
  if (!still_ours()) return false;
  renewed_at_ = now;
  lapsed_ = false;
  return true;
}

void BookLock::release() {
  if (!held() || released_.exchange(true)) return;
  renewal_->stop();
  bool ours = content_is_ours();
  file_->close();
  if (ours) (void)files_.remove_lock_file(name_.c_str());
}

}  // namespace pbload
