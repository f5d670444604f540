// A move-only owner of a POSIX file descriptor, errno as an error_code, the one retry of an
// interrupted call, the unlink a view may delay, and the one write-all and read-full loop
// of the POSIX side.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>
#include <utility>

namespace pbload {

inline std::error_code last_error() {
  return {errno, std::system_category()};
}

// Makes call until it fails with something other than EINTR: a signal that interrupts a
// call is no failure of it. Async-signal-safe when call is.
template <class Call>
inline auto retry_interrupted(Call call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}

// ftruncate, retried when a signal interrupts it. Async-signal-safe, for the handlers too.
inline int truncate_retrying(int fd, off_t size) {
  return retry_interrupted([&] { return ::ftruncate(fd, size); });
}

// unlink, tried again for up to a second while it fails with EBUSY: a FUSE view that will not
// unlink an open file (smbnetfs) gets the release of a handle just closed only after close
// returns. Async-signal-safe.
inline int unlink_once_released(const char* name) {
  int result = ::unlink(name);
  for (int wait = 0; result != 0 && errno == EBUSY && wait < 100; ++wait) {
    const struct timespec pause {0, 10'000'000};
    ::nanosleep(&pause, nullptr);
    result = ::unlink(name);
  }
  return result;
}

// Writes all of bytes, retrying short writes and interrupted calls; at offset when it is not
// negative (pwrite), else at the file's position. Async-signal-safe.
inline std::error_code write_all(int fd, std::span<const std::byte> bytes, off_t offset = -1) {
  while (!bytes.empty()) {
    ssize_t written = retry_interrupted([&] {
      return offset < 0 ? ::write(fd, bytes.data(), bytes.size())
                        : ::pwrite(fd, bytes.data(), bytes.size(), offset);
    });
    if (written < 0) return last_error();
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    if (offset >= 0) offset += written;
  }
  return {};
}

// Reads until buffer is full, the end of the file or an error; from offset when it is not
// negative (pread), else from the file's position. count is short only at the end.
inline std::error_code read_full(int fd, std::span<std::byte> buffer, std::size_t& count,
                                 off_t offset = -1) {
  count = 0;
  while (count < buffer.size()) {
    std::byte* into = buffer.data() + count;
    std::size_t wanted = buffer.size() - count;
    ssize_t got = retry_interrupted([&] {
      return offset < 0 ? ::read(fd, into, wanted)
                        : ::pread(fd, into, wanted, offset + static_cast<off_t>(count));
    });
    if (got < 0) return last_error();
    if (got == 0) break;
    count += static_cast<std::size_t>(got);
  }
  return {};
}

// The file's size as its file system has it now: statx with AT_STATX_FORCE_SYNC makes a
// network or FUSE view ask its server, past the size it keeps in its cache. A kernel or C
// library without statx gives fstat's, which is exact on a local file system.
inline std::error_code proven_size_of(int fd, std::uint64_t& size) {
#ifdef STATX_SIZE
  struct statx status {};
  int result = ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &status);
  if (result == 0 && (status.stx_mask & STATX_SIZE)) {
    size = status.stx_size;
    return {};
  }
  if (result != 0 && errno != ENOSYS && errno != EINVAL && errno != EPERM) return last_error();
#endif
  struct stat plain {};
  if (::fstat(fd, &plain) != 0) return last_error();
  size = static_cast<std::uint64_t>(plain.st_size);
  return {};
}

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes the descriptor. Linux frees it even when close fails, so it is never retried.
  std::error_code close() {
    int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return last_error();
    return {};
  }

 private:
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

  int fd_ = -1;
};

}  // namespace pbload
