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
// - The book before the last edit that was put in place stays, under PHONEBK.pbedit-old
//   beside PHONEBK's real name, until the next edit is in place: an edit that fails or is
//   cut short leaves it, and an edit can be taken back by putting it in place again.
// - A killed run leaves at most the new book under PHONEBK.pbedit-new and the old book
//   under PHONEBK.pbedit-keep: before the commit a second name of PHONEBK itself, which
//   the next pbload or pbedit removes; after it the backup, which the next pbedit names
//   PHONEBK.pbedit-old (locked_book.cc).
//
// The steps, under the lock:
// 1. The new book is created beside the real name as PHONEBK.pbedit-new, never through a
//    link, given PHONEBK's owner, group and mode, written a block at a time and synced
//    (fsync). An interrupt meanwhile removes it; from its sync on, interrupts wait.
// 2. The old book is linked as PHONEBK.pbedit-keep; where the file system has no hard
//    links, it is written there as a copy and synced. The folder is synced: a rename that
//    survived a power cut the kept name did not would leave the old book with no name.
// 3. rename(PHONEBK.pbedit-new, PHONEBK): the commit point. The folder is synced, so that
//    the next rename cannot survive a power cut this one does not.
// 4. rename(PHONEBK.pbedit-keep, PHONEBK.pbedit-old): the backup replaced in one step; where
//    another program holds the earlier backup and renames cannot replace an open file
//    (Windows), its name is removed first.
// 5. The folder is synced, so that the backup's name survives a power cut.
// A failure before step 3 removes the new book and the kept one: PHONEBK is the old book,
// unchanged, with one name, and the backup is the one before.
#include "protocol/book_replace.h"

namespace pbload::edit {
namespace {

bool is_missing(std::error_code error) {
  return error == std::errc::no_such_file_or_directory;
}

// Step 2: a link costs nothing; a copy stands in where the file system has none.
EditOutcome keep_old_book(FileServices& files, LockedBook& book, const std::string& kept) {
  if (std::error_code error = files.remove(kept); error && !is_missing(error))
    return edit_failed(EditFailure::keep_old, error);
  std::error_code linked = add_hard_link(book.real_name(), kept);
  if (!linked) return {};
  if (linked != std::errc::operation_not_permitted && linked != std::errc::function_not_supported &&
      linked != std::errc::not_supported && linked != std::errc::too_many_links)
    return edit_failed(EditFailure::keep_old, linked);
  Opened<NewFile> copy = create_file_like(kept, book.real_name());
  if (copy.error) return edit_failed(EditFailure::keep_old, copy.error);
  NewBookWriter writer(*copy.file);
  if (EditOutcome copied = copy_records(book, 0, writer); !copied.ok()) return copied;
  std::error_code error = writer.flush();
  if (!error) error = copy.file->finish();
  return error ? edit_failed(EditFailure::keep_old, error) : EditOutcome{};
}

// Step 4. Where no rename replaces a file another program holds open (Windows without
// renames over an open file, a reader of the earlier backup), the earlier backup's name is
// freed first: for that moment the book it will name is under the kept name, never lost.
std::error_code name_backup(FileServices& files, const std::string& kept,
                            const std::string& backup) {
  std::error_code error = rename_over(kept, backup);
  if (!error || files.remove(backup)) return error;
  return rename_over(kept, backup);
}

// While the new book is written, an interrupt removes it: PHONEBK is as it was.
struct WritingNewBook {
  FileServices* files;
  const std::string* new_book;
};

std::string_view remove_new_book(void* context) {
  auto* writing = static_cast<WritingNewBook*>(context);
  (void)writing->files->remove(*writing->new_book);
  return "pbedit: interrupted; PHONEBK left unchanged\n";
}

// Step 1, in constant memory, a block of records at a time.
EditOutcome write_new_book(FileServices& files, LockedBook& book, const std::string& new_book,
                           const WriteRecords& write_records) {
  Opened<NewFile> created = create_file_like(new_book, book.real_name());
  if (created.error) return edit_failed(EditFailure::write_new, created.error);
  WritingNewBook writing{&files, &new_book};
  files.on_interrupt({&remove_new_book, &writing});
  NewBookWriter writer(*created.file);
  EditOutcome written = write_records(writer);
  if (written.ok()) {
    std::error_code error = writer.flush();
    if (!error) error = created.file->finish();
    if (error) written = edit_failed(EditFailure::write_new, error);
  }
  files.hold_interrupts();  // from here the run ends with the old book or the new one
  return written;
}

}  // namespace

std::error_code NewBookWriter::add(const PhoneBookRecord& record) {
  block_[filled_++] = record;
  ++count_;
  return filled_ == block_.size() ? flush() : std::error_code{};
}

std::error_code NewBookWriter::add(std::span<const PhoneBookRecord> records) {
  for (const PhoneBookRecord& record : records) {
    if (std::error_code error = add(record)) return error;
  }
  return {};
}

std::error_code NewBookWriter::flush() {
  std::span<const PhoneBookRecord> filled(block_.data(), filled_);
  filled_ = 0;
  return filled.empty() ? std::error_code{} : file_.write(std::as_bytes(filled));
}

EditOutcome copy_records(LockedBook& book, std::uint64_t first, NewBookWriter& writer) {
  return book.read_blocks(first, book.record_count(), [&](std::span<const PhoneBookRecord> block) {
    std::error_code error = writer.add(block);
    return error ? edit_failed(EditFailure::write_new, error) : EditOutcome{};
  });
}

EditOutcome replace_book(FileServices& files, LockedBook& book, const WriteRecords& write_records) {
  const std::string& real_name = book.real_name();
  const std::string new_book = real_name + kNewBookEnding;
  const std::string kept = real_name + kKeptBookEnding;
  EditOutcome outcome = write_new_book(files, book, new_book, write_records);
  if (outcome.ok()) outcome = keep_old_book(files, book, kept);
  if (outcome.ok()) {
    if (std::error_code error = files.sync_folder_of(real_name))
      outcome = edit_failed(EditFailure::keep_old, error);
  }
  if (outcome.ok()) {
    if (std::error_code error = rename_over(new_book, real_name))
      outcome = edit_failed(EditFailure::rename, error);
  }
  if (!outcome.ok()) {
    (void)files.remove(new_book);
    (void)files.remove(kept);
    return outcome;
  }
  if (std::error_code error = files.sync_folder_of(real_name))
    return edit_failed(EditFailure::sync_folder, error);
  if (std::error_code error = name_backup(files, kept, real_name + kOldBookEnding))
    return edit_failed(EditFailure::name_backup, error);
  if (std::error_code error = files.sync_folder_of(real_name))
    return edit_failed(EditFailure::sync_folder, error);
  return {};
}

}  // namespace pbload::edit
