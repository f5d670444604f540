// Keeps a load's appended bytes from piling up in the page cache: their writeback starts at
// once, is waited for a few MiB behind, and the written pages are then dropped.
#pragma once

#include <sys/types.h>

#include <system_error>

namespace pbload::posix {

// How far behind the end of the appended bytes their pages are waited for and dropped, and
// in steps of how much: enough for the disk to stay busy and for few calls, little enough to
// leave the machine's cache alone (at most about lag + step + one batch cached). Lags of 16 to
// 64 MiB were no faster. Writing past the cache (O_DIRECT) saved about half of the CPU but
// took longer: one batch at a time, the disk waited between batches; from a thread of its
// own, with two 512 KiB chunks in turn and the thread never idle, a load of 1.19 GB took
// 2.9 s against this window's 1.7 s, since a file's appends past the cache go to the disk
// one request at a time, where write-back keeps many in flight.
inline constexpr off_t kWritebackLag = 8 << 20;
inline constexpr off_t kDropStep = 4 << 20;
// A load that appends no more than this leaves the cache alone: its early writeback and
// its drops cost a short load more kernel time than its few pages take from the cache.
inline constexpr off_t kHandledFrom = 4 << 20;

// Whole pages of a file, [begin, end); empty when begin == end.
struct PageRange {
  off_t begin = 0;
  off_t end = 0;
};

off_t round_up_to_page(off_t offset, off_t page_size);

// The pages from dropped_to on that lie wholly kWritebackLag behind written_to, once they
// make up a step of at least kDropStep; empty before that.
PageRange pages_to_drop(off_t dropped_to, off_t written_to, off_t page_size);

// Told about each append and about the final sync of one file descriptor.
class WritebackWindow {
 public:
  // Pages holding bytes from before the first append are kept.
  explicit WritebackWindow(int fd);

  // [begin, end) was just written: once the load has appended more than kHandledFrom,
  // starts its writeback, then waits for the writeback of the pages far enough behind and
  // drops them. A failed wait is returned as a write error.
  std::error_code appended(off_t begin, off_t end);

  // Everything appended is on disk: drops the pages of it that are still cached, once per
  // append, in a load past kHandledFrom.
  void synced();

 private:
  int fd_;
  off_t page_size_;
  off_t first_append_ = -1;  // where the first append began; -1: none yet
  off_t first_page_ = -1;    // the first page that holds nothing but appended bytes
  off_t dropped_to_ = 0;     // a page boundary: appended pages below it are dropped already
  off_t written_to_ = 0;
  off_t synced_drop_to_ = -1;  // where the last drop after a sync ended
  bool can_wait_ = true;  // false once sync_file_range turns out not to work on this file
};

}  // namespace pbload::posix
