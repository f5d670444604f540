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
//    link, given PHONEBK's owner, group and mode, written a block at a time and synced
//    (fsync). An interrupt meanwhile removes it; from its sync on, interrupts wait.
// 2. The old book's earlier backup is removed and the old book linked under the backup's
//    name; where the file system has no hard links, it is written there as a copy.
// 3. rename(PHONEBK.pbedit-new, PHONEBK): the commit point.
// 4. The folder is synced, so that the rename and the backup's name survive a power cut.
// A failure before step 3 removes the new book, and the backup's name when it is a link to
// PHONEBK itself: PHONEBK is the old book, unchanged, with one name.
#include "pbedit/book_replace.h"

namespace pbload::edit {
namespace {

bool is_missing(std::error_code error) {
  return error == std::errc::no_such_file_or_directory;
}

// Step 2: a link costs nothing; a copy stands in where the file system has none.
EditOutcome keep_old_book(FileServices& files, LockedBook& book, const std::string& backup,
                          bool& linked_to_book) {
  if (std::error_code error = files.remove(backup); error && !is_missing(error))
    return edit_failed(EditFailure::keep_old, error);
  std::error_code linked = add_hard_link(book.real_name(), backup);
  linked_to_book = !linked;
  if (!linked) return {};
  if (linked != std::errc::operation_not_permitted && linked != std::errc::function_not_supported &&
      linked != std::errc::not_supported && linked != std::errc::too_many_links)
    return edit_failed(EditFailure::keep_old, linked);
  Opened<NewFile> copy = create_file_like(backup, book.real_name());
  if (copy.error) return edit_failed(EditFailure::keep_old, copy.error);
  NewBookWriter writer(*copy.file);
  if (EditOutcome copied = copy_records(book, 0, writer); !copied.ok()) return copied;
  std::error_code error = writer.flush();
  if (!error) error = copy.file->finish();
  return error ? edit_failed(EditFailure::keep_old, error) : EditOutcome{};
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
  std::array<PhoneBookRecord, 64> block;
  for (std::size_t count = block.size(); count == block.size(); first += count) {
    if (EditOutcome read = book.read(first, block, count); !read.ok()) return read;
    if (std::error_code error = writer.add(std::span(block).first(count)))
      return edit_failed(EditFailure::write_new, error);
  }
  return {};
}

EditOutcome replace_book(FileServices& files, LockedBook& book, const WriteRecords& write_records) {
  const std::string& real_name = book.real_name();
  const std::string new_book = real_name + kNewBookEnding;
  const std::string backup = real_name + kOldBookEnding;
  bool linked_to_book = false;
  EditOutcome outcome = write_new_book(files, book, new_book, write_records);
  if (outcome.ok()) outcome = keep_old_book(files, book, backup, linked_to_book);
  if (outcome.ok()) {
    if (std::error_code error = rename_over(new_book, real_name))
      outcome = edit_failed(EditFailure::rename, error);
  }
  if (!outcome.ok()) {
    (void)files.remove(new_book);
    // Linked and not renamed over, the backup is a second name of PHONEBK itself.
    if (linked_to_book) (void)files.remove(backup);
    return outcome;
  }
  if (std::error_code error = files.sync_folder_of(real_name))
    return edit_failed(EditFailure::sync_folder, error);
  return {};
}

}  // namespace pbload::edit
