// pbedit's side of the replace: the protocol's steps are protocol/book_replace.cc's.
#include "pbedit/edit_replace.h"

namespace pbload::edit {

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

}  // namespace pbload::edit
