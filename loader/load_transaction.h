// One load into PHONEBK as a transaction: all of it committed, or none of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "platform/file_services.h"
#include "record/undo_record.h"

namespace pbload {

// Everything that can end a run other than a load that went through.
enum class Failure {
  none,
  read_source,       // reading the listing failed
  write_phone_book,  // appending, syncing or closing PHONEBK failed
  read_phone_book,   // reading back the record after an unfinished load's size failed
  write_undo,        // writing the undo record failed
  out_of_memory,     // the run's buffers could not be allocated
  read_undo,         // the undo record could not be read
  undo_distrusted,   // the undo record cannot be acted on: see verdict
  recovery,          // taking back an unfinished load failed
  partial_record,    // PHONEBK ends in part of a record, and no undo record explains it
  hard_links,        // PHONEBK has more names than its undo record can guard
};

struct Outcome {
  Failure failure = Failure::none;
  std::error_code error;
  std::uint64_t bytes = 0;           // a partial record's length, or the number of names
  UndoJudgement undo;                // undo_distrusted: why
  std::string undo_owner;            // undo_distrusted: the record's owner, for the message
  std::uint64_t committed_size = 0;  // what PHONEBK holds of committed loads
  bool ok() const { return failure == Failure::none; }
};

// A failed outcome, without the designated initialisers GCC warns about.
inline Outcome failed(Failure failure, std::error_code error = {}, std::uint64_t bytes = 0) {
  Outcome outcome;
  outcome.failure = failure;
  outcome.error = error;
  outcome.bytes = bytes;
  return outcome;
}

class LoadTransaction {
 public:
  LoadTransaction(FileServices& files, PhoneBookFile& phone_book);

  // The undo record's name, as messages give it.
  const std::string& undo_name() const { return undo_name_; }

  // Takes back a load an earlier run did not finish, and makes sure PHONEBK holds whole
  // records only. On success, committed_size is where this load's records begin.
  Outcome begin();
  // Appends whole records; the first call writes the undo record first.
  Outcome append(std::span<const std::byte> records);
  // Makes the load durable and commits it.
  Outcome commit();
  // Takes the load back. False when PHONEBK could not be cut back; its undo record then
  // stays, so that the next run finishes the job.
  bool cut_back();
  // The same, for an interrupt: context is the transaction. Async-signal-safe.
  static bool cut_back_on_interrupt(void* context);

 private:
  Outcome recover();
  Outcome judge_undo_record(const UndoFileContents& found, UndoJudgement& judged);
  Outcome write_undo_record(std::span<const std::byte> first_record);
  bool discard_undo_record();

  FileServices& files_;
  PhoneBookFile& phone_book_;
  std::string undo_name_;
  std::uint64_t committed_size_ = 0;
  std::unique_ptr<CreatedFile> undo_file_;
  // What an interrupt may act on: set once the undo record exists, cleared when it is gone.
  std::atomic<CreatedFile*> undo_for_interrupt_{nullptr};
};

}  // namespace pbload
