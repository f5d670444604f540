// One load into PHONEBK as a transaction: all of it committed, or none of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "platform/file_services.h"
#include "undo/pending_loads.h"
#include "undo/undo_trust.h"

namespace pbload {

// Beside PHONEBK's real name, the name an edit gives the book it replaces until its new book
// is in place: a second name of PHONEBK itself while the edit runs.
inline constexpr const char* kEditKeptBookEnding = ".pbedit-keep";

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
};

struct Outcome {
  Failure failure = Failure::none;
  std::error_code error;
  std::uint64_t count = 0;  // a partial record's length, or the number of names
  UndoJudgement undo;       // undo_distrusted: why
  UndoEvidence evidence;    // undo_distrusted: what was found, and where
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
    failed,      // begin() or a cut-back failed: nothing more is done
  };

  // phone_book_name is the name PHONEBK was opened by.
  LoadTransaction(FileServices& files, PhoneBookFile& phone_book, std::string phone_book_name);

  State state() const { return state_.load(); }
  // PHONEBK's committed bytes: after begin(), what it holds.
  std::uint64_t committed_size() const { return committed_size_; }
  // The undo record concerned, as messages name it.
  const std::string& undo_words() const { return undo_words_; }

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

 private:
  enum class UndoHome { attribute, file_beside };

  Outcome find_beside_names();
  void clear_killed_edit_backup();
  std::string home_words(const UndoEvidence& attribute) const;
  const std::string& beside_name(const UndoEvidence& found) const;
  Outcome recover(const FoundRecord& record);
  Outcome forget_recovered(const UndoEvidence& found);
  Outcome write_undo_record(std::span<const std::byte> first_record);
  static bool may_go_beside(std::error_code error);
  Outcome write_beacon();
  Outcome write_undo_file(std::span<const std::byte> bytes);
  bool discard_undo_record();
  void set_state(State from, State to);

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
  std::atomic<State> state_{State::opened};
};

}  // namespace pbload
