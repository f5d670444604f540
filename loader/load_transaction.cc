// The load's all-or-nothing protocol, in one place: recovery, the partial-record check, the
// undo record, the appends, the commit and the cut-back.
//
// Invariants. These hold at every instant, for every crash, kill or power cut:
//
//  1. Nothing this load appends reaches PHONEBK before an undo record naming PHONEBK's
//     committed size, its file number and the load's first record is durable, in its
//     content and in its name.
//  2. Every byte of the load is synced before the undo record is zeroed; zeroing it,
//     durably, is the commit point. Status 0 is given only after it. An undo record of
//     zeros, or an empty one, holds no load.
//  3. An undo record is zeroed or emptied through its own descriptor before its name goes,
//     so no other name of it (a hard link someone took) can take anything back once its
//     load has ended, committed or cut back.
//  4. A cut-back is durable before its undo record is emptied or removed. When the
//     cut-back fails, the undo record stays, and the next run finishes the job.
//  5. Recovery acts only on an undo record that proves it belongs to this file and to the
//     load after its size: a regular file whose owner could write PHONEBK anyway, intact,
//     of this file number, naming a whole number of records within the file, and followed
//     by that load's first record, by less than a record, or by zeros. Anything else
//     changes nothing and is left to a person.
//  6. Nothing is ever appended after a partial record.
//  7. The undo record lies beside the file itself, past symbolic links, so every name
//     that reaches PHONEBK finds it. A PHONEBK with several hard links is refused: an undo
//     record beside one of them would be missed through the others.
//  8. A PHONEBK's name is durable before any undo record for it is written: the platform
//     syncs the folder as it creates the file, whatever the run does next.
//
// Why four syncs per load and not fewer: the undo record's content (1) and its name (2)
// must both be on disk before any append may be; the data (3) before the commit; and the
// commit itself (4). Writing the undo record's content into its name, or keeping a record
// file forever, would save one, at the price of a file left beside PHONEBK or a format no
// one could read with a pager. A load with nothing to append writes no undo record at all.
// The commit writes zeros over the record rather than emptying the file: a data sync of a
// block in place needs no journal commit, and took half the time of a truncation's sync.
// A sector is written whole or not at all, so the record is either intact or all zeros.
//
// Steps, and the function that takes each:
//
//   begin()                    refuse hard links; recover(); refuse a partial record
//     recover()                read the undo file, judge it (record/undo_record.h), read
//                              back the record at its size, cut back, sync, discard it
//   append()                   the first call: write_undo_record(): create exclusively,
//                              write, sync it, sync its folder; then every call appends
//   commit()                   sync PHONEBK's data; write zeros over the undo record and
//                              sync it (the commit point); remove its name
//   cut_back()                 truncate PHONEBK to its committed size, sync it; then
//   cut_back_on_interrupt()    discard_undo_record(): empty it, remove its name
#include "loader/load_transaction.h"

#include <array>

#include "record/phone_book_record.h"

namespace pbload {

LoadTransaction::LoadTransaction(FileServices& files, PhoneBookFile& phone_book)
    : files_(files),
      phone_book_(phone_book),
      undo_name_(undo_record_name(phone_book.real_name())),
      committed_size_(phone_book.size_at_open()) {}

Outcome LoadTransaction::begin() {
  if (phone_book_.link_count() > 1) {
    return failed(Failure::hard_links, {}, phone_book_.link_count());
  }
  if (Outcome recovered = recover(); !recovered.ok()) return recovered;
  if (std::uint64_t partial = committed_size_ % kRecordSize; partial != 0) {
    return failed(Failure::partial_record, {}, partial);
  }
  Outcome begun;
  begun.committed_size = committed_size_;
  return begun;
}

Outcome LoadTransaction::judge_undo_record(const UndoFileContents& found, UndoJudgement& judged) {
  if (found.error) return failed(Failure::read_undo, found.error);
  UndoEvidence evidence{found.exists,
                        found.regular,
                        found.owner_may_write,
                        found.content(),
                        phone_book_.identity().inode,
                        phone_book_.size_at_open()};
  judged = pbload::judge_undo_record(evidence, kRecordSize);
  if (judged.needs_following_record()) {
    std::array<std::byte, kRecordSize> following;
    ReadResult read = phone_book_.read_at(judged.record.size_at_open, following);
    if (read.error) return failed(Failure::read_phone_book, read.error);
    judged = judge_following_record(judged, std::span(following).first(read.count), kRecordSize);
  }
  return {};
}

Outcome LoadTransaction::recover() {
  UndoFileContents found = phone_book_.read_undo_file(undo_name_);
  UndoJudgement judged;
  if (Outcome outcome = judge_undo_record(found, judged); !outcome.ok()) return outcome;
  switch (judged.verdict) {
    case UndoVerdict::none:
      return {};
    case UndoVerdict::torn:
      break;  // nothing was appended under it
    case UndoVerdict::take_back:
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
      distrusted.undo_owner = found.owner_name;
      return distrusted;
    }
  }
  // Emptied first where we may, so that no other name of it can be put back to act again.
  (void)files_.truncate_file(undo_name_, 0);
  if (std::error_code error = files_.remove(undo_name_)) {
    return failed(Failure::recovery, error);
  }
  return {};
}

Outcome LoadTransaction::write_undo_record(std::span<const std::byte> first_record) {
  UndoRecordBytes bytes = encode_undo_record(
      {committed_size_, phone_book_.identity().inode, record_fingerprint(first_record)});
  Opened<CreatedFile> created = files_.create_exclusive(undo_name_, phone_book_);
  if (created.error) return failed(Failure::write_undo, created.error);
  undo_file_ = std::move(created.file);
  undo_for_interrupt_ = undo_file_.get();
  std::error_code error = undo_file_->write(bytes);
  if (!error) error = undo_file_->sync();
  if (!error) error = files_.sync_folder_of(undo_name_);
  // Created exclusively, so it is this run's own: nothing was appended yet, and a half
  // written one would only stop the next run.
  if (error) {
    discard_undo_record();
    undo_file_.reset();
  }
  return error ? failed(Failure::write_undo, error) : Outcome{};
}

Outcome LoadTransaction::append(std::span<const std::byte> records) {
  if (records.empty()) return {};
  if (!undo_file_) {
    if (Outcome written = write_undo_record(records.first(kRecordSize)); !written.ok()) {
      return written;
    }
  }
  if (std::error_code error = phone_book_.append(records)) {
    return failed(Failure::write_phone_book, error);
  }
  return {};
}

Outcome LoadTransaction::commit() {
  if (std::error_code error = phone_book_.sync_data()) {
    return failed(Failure::write_phone_book, error);
  }
  if (!undo_file_) return {};  // nothing was appended
  std::error_code error = undo_file_->overwrite(UndoRecordBytes{});
  if (!error) error = undo_file_->sync();
  if (error) return failed(Failure::write_undo, error);
  // Committed. An undo record of zeros left by a failed removal undoes nothing.
  undo_for_interrupt_ = nullptr;
  (void)files_.remove(undo_name_);
  undo_file_.reset();
  return {};
}

bool LoadTransaction::discard_undo_record() {
  CreatedFile* undo = undo_for_interrupt_.exchange(nullptr);
  if (undo == nullptr) return true;
  std::error_code error = undo->truncate(0);
  if (std::error_code removed = files_.remove(undo_name_); !error) error = removed;
  return !error;
}

bool LoadTransaction::cut_back() {
  if (undo_for_interrupt_ == nullptr) return true;  // nothing was appended
  if (phone_book_.truncate(committed_size_) || phone_book_.sync_data()) return false;
  discard_undo_record();  // were it left, it would only undo nothing
  return true;
}

bool LoadTransaction::cut_back_on_interrupt(void* context) {
  return static_cast<LoadTransaction*>(context)->cut_back();
}

}  // namespace pbload
