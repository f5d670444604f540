// Opening PHONEBK for an edit: the loader's open, lock and recovery, then what a killed
// edit left.
#include "pbedit/locked_book.h"

#include <algorithm>
#include <array>
#include <span>

#include "forms/record_blocks.h"
#include "pbedit/edit_replace.h"
#include "undo/pending_loads.h"
#include "undo/undo_record.h"

namespace pbload::edit {
namespace {

// While a pending load is taken back an interrupt says what pbload says; after it no
// byte of PHONEBK has changed.
std::string_view on_interrupt(void* context) {
  auto* transaction = static_cast<LoadTransaction*>(context);
  if (transaction != nullptr && transaction->state() == LoadTransaction::State::recovering) {
    return "error: interrupted while undoing an unfinished load of PHONEBK; its undo record "
           "kept for the next run!\n";
  }
  return kInterruptedWords;
}

// Under the lock, before the loader's open takes anything back: whether a killed load left
// an undo record beside or in the book, which the open would act on.
bool holds_pending_load(PhoneBookFile& file, const std::string& real_name) {
  std::uint64_t size = file.size_at_open();
  const BookReaders readers{
      [&file](const char* name) { return file.read_undo_attribute(name); },
      [&file](const std::string& name) { return file.read_undo_file(name); },
      [&file](std::uint64_t offset, std::span<std::byte> into, std::size_t& count) {
        ReadResult read = file.read_at(offset, into);
        count = read.count;
        return read.error;
      }};
  PendingLoads pending = look_for_pending_loads(
      readers, size, {undo_file_name(real_name), beacon_file_name(real_name)});
  return std::any_of(pending.in_order.begin(), pending.in_order.end(),
                     [](const FoundRecord& found) { return !found.judgement.holds_no_load(); });
}

}  // namespace

EditOutcome LockedBook::open(FileServices& files, bool dry_run) {
  // An edit never makes a book: one removed since the caller looked is no book.
  Opened<PhoneBookFile> opened =
      files.open_phone_book(kPhoneBookName, FileServices::Missing::refuse);
  if (opened.error == std::errc::no_such_file_or_directory)
    return edit_failed(EditFailure::no_book);
  // The platform's word for a FIFO, a device or a folder met as PHONEBK.
  if (opened.error == std::errc::invalid_argument || opened.error == std::errc::is_a_directory)
    return edit_failed(EditFailure::not_regular);
  if (opened.error) return edit_failed(EditFailure::open_book, opened.error);
  file_ = std::move(opened.file);
  if (std::error_code error = file_->find_real_name(real_name_)) {
    // A mount point here: the mount would stay on the old file, as other names would.
    if (error == std::errc::device_or_resource_busy) return edit_failed(EditFailure::mounted);
    return edit_failed(EditFailure::real_name, error);
  }

  // The lock file, held for the whole edit: no run through any view acts on PHONEBK, nor
  // on a name beside it, until this one has named its backup.
  lock_ = std::make_unique<BookLock>(files.lock_files(), "pbedit");
  switch (lock_->take(real_name_)) {
    case BookLock::Taken::held:
      break;
    case BookLock::Taken::live:
      return edit_failed(EditFailure::open_book,
                         std::make_error_code(std::errc::resource_unavailable_try_again));
    case BookLock::Taken::cannot_make:
      return edit_failed(EditFailure::may_not_replace, lock_->error());
    case BookLock::Taken::failed:
      return edit_failed(EditFailure::open_book, lock_->error());
    case BookLock::Taken::planted: {
      EditOutcome refused = edit_failed(EditFailure::load_refused);
      refused.load = failed(lock_->planted().regular ? Failure::lock_of_another_owner
                                                     : Failure::lock_not_a_file);
      refused.load.owner = lock_->planted().owner_name;
      refused.lock_words = lock_->name();
      return refused;
    }
  }
  if (dry_run && holds_pending_load(*file_, real_name_))
    return edit_failed(EditFailure::dry_run_meets_load);
  LoadTransaction transaction(files, *file_, kPhoneBookName, lock_.get());
  files.on_interrupt({&on_interrupt, &transaction});
  Outcome begun = transaction.begin();
  files.on_interrupt({&on_interrupt, nullptr});
  // Another run's live lock file is a lock held, as the open's is.
  if (begun.failure == Failure::locked) {
    return edit_failed(EditFailure::open_book,
                       std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  // A folder this user may not write: no replace could be made there either.
  if (begun.failure == Failure::lock_not_made) {
    return edit_failed(EditFailure::may_not_replace, begun.error);
  }
  if (!begun.ok()) {
    EditOutcome refused = edit_failed(EditFailure::load_refused);
    refused.load = begun;
    refused.undo_words = transaction.undo_words();
    refused.lock_words = transaction.lock_words();
    return refused;
  }
  size_ = transaction.committed_size();
  replace_ = std::make_unique<BookReplace>(files, *file_, real_name_, size_, kInterruptedWords);
  if (ReplaceOutcome recovered = replace_->recover(); !recovered.ok())
    return edit_outcome_of(recovered);
  // Other names would stay on the old book when the new one is renamed over this one.
  if (std::uint64_t links = file_->link_count(); links > 1)
    return edit_failed(EditFailure::hard_links, {}, links);
  return {};
}

EditOutcome LockedBook::read(std::uint64_t first, std::span<PhoneBookRecord> into,
                             std::size_t& count) {
  count = 0;
  if (first >= record_count()) return {};
  const auto wanted = static_cast<std::size_t>(
      std::min<std::uint64_t>(into.size(), record_count() - first));
  ReadResult read = file_->read_at(first * kRecordSize, std::as_writable_bytes(into.first(wanted)));
  if (read.error) return edit_failed(EditFailure::read_book, read.error);
  count = read.count / kRecordSize;
  return {};
}

EditOutcome LockedBook::read_blocks(
    std::uint64_t first, std::uint64_t end,
    const std::function<EditOutcome(std::span<const PhoneBookRecord>)>& use) {
  // Fewer records than the lock found: the file was cut by someone outside the lock.
  return forms::read_in_blocks<EditOutcome>(
      first, std::min(end, record_count()),
      [&](std::uint64_t from, std::span<PhoneBookRecord> into, std::size_t& count) {
        return read(from, into, count);
      },
      [&](std::span<const PhoneBookRecord> block, std::uint64_t) { return use(block); },
      [] { return edit_failed(EditFailure::read_book, std::make_error_code(std::errc::io_error)); });
}

}  // namespace pbload::edit
