// Replacing PHONEBK: the one place that says in which order it happens, and why.
//
// What holds at every instant, whenever the process or the machine stops:
// - PHONEBK's name gives the old book or the new one, whole: the new book is written and
//   made durable under another name, and one rename puts it in place. PHONEBK is never
//   rewritten or cut back.
// - The new book has the old one's owner, group and mode: an edit does not change who may
//   read it or load into it.
// - No load is lost: all of it happens under the loaders' exclusive lock on the old book,
//   taken by the loaders' own open, after any pending load was taken back by their own
//   code (locked_book.cc). A loader that opens the old file and locks it after the rename
//   sees that the name gives another file, and opens that one.
// - The old book stays, under PHONEBK.pbedit-old beside PHONEBK's real name, until the next
//   edit: an edit can be taken back by putting it in place again.
// - A killed run leaves at most the new book under PHONEBK.pbedit-new, and, when it died
//   between the link and the rename, the backup name as a second name of PHONEBK; the next
//   run removes both before anything else (locked_book.cc).
//
// The steps, under the lock:
// 1. The new book is created beside the real name as PHONEBK.pbedit-new, never through a
//    link, given PHONEBK's owner, group and mode, written and synced (fsync).
// 2. The old book's earlier backup is removed and the old book linked under the backup's
//    name; where the file system has no hard links, it is written there as a copy.
// 3. rename(PHONEBK.pbedit-new, PHONEBK): the commit point.
// 4. The folder is synced, so that the rename and the backup's name survive a power cut.
// A failure before step 3 removes the new book: PHONEBK is the old book, unchanged.
#include "pbedit/book_replace.h"

#include "platform/file_replace.h"

namespace pbload::edit {
namespace {

bool is_missing(std::error_code error) {
  return error == std::errc::no_such_file_or_directory;
}

std::span<const std::byte> bytes_of(std::span<const PhoneBookRecord> records) {
  return std::as_bytes(records);
}

// Step 2: a link costs nothing; a copy stands in where the file system has none.
std::error_code keep_old_book(FileServices& files, const LockedBook& book,
                              const std::string& backup) {
  if (std::error_code error = files.remove(backup); error && !is_missing(error)) return error;
  std::error_code linked = add_hard_link(book.real_name(), backup);
  if (!linked) return {};
  if (linked != std::errc::operation_not_permitted && linked != std::errc::function_not_supported &&
      linked != std::errc::not_supported && linked != std::errc::too_many_links)
    return linked;
  return write_new_file_like(backup, book.real_name(), bytes_of(book.records()));
}

}  // namespace

EditOutcome replace_book(FileServices& files, LockedBook& book,
                         std::span<const PhoneBookRecord> records) {
  const std::string& real_name = book.real_name();
  const std::string new_book = real_name + kNewBookEnding;
  const std::string backup = real_name + kOldBookEnding;
  files.hold_interrupts();  // from here the run ends with the old book or the new one
  if (std::error_code error = write_new_file_like(new_book, real_name, bytes_of(records))) {
    (void)files.remove(new_book);
    return edit_failed(EditFailure::write_new, error);
  }
  if (std::error_code error = keep_old_book(files, book, backup)) {
    (void)files.remove(new_book);
    return edit_failed(EditFailure::keep_old, error);
  }
  if (std::error_code error = rename_over(new_book, real_name)) {
    (void)files.remove(new_book);
    return edit_failed(EditFailure::rename, error);
  }
  if (std::error_code error = files.sync_folder_of(real_name))
    return edit_failed(EditFailure::sync_folder, error);
  return {};
}

}  // namespace pbload::edit
