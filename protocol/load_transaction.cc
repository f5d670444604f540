// The load's all-or-nothing protocol, in one place: recovery, the partial-record check, the
// undo record, the appends, the commit and the cut-back.
//
// Invariants. These hold at every instant, for every crash, kill or power cut:
//
//  1. Nothing this load appends reaches PHONEBK before an undo record naming PHONEBK's
//     committed size and the load's first record is durable: in PHONEBK's own extended
//     attribute, synced with fsync (an attribute is metadata, which fdatasync need not
//     write); or, where the file system keeps no attributes (or no room for one more), in
//     a file beside PHONEBK, its content and its name both synced.
//  1a. Every view sees a pending load. Before the attribute is made, the beacon's name
//     (PHONEBK.pbload-pending beside the real name) is durable: a view of the same folder
//     that shows no attributes (a network mount, Windows on a share) never appends while
//     it stands, since the attribute it cannot see would later take its appends back. The
//     beacon goes only after its attribute is durably gone. A view with attributes removes
//     a beacon whose attribute is gone. A load that could make no beacon (a book with
//     several names, or mounted on its own, or whose real name is unknown or too long)
//     refuses before its first append: a view of another name would not see it.
//  2. Every byte of the load is synced before its undo record goes. The record's durable
//     end (the attribute removed and fsync'd; the file beside zeroed and synced) is the
//     commit point. Status 0 is given only after it. A commit whose sync fails puts the
//     record back before the cut-back, so that a cut-back that fails too leaves it.
//  3. The attribute is read, written and removed only through the descriptor the load
//     appends to. No name is looked up, so every name, mount and move of PHONEBK sees the
//     same record, a copy that carries it carries its load, and no folder restore can
//     bring back half of a load. The kernel decides who may write it: whoever may write
//     PHONEBK.
//  4. A cut-back is durable before its undo record goes. When the cut-back fails, the
//     record stays, and the next run finishes the job.
//  5. Recovery acts only on a record that proves it belongs to the load after its size
//     (undo/undo_trust.h): intact, naming a whole number of records within the file, and
//     followed by less than a record or by a record each of whose 512-byte sectors is its
//     own bytes or zeros (a power cut may keep a new page of an append and lose the
//     rewrite of the page it shares with committed records). A file beside must also be a
//     regular file whose owner could write PHONEBK anyway; no file number decides, since
//     file systems renumber files. Anything else changes nothing and is left to a person,
//     with words that say what to do. Every program looks in one order
//     (undo/pending_loads.h): the attribute, the beacon, the file beside.
//  6. Nothing is ever appended after a partial record.
//  7. A file beside lies beside PHONEBK's real name as the system recorded it at the open,
//     checked to name the same file. Where it is the record's home, a PHONEBK with several
//     hard links, or mounted on its own, is refused: a file beside one of its names would
//     be missed through the others. A file an earlier version left is honoured where the
//     attribute is the home too.
//  8. A PHONEBK's name is durable before any undo record for it is written: the platform
//     syncs the folder as it creates the file, and no other step needs a folder sync
//     unless the record lives in a file beside.
//  9. This load's record is created, never put over another: one that appeared meanwhile
//     stops the load before anything is appended.
// 10. One loader at a time through every view: before it looks at anything, a load holds
//     the lock file beside PHONEBK's real name (protocol/book_lock.cc) besides flock and the
//     OFD lock, which stay in one machine's kernel on a network view. A live one ends the
//     run as the lock of the open does. A user who may not make it (a folder they may not
//     write) does not load: no view could see that load, nor make its own lock beside it.
//     It re-reads the lock before each cut, before the commit, and before an append where
//     its renewal stood still; once the lock is another run's, it touches PHONEBK no more
//     (abandoned), and what it left is a killed load's for that run to take back.
// 11. The committed size is learnt under the lock from the file system, past any size a
//     view keeps in its cache (PhoneBookFile::proven_size): no undo record names a size
//     a view had wrong, and no message counts a partial record from one.
// 12. Records are written at the end this load tracks, not where a view thinks the end is
//     (some ignore O_APPEND); before the commit the file system must show PHONEBK ending
//     exactly there, or the load fails and is cut back.
//
// Four syncs per load with the attribute: the beacon's folder (1a), the record (1), the
// data and the commit (2). A file beside needs four too: its data and its name. A load with nothing
// to append writes no record. The file beside is committed with zeros written over it rather than
// by emptying it: a data sync of a block in place needs no journal commit. A sector is written
// whole or not at all, so the 68-byte record is either intact or all zeros. The attribute's
// record (52 bytes, version 4) fits inside an ext4 inode: no block is allocated or freed.
//
// Steps, and the function that takes each (the state each sets, in LoadTransaction::State):
//
//   begin()              take_lock(), prove_end(), find_beside_names(): the real name and
//                        what a file beside cannot guard. look_for_pending_loads(): the home is the attribute, unless
//                        this view shows none. recover() each record found, in order
//                        (recovering, when there is one): cut back, sync,
//                        forget_recovered(). Refuse a partial record. begun.
//   append()             check the lease (else abandoned); the first call:
//                        refuse_unseen_load(); recording:
//                        write_undo_record(): write_beacon()
//                        and sync its folder, create the attribute and fsync; or create
//                        the file, write, sync it and its folder; recorded. Then appends.
//   commit()             sync PHONEBK's data, check its end and the lock: synced; remove
//                        the attribute and fsync, or zeros over the file and sync:
//                        committed; the beacon's or the file's name goes (closed first).
//   cut_back()           check the lock (else abandoned); truncate PHONEBK to its
//                        committed size and sync it: cut_back; then discard_undo_record().
//   let_go_of_lock()     at the end of the run, or on an interrupt after the cut-back.
#include "protocol/load_transaction.h"

#include <cassert>

#include "protocol/book_replace.h"
#include "record/phone_book_record.h"

namespace pbload {
namespace {

// The longest name of one folder entry most file systems take.
constexpr std::size_t kMaxNameLength = 255;

std::size_t last_component_length(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path.size() : path.size() - slash - 1;
}

using State = LoadTransaction::State;

// Each state, and the states its steps may lead to.
constexpr bool may_follow(State from, State to) {
  switch (from) {
    case State::opened:
      return to == State::recovering || to == State::begun || to == State::failed;
    case State::recovering:
      return to == State::recovering || to == State::begun || to == State::failed ||
             to == State::abandoned;
    case State::begun:
      return to == State::recording || to == State::committed || to == State::abandoned;
    case State::recording:
      return to == State::recorded || to == State::begun;
    case State::recorded:
      return to == State::synced || to == State::cut_back || to == State::abandoned;
    case State::synced:
      return to == State::committed || to == State::cut_back || to == State::abandoned;
    default:
      return false;  // committed, cut_back, failed and abandoned are ends
  }
}

}  // namespace

LoadTransaction::LoadTransaction(FileServices& files, PhoneBookFile& phone_book,
                                 std::string phone_book_name, BookLock* lock)
    : files_(files),
      phone_book_(phone_book),
      phone_book_name_(std::move(phone_book_name)),
      committed_size_(phone_book.size_at_open()),
      own_lock_(files.lock_files(), "pbload"),
      lock_(lock != nullptr ? lock : &own_lock_) {}

LoadTransaction::~LoadTransaction() {
  let_go_of_lock();
}

// Async-signal-safe: the interrupt's cut-back sets states too.
void LoadTransaction::set_state(State to) {
  assert(may_follow(state_.load(), to));
  state_ = to;
}

Outcome LoadTransaction::begin() {
  assert(state() == State::opened);
  Outcome outcome = take_lock();
  if (outcome.ok() && phone_book_.append_only()) outcome = failed(Failure::append_only);
  if (outcome.ok()) outcome = prove_end();
  if (!outcome.ok()) {
    set_state(State::failed);
    return outcome;
  }
  file_beside_refused_ = find_beside_names();
  // Reached through a mount of the old file, which an edit's rename could not move.
  if (replaced_by_an_edit(phone_book_, !real_name_.empty())) {
    set_state(State::failed);
    return failed(Failure::replaced_by_edit);
  }
  const ReadAt read_at = [this](std::uint64_t offset, std::span<std::byte> into,
                                std::size_t& count) {
    ReadResult read = phone_book_.read_at(offset, into);
    count = read.count;
    return read.error;
  };
  const BookReaders readers{
      [this](const char* name) { return phone_book_.read_undo_attribute(name); },
      [this](const std::string& name) { return phone_book_.read_undo_file(name); }, read_at};
  PendingLoads pending = look_for_pending_loads(readers, committed_size_, {undo_file_, beacon_});
  home_ = pending.attributes_seen ? UndoHome::attribute : UndoHome::file_beside;
  // Only a file system without attributes sends the record beside the file; any other error
  // of the attribute is judged as the record's own.
  outcome = home_ == UndoHome::file_beside ? file_beside_refused_ : Outcome{};
  undo_words_ = home_words(pending.attribute().found);
  for (const FoundRecord& record : pending.in_order) {
    if (outcome.ok()) outcome = recover(record);  // the words name the record concerned
  }
  if (outcome.ok()) undo_words_ = home_words(pending.attribute().found);
  std::uint64_t partial = committed_size_ % kRecordSize;
  if (outcome.ok() && partial != 0) outcome = failed(Failure::partial_record, {}, partial);
  end_ = committed_size_;
  phone_book_.append_at(end_);
  if (state() == State::abandoned) return outcome;
  set_state(outcome.ok() ? State::begun : State::failed);
  return outcome;
}

// Beside the real name, where every run through every view looks; beside the name it was
// opened by where the real name cannot be found.
Outcome LoadTransaction::take_lock() {
  real_name_error_ = phone_book_.find_real_name(real_name_);
  if (lock_->held()) return {};
  const std::string& beside = real_name_error_ ? phone_book_name_ : real_name_;
  if (last_component_length(beside) + kLockFileEnding.size() > kMaxNameLength) {
    return failed(Failure::lock_name_too_long);
  }
  switch (lock_->take(beside)) {
    case BookLock::Taken::held:
      took_lock_ = true;
      return {};
    case BookLock::Taken::live:
      return failed(Failure::locked);
    case BookLock::Taken::cannot_make:
      return failed(Failure::lock_not_made, lock_->error());
    case BookLock::Taken::planted: {
      Outcome outcome = failed(lock_->planted().regular ? Failure::lock_of_another_owner
                                                         : Failure::lock_not_a_file);
      outcome.owner = lock_->planted().owner_name;
      return outcome;
    }
    case BookLock::Taken::failed:
      break;
  }
  return failed(Failure::lock_failed, lock_->error());
}

// Under the lock no one else writes: the file system's size now is the committed one.
Outcome LoadTransaction::prove_end() {
  if (std::error_code error = phone_book_.proven_size(committed_size_)) {
    return failed(Failure::end_unproven, error);
  }
  return {};
}

// Async-signal-safe. Once it is not, it never is again: the run stops touching PHONEBK.
bool LoadTransaction::lock_still_ours() {
  if (state() == State::abandoned) return false;
  if (lock_->still_ours()) return true;
  set_state(State::abandoned);
  return false;
}

Outcome LoadTransaction::lock_lost() const {
  std::error_code unread = lock_->read_error();
  return unread ? failed(Failure::lock_unreadable, unread) : failed(Failure::lock_lost);
}

void LoadTransaction::let_go_of_lock() {
  if (took_lock_) lock_->release();
}

std::string LoadTransaction::home_words(const UndoEvidence& attribute) const {
  if (home_ == UndoHome::file_beside) return undo_file_;
  return undo_record_words(attribute, "PHONEBK", undo_file_);
}

Outcome LoadTransaction::find_beside_names() {
  if (std::error_code error = real_name_error_) {
    real_name_.clear();  // none that names this file here
    // Where an earlier version, not finding the real name either, put its record.
    undo_file_ = undo_file_name(phone_book_name_);
    beacon_ = beacon_file_name(phone_book_name_);
    if (error == std::errc::device_or_resource_busy) return failed(Failure::mounted_on_its_own);
    return failed(Failure::real_name, error);
  }
  undo_file_ = undo_file_name(real_name_);
  beacon_ = beacon_file_name(real_name_);
  if (last_component_length(beacon_) > kMaxNameLength) beacon_.clear();
  if (last_component_length(undo_file_) > kMaxNameLength) {
    undo_file_.clear();  // no version could have made it
    return failed(Failure::undo_name_too_long);
  }
  // An edit killed before its commit leaves its kept name on this very book, and as a
  // second name it would refuse a record beside it (protocol/book_replace.cc).
  clear_kept_second_name(files_, phone_book_, real_name_);
  if (phone_book_.link_count() > 1) {
    return failed(Failure::hard_links, {}, phone_book_.link_count());
  }
  return {};
}

Outcome LoadTransaction::recover(const FoundRecord& record) {
  const UndoEvidence& found = record.found;
  const UndoJudgement& judged = record.judgement;
  if (!found.exists || judged.verdict == UndoVerdict::none) return {};
  set_state(State::recovering);  // an interrupt from here on leaves the record for the next run
  undo_words_ = undo_record_words(found, "PHONEBK", beside_name(found));
  switch (judged.verdict) {
    case UndoVerdict::torn:
      break;  // nothing was appended under it
    case UndoVerdict::take_back:
      if (!lock_still_ours()) return lock_lost();
      if (std::error_code error = phone_book_.truncate(judged.record.size_at_open)) {
        return failed(Failure::recovery, error);
      }
      if (std::error_code error = phone_book_.sync_data()) {
        return failed(Failure::recovery, error);
      }
      committed_size_ = judged.record.size_at_open;
      break;
    default: {
      Outcome distrusted = failed(Failure::undo_distrusted);
      distrusted.undo = judged;
      distrusted.evidence = found;
      return distrusted;
    }
  }
  return forget_recovered(found);
}

const std::string& LoadTransaction::beside_name(const UndoEvidence& found) const {
  return found.place == UndoPlace::beacon ? beacon_ : undo_file_;
}

Outcome LoadTransaction::forget_recovered(const UndoEvidence& found) {
  std::error_code error;
  if (found.place == UndoPlace::attribute) {
    error = phone_book_.remove_undo_attribute(kUndoAttributeName);
    if (!error) error = phone_book_.sync_all();
  } else if (found.place == UndoPlace::beacon) {
    // Stale, or its attribute is durably gone: should it come back after a crash, it is
    // only stale again.
    error = files_.remove(beacon_);
    if (error == std::errc::no_such_file_or_directory) error = {};
  } else {
    // Emptied first where we may, so that no other name of it can be put back to act again;
    // its removal made durable, since with the attribute nothing later syncs the folder.
    (void)files_.truncate_file(undo_file_, 0);
    error = files_.remove(undo_file_);
    if (!error) error = files_.sync_folder_of(undo_file_);
  }
  return error ? failed(Failure::recovery, error) : Outcome{};
}

// Where no beacon can stand, a view without attributes would append under a load it cannot
// see, and a later run would cut its records away with this load's.
Outcome LoadTransaction::refuse_unseen_load() const {
  if (home_ != UndoHome::attribute) return {};
  if (file_beside_refused_.ok()) {
    return beacon_.empty() ? failed(Failure::undo_name_too_long) : Outcome{};
  }
  switch (file_beside_refused_.failure) {
    case Failure::hard_links:
      return failed(Failure::several_names, {}, file_beside_refused_.count);
    case Failure::mounted_on_its_own:
      return failed(Failure::mounted_unseen);
    default:
      return file_beside_refused_;  // no real name, or one too long: their own words
  }
}

Outcome LoadTransaction::write_undo_record(std::span<const std::byte> first_record) {
  if (Outcome refused = refuse_unseen_load(); !refused.ok()) return refused;
  set_state(State::recording);
  if (home_ == UndoHome::attribute) {
    record_bytes_ = encode_attribute_undo_record(make_undo_record(committed_size_, 0, first_record));
    if (Outcome beacon = write_beacon(); !beacon.ok()) {
      set_state(State::begun);
      return beacon;
    }
    std::error_code error = phone_book_.create_undo_attribute(kUndoAttributeName, record_bytes_);
    // A file system may read attributes it cannot keep, and a file's attributes may fill
    // the room the file system gives them: the record goes beside after all.
    if (error && may_go_beside(error) && file_beside_refused_.ok()) {
      discard_undo_record();
      home_ = UndoHome::file_beside;
      undo_words_ = undo_file_;
    } else if (error) {
      discard_undo_record();  // the beacon, whose attribute was never made
      set_state(State::begun);
      return is_not_supported(error) ? file_beside_refused_ : failed(Failure::write_undo, error);
    }
  }
  if (home_ == UndoHome::file_beside) {
    return write_undo_file(encode_undo_record(
        make_undo_record(committed_size_, phone_book_.identity().inode, first_record)));
  }
  if (std::error_code synced = phone_book_.sync_all()) {
    discard_undo_record();  // created by this run, with nothing appended under it
    set_state(State::begun);
    return failed(Failure::write_undo, synced);
  }
  set_state(State::recorded);
  return {};
}

bool LoadTransaction::may_go_beside(std::error_code error) {
  return is_not_supported(error) || error == std::errc::no_space_on_device ||
         error == std::errc::argument_list_too_long;
}

// The lock file stood beside PHONEBK, so this user may make files there: a beacon that
// cannot be made is a failure like any other.
Outcome LoadTransaction::write_beacon() {
  Opened<CreatedFile> created = phone_book_.create_undo_file(beacon_);
  std::error_code error = created.error;
  if (!error) beacon_written_ = true;
  // Its copy of the record is for words only: its name is what must be durable.
  if (!error) error = created.file->write(record_bytes_);
  if (!error) error = files_.sync_folder_of(beacon_);
  if (!error) return {};
  if (beacon_written_) discard_undo_record();
  undo_words_ = beacon_;
  return failed(Failure::write_undo, error);
}

Outcome LoadTransaction::write_undo_file(std::span<const std::byte> bytes) {
  std::copy(bytes.begin(), bytes.end(), file_record_bytes_.begin());
  Opened<CreatedFile> created = phone_book_.create_undo_file(undo_file_);
  if (created.error) {
    set_state(State::begun);
    return failed(Failure::write_undo, created.error);
  }
  undo_file_handle_ = std::move(created.file);
  std::error_code error = undo_file_handle_->write(bytes);
  if (!error) error = undo_file_handle_->sync();
  if (!error) error = files_.sync_folder_of(undo_file_);
  if (error) {
    // Created exclusively, so it is this run's own: nothing was appended yet, and a half
    // written one would only stop the next run.
    discard_undo_record();
    undo_file_handle_.reset();
    set_state(State::begun);
    return failed(Failure::write_undo, error);
  }
  set_state(State::recorded);
  return {};
}

Outcome LoadTransaction::append(std::span<const std::byte> records) {
  if (records.empty()) return {};
  // A run that stood still past its lease may have been taken over meanwhile: it writes
  // neither an undo record nor records then (its undo record would stop every later run).
  if (!lock_->lease_kept()) {
    set_state(State::abandoned);
    return lock_lost();
  }
  if (state() == State::begun) {
    if (Outcome written = write_undo_record(records.first(kRecordSize)); !written.ok()) {
      return written;
    }
    if (!lock_->lease_kept()) {
      set_state(State::abandoned);
      return lock_lost();
    }
  }
  assert(state() == State::recorded);
  if (std::error_code error = phone_book_.append(records)) {
    return failed(Failure::write_phone_book, error);
  }
  end_ += records.size();
  return {};
}

Outcome LoadTransaction::commit() {
  assert(state() == State::begun || state() == State::recorded);
  if (std::error_code error = phone_book_.sync_data()) {
    return failed(Failure::write_phone_book, error);
  }
  if (state() == State::begun) {  // nothing was appended
    if (!lock_still_ours()) return lock_lost();
    set_state(State::committed);
    return {};
  }
  std::uint64_t size = 0;
  if (std::error_code error = phone_book_.proven_size(size)) {
    return failed(Failure::end_unproven, error);
  }
  if (size != end_) return failed(Failure::end_moved, {}, size);
  if (!lock_still_ours()) return lock_lost();
  set_state(State::synced);
  std::error_code error;
  if (home_ == UndoHome::attribute) {
    error = phone_book_.remove_undo_attribute(kUndoAttributeName);
    if (!error) error = phone_book_.sync_all();
    // Not known to be gone: put back, so that a cut-back that fails next leaves it for the
    // next run.
    if (error) (void)phone_book_.create_undo_attribute(kUndoAttributeName, record_bytes_);
  } else {
    error = undo_file_handle_->overwrite(UndoRecordBytes{});
    if (!error) error = undo_file_handle_->sync();
    // The same for the file beside: its record back over the zeros.
    if (error) (void)undo_file_handle_->overwrite(file_record_bytes_);
  }
  if (error) return failed(Failure::write_undo, error);
  set_state(State::committed);
  // Committed. A beacon left by a failed removal is stale, and the next run with attributes
  // removes it; a record of zeros left beside undoes nothing. Closed before removed: some
  // views refuse to remove an open file.
  if (beacon_written_) (void)files_.remove(beacon_);
  if (home_ == UndoHome::file_beside) {
    undo_file_handle_->close();
    (void)files_.remove(undo_file_);
    undo_file_handle_.reset();
  }
  return {};
}

bool LoadTransaction::discard_undo_record() {
  if (home_ == UndoHome::attribute) {
    std::error_code error = phone_book_.remove_undo_attribute(kUndoAttributeName);
    if (!error) error = phone_book_.sync_all();
    // The beacon goes only after its attribute is durably gone.
    if (!error && beacon_written_) {
      if (std::error_code removed = files_.remove(beacon_);
          removed && removed != std::errc::no_such_file_or_directory) {
        error = removed;
      }
    }
    return !error;
  }
  std::error_code error = undo_file_handle_ ? undo_file_handle_->truncate(0) : std::error_code{};
  if (undo_file_handle_) undo_file_handle_->close();
  if (std::error_code removed = files_.remove(undo_file_); !error) error = removed;
  return !error;
}

bool LoadTransaction::cut_back() {
  switch (state()) {
    case State::recording:
      discard_undo_record();  // nothing was appended under it
      set_state(State::begun);
      return true;
    case State::recorded:
    case State::synced:
      break;
    case State::abandoned:
      return false;  // its records are the new holder's to take back
    default:
      return true;  // nothing of this load is in PHONEBK
  }
  if (!lock_still_ours()) return false;
  if (phone_book_.truncate(committed_size_) || phone_book_.sync_data()) return false;
  set_state(State::cut_back);
  discard_undo_record();  // were it left, it would only undo nothing
  return true;
}

}  // namespace pbload
