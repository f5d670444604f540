// Writeback of appended ranges with sync_file_range, and their pages dropped with fadvise.
#include "platform/writeback_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_posix.h"

namespace pbload::posix {
namespace {

#ifndef SYNC_FILE_RANGE_WRITE
// Without sync_file_range (not Linux) nothing is started or waited for early: the final
// sync writes everything, and only then are the pages dropped. Called unqualified, so
// that this stand-in is found here and the C library's on Linux.
constexpr unsigned int SYNC_FILE_RANGE_WAIT_BEFORE = 1;
constexpr unsigned int SYNC_FILE_RANGE_WRITE = 2;
constexpr unsigned int SYNC_FILE_RANGE_WAIT_AFTER = 4;
int sync_file_range(int, off_t, off_t, unsigned int) {
  errno = ENOSYS;
  return -1;
}
#endif

// Errors that say the file (or the system) cannot wait for a range, not that writing failed.
bool is_unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == ESPIPE || error == EOPNOTSUPP;
}

// 0 once the range's writeback is done, or the errno of the wait.
int wait_for_writeback(int fd, PageRange range) {
  constexpr unsigned int kWait =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  int result = retry_interrupted(
      [&] { return sync_file_range(fd, range.begin, range.end - range.begin, kWait); });
  return result == 0 ? 0 : errno;
}

// Only advice: a page that cannot be dropped now stays cached, and nothing else changes.
void drop(int fd, off_t begin, off_t end) {
  ::posix_fadvise(fd, begin, end - begin, POSIX_FADV_DONTNEED);
}

}  // namespace

off_t round_up_to_page(off_t offset, off_t page_size) {
  return (offset + page_size - 1) / page_size * page_size;
}

PageRange pages_to_drop(off_t dropped_to, off_t written_to, off_t page_size) {
  off_t end = (written_to - kWritebackLag) / page_size * page_size;
  if (end - dropped_to < kDropStep) return {dropped_to, dropped_to};
  return {dropped_to, end};
}

WritebackWindow::WritebackWindow(int fd)
    : fd_(fd), page_size_(static_cast<off_t>(::sysconf(_SC_PAGESIZE))) {}

std::error_code WritebackWindow::appended(off_t begin, off_t end) {
  // Where the first append begins, not the size at open: a recovery may cut back first.
  // The page that holds the old end of the file (if it ends mid-page) holds old bytes
  // too: it is kept, so that a reader of the old records keeps its cache.
  if (first_append_ < 0) {
    first_append_ = begin;
    first_page_ = dropped_to_ = round_up_to_page(begin, page_size_);
  }
  written_to_ = end;
  if (end - first_append_ <= kHandledFrom) return {};
  // Only a start: any error it meets is left to the wait below or to the final sync.
  sync_file_range(fd_, begin, end - begin, SYNC_FILE_RANGE_WRITE);
  if (!can_wait_) return {};
  PageRange settled = pages_to_drop(dropped_to_, end, page_size_);
  if (settled.begin == settled.end) return {};
  // Waiting reports a write-back error and takes it off this descriptor, as fdatasync
  // does: the final sync would not see it again, so it fails the load here.
  if (int error = wait_for_writeback(fd_, settled)) {
    if (!is_unsupported(error)) return {error, std::system_category()};
    can_wait_ = false;  // unwaited pages may still be dirty: they are dropped after the sync
    return {};
  }
  drop(fd_, settled.begin, settled.end);
  dropped_to_ = settled.end;
  return {};
}

// All of this run's pages, in case a drop during the load left some behind. The range ends
// at the end of the file, so the kernel drops its last, partial page too.
void WritebackWindow::synced() {
  if (first_append_ < 0 || written_to_ - first_append_ <= kHandledFrom) return;
  if (written_to_ == synced_drop_to_ || written_to_ <= first_page_) return;
  drop(fd_, first_page_, written_to_);
  synced_drop_to_ = written_to_;
}

}  // namespace pbload::posix
