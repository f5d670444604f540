// Replacing PHONEBK, and recovering from a replace that was killed: the one place that says
// in which order it happens, and why.
//
// Invariants. These hold at every instant, whenever the process or the machine stops:
//
//  1. PHONEBK's name gives the old book or the new one, whole: the new book is written and
//     made durable under its own name, and one rename puts it in place. PHONEBK is never
//     rewritten or cut back.
//  2. No load is lost: the whole replace runs under the loaders' exclusive lock on the old
//     book and under the lock file beside it (book_lock.h), which every view of the folder
//     honours, both taken by the loaders' own code before any pending load is taken back.
//     A loader that locks the old file after the rename sees that the name gives another
//     file, and opens that one; one that meets the lock file waits for the edit's end.
//  3. The new book is what the old one was but for its records: owner, group, mode, access
//     list, the user's attributes and the chattr flags that can be set again; one that
//     cannot be given stops the replace before its commit.
//  4. The backup (PHONEBK.pbedit-old) is the book before the last edit that was put in
//     place, until the next edit is in place: a replace that fails or is cut short leaves it.
//  5. Every name beside PHONEBK that a replace makes has one owner for its whole life, and
//     nothing else removes or renames it while that owner lives. The new book and the copy
//     are made only under PHONEBK's lock, so a run that holds it finds only a killed run's.
//     The lock file is held by the run that made them until it has named its backup, so a
//     run that took it finds only a killed run's kept book too. Where a lock file is not
//     seen (a version before it), the kept book is held under the loaders' lock by the run
//     that made it, from before its commit until it is the backup: PHONEBK's own second
//     name, or a copy the run locks. A kept book whose lock cannot be taken is a live
//     run's, and stops this one.
//  6. A kept book is whole: a hard link, or a copy written under PHONEBK.pbedit-copy,
//     synced, and only then renamed to the kept name.
//  7. A kept book found beside PHONEBK tells when its run was killed: before the commit it
//     is the book itself (its second name, or a copy equal to it) and the new book stands
//     beside it; after the commit the new book is PHONEBK. Before, it goes; after, it is
//     the backup that run was naming.
//  8. Names become durable in the order of the steps: the kept name before the commit
//     rename, the commit before the backup's rename, and the backup's name before the run
//     ends.
//  9. A step retries only for the error it exists for: the backup's name is freed first
//     only where no rename can replace a file something holds open (Windows).
// 10. A book that is a mount point here is never replaced (LockedBook refuses it): the mount
//     would stay on the old file. A mount elsewhere (a container's) cannot be seen, so the old
//     file durably carries the replaced mark before the commit, and every load through it
//     refuses (load_transaction.cc). A mark on a book that is still its real name is a killed
//     run's from before its commit, and goes. The new book never carries one.
// 11. A name beside PHONEBK that no run made (a symbolic link, no regular file, a file of
//     an owner who could not write PHONEBK) is never followed nor used: held without
//     following links or blocking, it stops only what needs its name, in words that name it.
//
// Steps, and the function that takes each (the state each sets, in BookReplace::State):
//
//   recover()            under the lock, before anything else: a kept book held by a live
//                        run stops here (held), as does one planted (a link, no regular
//                        file, an untrusted owner's); one from before the commit goes, one
//                        from after it is renamed the backup; the folder synced; then a
//                        killed run's new book and copy go. recovered.
//   replace()            refuses where the folder has less room than the old book's size
//                        (twice that where the old book must be copied).
//   write_new_book()     writing_new: PHONEBK.pbedit-new created, never through a link, with
//                        PHONEBK's owner, group, mode, access list, user attributes and
//                        chattr flags (a copy refused where one cannot be given); written a
//                        block at a time, synced.
//                        An interrupt meanwhile removes it; from its sync on, interrupts
//                        wait. new_written.
//   keep_old_book()      keeping_old: the old book linked as PHONEBK.pbedit-keep; where
//                        the file system has no hard links, copy_old_book(). The folder is
//                        synced: a rename that survived a power cut the kept name did not
//                        would leave the old book with no name. kept.
//   mark_replaced()      the mark on the old book, through its locked descriptor, fsync'd;
//                        nothing where the file system keeps no attributes. marked.
//   commit()             rename(PHONEBK.pbedit-new, PHONEBK): committed. The folder is
//                        synced, so that the next rename cannot survive a power cut this
//                        one does not.
//   name_backup()        rename(PHONEBK.pbedit-keep, PHONEBK.pbedit-old), the folder synced:
//                        done.
//   abandon()            any failure before the commit: the new book, the copy and the kept
//                        name this run made go. abandoned: PHONEBK is the old book,
//                        unchanged, with one name, and the backup is the one before.
#include "protocol/book_replace.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace pbload {
namespace {

bool is_missing(std::error_code error) {
  return error == std::errc::no_such_file_or_directory;
}

ReplaceOutcome replace_failed(ReplaceFailure failure, std::error_code error = {}) {
  ReplaceOutcome outcome;
  outcome.failure = failure;
  outcome.error = error;
  return outcome;
}

std::error_code removed_if_there(FileServices& files, const std::string& name) {
  std::error_code error = files.remove(name);
  return is_missing(error) ? std::error_code{} : error;
}

}  // namespace

std::error_code NewBookWriter::add(const PhoneBookRecord& record) {
  block_[filled_++] = record;
  ++count_;
  return filled_ == block_.size() ? flush() : std::error_code{};
}

std::error_code NewBookWriter::add(std::span<const PhoneBookRecord> records) {
  while (filled_ == 0 && records.size() >= block_.size()) {
    if (std::error_code error = file_.write(std::as_bytes(records.first(block_.size()))))
      return error;
    count_ += block_.size();
    records = records.subspan(block_.size());
  }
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

BookReplace::BookReplace(FileServices& files, PhoneBookFile& book, std::string real_name,
                         std::uint64_t size, std::string_view interrupted)
    : files_(files),
      replacing_(files.replace_files()),
      book_(book),
      real_name_(std::move(real_name)),
      size_(size),
      interrupted_(interrupted) {}

BookReplace::~BookReplace() = default;

bool BookReplace::trusted(std::uint32_t owner) const {
  return owner == 0 || owner == book_owner_ || owner == replacing_.this_user();
}

ReplaceOutcome BookReplace::planted(const std::string& name, std::error_code found) {
  ReplaceOutcome outcome = replace_failed(ReplaceFailure::planted, found);
  outcome.name = name;
  outcome.planted = found == std::errc::too_many_symbolic_link_levels ? PlantedKind::link
                    : found == std::errc::invalid_argument            ? PlantedKind::not_regular
                                                                      : PlantedKind::file;
  std::uint32_t owner = 0;
  if (!replacing_.owner_of_name(name, owner)) outcome.owner = replacing_.user_name(owner);
  return outcome;
}

ReplaceOutcome BookReplace::check_room(std::uint64_t bytes) {
  std::uint64_t free = 0;
  if (replacing_.free_space(real_name_, free) || free >= bytes) return {};
  ReplaceOutcome outcome = replace_failed(ReplaceFailure::no_room);
  outcome.bytes = bytes;
  return outcome;
}

void BookReplace::set_state(State from, State to) {
  assert(state_ == from);
  (void)from;
  state_ = to;
}

// ---- Recovery ----

ReplaceOutcome BookReplace::recover() {
  (void)replacing_.owner_of_name(real_name_, book_owner_);
  if (ReplaceOutcome kept = recover_kept_book(); !kept.ok()) return kept;
  (void)replaced_by_an_edit(book_, true);
  // Made only under PHONEBK's lock, which this run holds: a killed run's.
  if (ReplaceOutcome cleared = clear_killed_name(kNewBookEnding); !cleared.ok()) return cleared;
  if (ReplaceOutcome cleared = clear_killed_name(kCopyBookEnding); !cleared.ok()) return cleared;
  set_state(State::locked, State::recovered);
  return {};
}

// Removed, never opened: a planted one goes too where this user may remove it, and stops the
// run, named, where it may not.
ReplaceOutcome BookReplace::clear_killed_name(const char* ending) {
  std::error_code error = removed_if_there(files_, beside(ending));
  if (error == std::errc::operation_not_permitted || error == std::errc::permission_denied)
    return planted(beside(ending), {});
  return error ? replace_failed(ReplaceFailure::write_new, error) : ReplaceOutcome{};
}

// A kept book no live run holds: gone when its run was killed before the commit, else the
// backup it was naming. First, while a new book beside it still tells which.
ReplaceOutcome BookReplace::recover_kept_book() {
  const std::string kept = beside(kKeptBookEnding);
  FileIdentity found;
  std::error_code error = replacing_.identity_of_name(kept, found);
  if (is_missing(error)) return {};
  if (error) return replace_failed(ReplaceFailure::keep_old, error);
  if (book_.is_also_named(kept)) {
    // PHONEBK's own second name: its lock is this run's, so its maker is dead.
    error = files_.remove(kept);
  } else {
    Opened<HeldFile> held = replacing_.hold(kept);
    if (held.error == std::errc::resource_unavailable_try_again)
      return replace_failed(ReplaceFailure::held, held.error);
    if (held.error == std::errc::too_many_symbolic_link_levels ||
        held.error == std::errc::invalid_argument || (!held.error && !trusted(held.file->owner())))
      return planted(kept, held.error);
    if (held.error) return replace_failed(ReplaceFailure::keep_old, held.error);
    error = keep_is_before_commit(*held.file) ? files_.remove(kept)
                                              : replacing_.rename_over(kept, beside(kOldBookEnding));
  }
  if (!error) error = files_.sync_folder_of(real_name_);
  return error ? replace_failed(ReplaceFailure::keep_old, error) : ReplaceOutcome{};
}

// Before its commit a run leaves its new book beside the kept one; after it, none.
bool BookReplace::keep_is_before_commit(HeldFile& kept) {
  Opened<HeldFile> new_book = replacing_.hold(beside(kNewBookEnding));
  return (!new_book.error && trusted(new_book.file->owner())) || equals_book(kept);
}

bool BookReplace::equals_book(HeldFile& file) {
  if (file.size() != size_) return false;
  std::array<std::byte, 65536> theirs;
  std::array<std::byte, 65536> ours;
  for (std::uint64_t offset = 0; offset < size_; offset += theirs.size()) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(theirs.size(), size_ - offset));
    ReadResult a = file.read_at(offset, std::span(theirs).first(wanted));
    ReadResult b = book_.read_at(offset, std::span(ours).first(wanted));
    if (a.error || b.error || a.count != wanted || b.count != wanted) return false;
    if (std::memcmp(theirs.data(), ours.data(), wanted) != 0) return false;
  }
  return true;
}

// ---- The replace ----

ReplaceOutcome BookReplace::replace(const GiveRecords& give_records) {
  // The new book is about as large as the old one: refused before anything is written.
  if (ReplaceOutcome room = check_room(size_); !room.ok()) return room;
  ReplaceOutcome outcome = write_new_book(give_records);
  if (outcome.ok()) outcome = keep_old_book();
  if (outcome.ok()) outcome = mark_replaced();
  if (outcome.ok()) outcome = commit();
  if (outcome.ok()) return name_backup();
  if (state_ != State::committed) abandon();
  return outcome;
}

std::string_view BookReplace::remove_new_book(void* context) {
  auto* replace = static_cast<BookReplace*>(context);
  (void)replace->files_.remove(replace->beside(kNewBookEnding));
  return replace->interrupted_;
}

ReplaceOutcome BookReplace::write_new_book(const GiveRecords& give_records) {
  set_state(State::recovered, State::writing_new);
  Opened<NewFile> created = replacing_.create_file_like(beside(kNewBookEnding), real_name_);
  if (created.error) return replace_failed(ReplaceFailure::write_new, created.error);
  files_.on_interrupt({&BookReplace::remove_new_book, this});
  NewBookWriter writer(*created.file);
  ReplaceOutcome written;
  if (!give_records(writer)) written = replace_failed(ReplaceFailure::stopped);
  if (written.ok()) {
    std::error_code error = writer.flush();
    if (!error) error = created.file->finish();
    if (error) written = replace_failed(ReplaceFailure::write_new, error);
  }
  files_.hold_interrupts();  // from here the run ends with the old book or the new one
  if (written.ok()) set_state(State::writing_new, State::new_written);
  return written;
}

ReplaceOutcome BookReplace::keep_old_book() {
  set_state(State::new_written, State::keeping_old);
  const std::string kept = beside(kKeptBookEnding);
  std::error_code linked = replacing_.add_hard_link(real_name_, kept);
  if (linked && !has_no_hard_links(linked)) return replace_failed(ReplaceFailure::keep_old, linked);
  kept_made_ = !linked;
  if (linked) {
    if (ReplaceOutcome room = check_room(size_); !room.ok()) return room;
    if (ReplaceOutcome copied = copy_old_book(); !copied.ok()) return copied;
  }
  if (std::error_code error = files_.sync_folder_of(real_name_))
    return replace_failed(ReplaceFailure::keep_old, error);
  set_state(State::keeping_old, State::kept);
  return {};
}

// Where the file system has no hard links: a copy, whole and durable under a name of its
// own, held under the lock, then given the kept name.
ReplaceOutcome BookReplace::copy_old_book() {
  const std::string copy = beside(kCopyBookEnding);
  Opened<NewFile> created = replacing_.create_file_like(copy, real_name_);
  if (created.error) return replace_failed(ReplaceFailure::keep_old, created.error);
  NewBookWriter writer(*created.file);
  std::error_code error = copy_book(writer);
  if (!error) error = writer.flush();
  if (!error) error = created.file->finish();
  if (error) return replace_failed(ReplaceFailure::keep_old, error);
  Opened<HeldFile> held = replacing_.hold(copy);
  if (held.error) return replace_failed(ReplaceFailure::keep_old, held.error);
  held_kept_ = std::move(held.file);
  error = replacing_.rename_over(copy, beside(kKeptBookEnding));
  kept_made_ = !error;
  return error ? replace_failed(ReplaceFailure::keep_old, error) : ReplaceOutcome{};
}

std::error_code BookReplace::copy_book(NewBookWriter& writer) {
  std::array<PhoneBookRecord, 64> block;
  const std::uint64_t end = size_ / kRecordSize;
  for (std::uint64_t first = 0; first < end;) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - first));
    ReadResult read =
        book_.read_at(first * kRecordSize, std::as_writable_bytes(std::span(block).first(wanted)));
    if (read.error) return read.error;
    const std::size_t count = read.count / kRecordSize;
    // Fewer records than the lock found: the file was cut by someone outside the lock.
    if (count == 0) return std::make_error_code(std::errc::io_error);
    if (std::error_code error = writer.add(std::span(block).first(count))) return error;
    first += count;
  }
  return {};
}

ReplaceOutcome BookReplace::mark_replaced() {
  const std::byte mark[] = {std::byte{'1'}};
  std::error_code error = book_.create_undo_attribute(kReplacedMarkAttribute, mark);
  marked_ = !error;
  if (!error) error = book_.sync_all();
  // No attributes here: no view of this file system could show one either.
  if (error && !is_not_supported(error)) return replace_failed(ReplaceFailure::keep_old, error);
  set_state(State::kept, State::marked);
  return {};
}

ReplaceOutcome BookReplace::commit() {
  if (std::error_code error = replacing_.rename_over(beside(kNewBookEnding), real_name_))
    return replace_failed(ReplaceFailure::rename, error);
  set_state(State::marked, State::committed);
  if (std::error_code error = files_.sync_folder_of(real_name_))
    return replace_failed(ReplaceFailure::sync_folder, error);
  return {};
}

ReplaceOutcome BookReplace::name_backup() {
  const std::string kept = beside(kKeptBookEnding);
  const std::string backup = beside(kOldBookEnding);
  std::error_code error = replacing_.rename_over(kept, backup);
  // Where no rename replaces a file held open (a reader of the earlier backup on Windows),
  // its name is freed first: for that moment the book it will name is under the kept name.
  if (error && replacing_.held_open(error) && !files_.remove(backup))
    error = replacing_.rename_over(kept, backup);
  if (error) return replace_failed(ReplaceFailure::name_backup, error);
  if (std::error_code synced = files_.sync_folder_of(real_name_))
    return replace_failed(ReplaceFailure::sync_folder, synced);
  set_state(State::committed, State::done);
  return {};
}

void BookReplace::abandon() {
  assert(state_ != State::committed && state_ != State::done);
  held_kept_.reset();
  (void)files_.remove(beside(kNewBookEnding));
  (void)files_.remove(beside(kCopyBookEnding));
  if (kept_made_) (void)files_.remove(beside(kKeptBookEnding));
  // Should it stay, the next run finds it on a book still named PHONEBK, and removes it.
  if (marked_ && !book_.remove_undo_attribute(kReplacedMarkAttribute)) (void)book_.sync_all();
  state_ = State::abandoned;
}

// ---- For a load ----

bool replaced_by_an_edit(PhoneBookFile& book, bool named_here) {
  UndoEvidence mark = book.read_undo_attribute(kReplacedMarkAttribute);
  if (!mark.exists || mark.error) return false;
  if (!named_here) return true;
  if (!book.remove_undo_attribute(kReplacedMarkAttribute)) (void)book.sync_all();
  return false;
}

void clear_kept_second_name(FileServices& files, PhoneBookFile& book,
                            const std::string& real_name) {
  const std::string kept = real_name + kKeptBookEnding;
  if (book.link_count() != 2 || !book.is_also_named(kept)) return;
  if (files.remove(kept)) return;
  (void)files.sync_folder_of(real_name);
}

}  // namespace pbload
