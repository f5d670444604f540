// pbedit's side of the replace: the protocol's steps are protocol/book_replace.cc's.
#include "pbedit/edit_replace.h"

#include <algorithm>
#include <array>
#include <vector>

namespace pbload::edit {

std::string planted_words(const ReplaceOutcome& planted) {
  const char* what = planted.planted == PlantedKind::link          ? "a symbolic link"
                     : planted.planted == PlantedKind::not_regular ? "no regular file"
                                                                   : "a file";
  return planted.name + " is " + what + (planted.owner.empty() ? "" : " of user " + planted.owner);
}

EditOutcome edit_outcome_of(const ReplaceOutcome& replaced) {
  switch (replaced.failure) {
    case ReplaceFailure::none:
    case ReplaceFailure::stopped:
      return {};
    case ReplaceFailure::write_new:
      return edit_failed(EditFailure::write_new, replaced.error);
    case ReplaceFailure::keep_old:
      return edit_failed(EditFailure::keep_old, replaced.error);
    case ReplaceFailure::rename:
      return edit_failed(EditFailure::rename, replaced.error);
    case ReplaceFailure::name_backup:
      return edit_failed(EditFailure::name_backup, replaced.error);
    case ReplaceFailure::sync_folder:
      return edit_failed(EditFailure::sync_folder, replaced.error);
    case ReplaceFailure::held:
      return edit_failed(EditFailure::replace_held, replaced.error);
    case ReplaceFailure::planted: {
      EditOutcome outcome = edit_failed(EditFailure::planted);
      outcome.planted = planted_words(replaced);
      return outcome;
    }
    case ReplaceFailure::no_room:
      return edit_failed(EditFailure::no_room, {}, replaced.bytes);
  }
  return edit_failed(EditFailure::write_new, replaced.error);
}

EditOutcome replace_book(LockedBook& book, const WriteRecords& write_records) {
  EditOutcome written;
  ReplaceOutcome replaced = book.replace().replace([&](NewBookWriter& writer) {
    written = write_records(writer);
    return written.ok();
  });
  if (replaced.failure == ReplaceFailure::stopped) return written;
  return edit_outcome_of(replaced);
}

EditOutcome copy_records(LockedBook& book, std::uint64_t first, NewBookWriter& writer) {
  return book.read_blocks(first, book.record_count(), [&](std::span<const PhoneBookRecord> block) {
    std::error_code error = writer.add(block);
    return error ? edit_failed(EditFailure::write_new, error) : EditOutcome{};
  });
}

// How far ahead of the copy a backup is asked of the disk, and in steps of how much: its
// reading goes on while the copy waits for its writes. A backup of 11.9 GB under a full
// cache took 8.1 s so, 9.2 to 11.5 s 64 MiB ahead, against 7 s for cp and sync.
constexpr std::uint64_t kReadAhead = 256 << 20;
constexpr std::uint64_t kReadAheadStep = 64 << 20;

EditOutcome copy_held(HeldFile& file, NewBookWriter& writer) {
  // A write's worth a read, written as read; on the heap, as the writer's own block.
  std::vector<PhoneBookRecord> block(NewBookWriter::kRecordsPerWrite);
  const std::uint64_t end = file.size() / kRecordSize;
  std::uint64_t asked_to = 0;
  for (std::uint64_t first = 0; first < end;) {
    if (const std::uint64_t at = first * kRecordSize; asked_to < at + kReadAhead - kReadAheadStep) {
      file.read_ahead(asked_to, at + kReadAhead);
      asked_to = at + kReadAhead;
    }
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - first));
    ReadResult read = file.read_at(first * kRecordSize,
                                   std::as_writable_bytes(std::span(block).first(wanted)));
    if (read.error) return edit_failed(EditFailure::read_input, read.error);
    const std::size_t count = read.count / kRecordSize;
    // Shorter than when it was held: cut by someone who does not take the lock.
    if (count == 0) return edit_failed(EditFailure::read_input, std::make_error_code(std::errc::io_error));
    if (std::error_code error = writer.add(std::span(block).first(count)))
      return edit_failed(EditFailure::write_new, error);
    first += count;
    // The held file is the backup the replace will put its name over: its pages are of
    // no more use, and a backup read from the disk would otherwise fill the cache.
    file.let_go_before(first * kRecordSize);
  }
  return {};
}

}  // namespace pbload::edit
