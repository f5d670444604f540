// Opening PHONEBK for an edit: the loader's open, lock and recovery, then what a killed
// edit left.
#include "pbedit/locked_book.h"

#include <algorithm>
#include <array>
#include <span>

#include "forms/record_blocks.h"
#include "platform/file_replace.h"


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
  return "pbedit: interrupted; PHONEBK left unchanged\n";
}

bool is_missing(std::error_code error) {
  return error == std::errc::no_such_file_or_directory;
}

}  // namespace

EditOutcome LockedBook::open(FileServices& files) {
  Opened<PhoneBookFile> opened = files.open_phone_book(kPhoneBookName);
  if (opened.error) return edit_failed(EditFailure::open_book, opened.error);
  file_ = std::move(opened.file);
  if (std::error_code error = file_->find_real_name(real_name_))
    return edit_failed(EditFailure::real_name, error);
  if (EditOutcome cleared = clear_killed_edit(files); !cleared.ok()) return cleared;

  LoadTransaction transaction(files, *file_, kPhoneBookName);
  files.on_interrupt({&on_interrupt, &transaction});
  Outcome begun = transaction.begin();
  files.on_interrupt({&on_interrupt, nullptr});
  if (!begun.ok()) {
    EditOutcome refused = edit_failed(EditFailure::load_refused);
    refused.load = begun;
    refused.undo_words = transaction.undo_words();
    return refused;
  }
  // Other names would stay on the old book when the new one is renamed over this one.
  if (std::uint64_t links = file_->link_count(); links > 1)
    return edit_failed(EditFailure::hard_links, {}, links);
  size_ = transaction.committed_size();
  return {};
}

// A killed edit may have left its new book, and the old book under its kept name once the
// new one was in place: that is the backup the edit was naming, and is named so now.
EditOutcome LockedBook::clear_killed_edit(FileServices& files) {
  std::error_code error = files.remove(real_name_ + kNewBookEnding);
  if (error && !is_missing(error)) return edit_failed(EditFailure::write_new, error);
  const std::string kept = real_name_ + kKeptBookEnding;
  FileIdentity kept_file;
  if (identity_of_name(kept, kept_file) || file_->is_also_named(kept)) return {};
  if ((error = rename_over(kept, real_name_ + kOldBookEnding)))
    return edit_failed(EditFailure::keep_old, error);
  if ((error = files.sync_folder_of(real_name_))) return edit_failed(EditFailure::keep_old, error);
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
