// One load into PHONEBK as a transaction: all of it committed, or none of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "platform/file_services.h"
#include "protocol/book_lock.h"
#include "undo/pending_loads.h"
#include "undo/undo_trust.h"

namespace pbload {

// Everything that can end a run other than a load that went through.
enum class Failure {
  none,
  read_source,         // reading the listing failed
  write_phone_book,    // appending, syncing or closing PHONEBK failed
  write_undo,          // writing the undo record failed
  out_of_memory,       // the run's buffers could not be allocated
  undo_distrusted,     // an undo record cannot be acted on: see undo
  recovery,            // taking back an unfinished load failed
  partial_record,      // PHONEBK ends in part of a record, and no undo record explains it
  hard_links,          // PHONEBK has more names than an undo file beside it can guard
  real_name,           // PHONEBK's own name, for an undo file beside it, cannot be found
  mounted_on_its_own,  // PHONEBK is a mount point, where an undo file beside it is not seen
  undo_name_too_long,  // the undo file beside PHONEBK would need too long a name
  append_only,         // PHONEBK may only be appended to, so no load could be cut back
  replaced_by_edit,    // PHONEBK is a mount of a book an edit replaced: loads would go to its backup
  locked,              // another run holds PHONEBK's lock file, live
  lock_not_made,       // this user may not make the lock file beside PHONEBK
  lock_failed,         // making, reading or taking over the lock file failed
  lock_lost,           // the lock file is no longer this run's: another run took it over
  lock_name_too_long,  // the lock file beside PHONEBK would need too long a name
  lock_not_a_file,        // no regular file stands at the lock file's name, and stays
  lock_of_another_owner,  // a file of a user who may not write PHONEBK stands there, and stays
  lock_unreadable,     // the lock file could not be read back: not known to be this run's
  end_unproven,        // where PHONEBK ends cannot be learnt from its file system
  end_moved,           // PHONEBK does not end where this load's records end
  several_names,       // PHONEBK has several names, and no beacon beside one guards the others
  mounted_unseen,      // PHONEBK is mounted on its own, where no beacon beside it is seen
};

struct Outcome {
  Failure failure = Failure::none;
  std::error_code error;
  std::uint64_t count = 0;  // a partial record's length, or the number of names
  UndoJudgement undo;       // undo_distrusted: why
  UndoEvidence evidence;    // undo_distrusted: what was found, and where
  std::string owner;        // lock_not_a_file, lock_of_another_owner: whose file stands there
  bool ok() const { return failure == Failure::none; }
};

// A failed outcome, without the designated initialisers GCC warns about.
inline Outcome failed(Failure failure, std::error_code error = {}, std::uint64_t count = 0) {
  Outcome outcome;
  outcome.failure = failure;
  outcome.error = error;
  outcome.count = count;
  return outcome;
}

class LoadTransaction {
 public:
  // Where each step has brought the load; set by the call that made it true.
  enum class State {
    opened,      // nothing done: earlier loads not yet looked at
    recovering,  // an earlier load's undo record found: judging it, taking it back
    begun,       // PHONEBK holds committed records only, and no undo record of this load
    recording,   // this load's undo record is being written: it may exist, nothing appended
    recorded,    // the undo record is durable: appends may follow
    synced,      // every appended byte is durable
    committed,   // the undo record is durably gone: the load is part of PHONEBK
    cut_back,    // PHONEBK is durably back at its committed size, the undo record gone
    failed,      // begin() failed: nothing more is done
    abandoned,   // the lock is another run's now: this one touches PHONEBK no more
  };

  // phone_book_name is the name PHONEBK was opened by. The load takes lock (its own when
  // none is given; one already held is kept), and lets go of its own when it ends.
  LoadTransaction(FileServices& files, PhoneBookFile& phone_book, std::string phone_book_name,
                  BookLock* lock = nullptr);
  ~LoadTransaction();
  LoadTransaction(const LoadTransaction&) = delete;
  LoadTransaction& operator=(const LoadTransaction&) = delete;

  State state() const { return state_.load(); }
  // PHONEBK's committed bytes: after begin(), what it holds.
  std::uint64_t committed_size() const { return committed_size_; }
  // The undo record concerned, as messages name it.
  const std::string& undo_words() const { return undo_words_; }
  // The lock file, as messages name it.
  const std::string& lock_words() const { return lock_->name(); }

  // Takes back a load an earlier run did not finish, and makes sure PHONEBK holds whole
  // records only.
  Outcome begin();
  // Appends whole records; the first call writes the undo record first.
  Outcome append(std::span<const std::byte> records);
  // Makes the load durable and commits it.
  Outcome commit();
  // Takes the load back. False when PHONEBK could not be cut back; its undo record then
  // stays, so that the next run finishes the job. Async-signal-safe, for an interrupt.
  bool cut_back();
  // Lets go of the lock file, when this load took it. Async-signal-safe, for an interrupt.
  void let_go_of_lock();

 private:
  enum class UndoHome { attribute, file_beside };

  Outcome take_lock();
  Outcome prove_end();
  bool lock_still_ours();
  Outcome lock_lost() const;
  Outcome find_beside_names();
  Outcome refuse_unseen_load() const;
  std::string home_words(const UndoEvidence& attribute) const;
  const std::string& beside_name(const UndoEvidence& found) const;
  Outcome recover(const FoundRecord& record);
  Outcome forget_recovered(const UndoEvidence& found);
  Outcome write_undo_record(std::span<const std::byte> first_record);
  static bool may_go_beside(std::error_code error);
  Outcome write_beacon();
  Outcome write_undo_file(std::span<const std::byte> bytes);
  bool discard_undo_record();
  void set_state(State to);

  FileServices& files_;
  PhoneBookFile& phone_book_;
  std::string phone_book_name_;
  UndoHome home_ = UndoHome::attribute;
  std::string real_name_;
  std::string undo_file_;                // beside the real name; empty when none can be there
  std::string beacon_;                   // the same, for the beacon
  bool beacon_written_ = false;          // this run created the beacon
  AttributeUndoRecordBytes record_bytes_{};  // in the attribute, and the beacon's copy
  UndoRecordBytes file_record_bytes_{};      // in a file beside
  Outcome file_beside_refused_;          // what stops an undo record beside PHONEBK, if anything
  std::string undo_words_;
  std::uint64_t committed_size_ = 0;
  std::unique_ptr<CreatedFile> undo_file_handle_;
  BookLock own_lock_;
  BookLock* lock_;
  bool took_lock_ = false;  // this load made the lock file, and lets go of it
  std::error_code real_name_error_;
  std::uint64_t end_ = 0;  // where this load's records end
  std::atomic<State> state_{State::opened};
};

}  // namespace pbload
