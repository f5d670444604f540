// The loading driver: argument check, opens, recovery, the load loop, commit or cut-back,
// and every message and status.
#include "loader/driver.h"

#include <cstdint>
#include <memory>
#include <string>

#include "loader/build_record.h"
#include "loader/load_buffers.h"
#include "loader/source_line.h"
#include "record/undo_record.h"

namespace pbload {
namespace {

// Spelled out, so that messages can name it without building a string.
constexpr char kUndoRecordName[] = "PHONEBK.pbload-undo";
static_assert(std::string_view(kUndoRecordName).starts_with(kPhoneBookName) &&
              std::string_view(kUndoRecordName).ends_with(kUndoRecordEnding) &&
              sizeof kUndoRecordName ==
                  std::string_view(kPhoneBookName).size() + kUndoRecordEnding.size() + 1);

constexpr InterruptMessages kInterruptMessages{
    "error: interrupted; PHONEBK left unchanged!\n",
    "error: interrupted; PHONEBK may end in a partial load!\n"};

// Everything that can end a run other than a load that went through.
enum class Failure {
  none,
  read_source,       // reading the listing failed
  write_phone_book,  // appending, syncing or closing PHONEBK failed
  write_undo,        // writing or removing the undo record failed
  out_of_memory,     // the run's buffers could not be allocated
  read_undo,         // the undo record could not be read
  undo_not_regular,  // the undo record's name holds a link, FIFO, folder...
  undo_other_owner,  // the undo record belongs to someone other than PHONEBK's owner
  undo_foreign,      // not an undo record: damaged, or not ours
  undo_other_file,   // an undo record of another PHONEBK
  undo_bad_size,     // names a size PHONEBK cannot go back to
  recovery,          // taking back an unfinished load failed
  partial_record,    // PHONEBK ends in part of a record, and no undo record explains it
};

struct Outcome {
  Failure failure = Failure::none;
  std::error_code error;
  std::uint64_t bytes = 0;  // the size named by an undo record, or a partial record's length
};

void print(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
}

// A load that an earlier run did not finish is taken back before anything else, as
// long as its undo record can be trusted; one that cannot is left for a person to look at.
// committed_size becomes the size PHONEBK is cut back to.
Outcome recover(PhoneBookFile& phone_book, std::uint64_t& committed_size) {
  UndoFileContents undo = phone_book.read_undo_record();
  if (undo.kind == UndoFileKind::absent) return {};
  if (undo.kind == UndoFileKind::not_regular) return {Failure::undo_not_regular, {}};
  if (undo.kind == UndoFileKind::other_owner) return {Failure::undo_other_owner, {}};
  if (undo.error) return {Failure::read_undo, undo.error};

  JudgedUndoRecord judged = judge_undo_record(undo.content(), phone_book.identity().inode,
                                              phone_book.size_at_open(), kRecordSize);
  switch (judged.verdict) {
    case UndoRecordVerdict::foreign:
      return {Failure::undo_foreign, {}};
    case UndoRecordVerdict::other_file:
      return {Failure::undo_other_file, {}};
    case UndoRecordVerdict::bad_size:
      return {Failure::undo_bad_size, {}, judged.record.size_at_open};
    case UndoRecordVerdict::torn:
      break;
    case UndoRecordVerdict::trusted:
      if (std::error_code error = phone_book.cut_back_to(judged.record.size_at_open)) {
        return {Failure::recovery, error};
      }
      if (std::error_code error = phone_book.sync()) return {Failure::recovery, error};
      committed_size = judged.record.size_at_open;
      break;
  }
  // A torn record never let an append reach the disk: there is nothing to take back.
  if (std::error_code error = phone_book.remove_undo_record()) return {Failure::recovery, error};
  return {};
}

// Appends batches to PHONEBK, the first only once the undo record is durable.
class Appender {
 public:
  Appender(PhoneBookFile& phone_book, std::uint64_t committed_size)
      : phone_book_(phone_book), committed_size_(committed_size) {}

  Outcome append(std::span<const std::byte> bytes) {
    if (bytes.empty()) return {};
    if (!undo_written_) {
      UndoRecordBytes undo = encode_undo_record({committed_size_, phone_book_.identity().inode});
      if (std::error_code error = phone_book_.write_undo_record(undo)) {
        return {Failure::write_undo, error};
      }
      undo_written_ = true;
    }
    if (std::error_code error = phone_book_.append(bytes))
      return {Failure::write_phone_book, error};
    return {};
  }

  // Syncs the records, then removes the undo record: from then on the load stands.
  Outcome commit() {
    if (std::error_code error = phone_book_.sync()) return {Failure::write_phone_book, error};
    if (!undo_written_) return {};
    if (std::error_code error = phone_book_.remove_undo_record()) {
      return {Failure::write_undo, error};
    }
    undo_written_ = false;
    return {};
  }

  // Takes the load back. False when PHONEBK could not be cut back; its undo record then
  // stays, so that the next run finishes the job.
  bool cut_back() {
    if (!undo_written_) return true;  // nothing was appended
    if (phone_book_.cut_back_to(committed_size_) || phone_book_.sync()) return false;
    phone_book_.remove_undo_record();  // were it left, it would only undo nothing
    return true;
  }

 private:
  PhoneBookFile& phone_book_;
  std::uint64_t committed_size_;
  bool undo_written_ = false;
};

Outcome load_records(SourceFile& source, Appender& appender, LoadBuffers& buffers) {
  SourceReader reader(source, buffers.read_block);
  RecordBatch& batch = buffers.batch;
  for (;;) {
    LineRead read = read_source_line(reader, buffers.line);
    if (read == LineRead::error) return {Failure::read_source, reader.error()};
    if (read == LineRead::end) break;
    build_record(extract_fields(buffers.line), batch.next_slot());
    if (batch.full()) {
      if (Outcome outcome = appender.append(batch.bytes()); outcome.failure != Failure::none) {
        return outcome;
      }
      buffers.next_batch();
    }
  }
  return appender.append(batch.bytes());
}

// The one message of a failed run. cut_back says whether PHONEBK is as it was.
void report(std::FILE* out, const char* source_name, const Outcome& outcome, bool cut_back) {
  auto reason = [&] {
    print(out, ": ");
    print(out, outcome.error.message());
  };
  switch (outcome.failure) {
    case Failure::none:
      return;
    case Failure::read_source:
      print(out, "error: cannot read ");
      print(out, source_name);
      reason();
      break;
    case Failure::write_phone_book:
      print(out, "error: cannot write PHONEBK");
      reason();
      break;
    case Failure::write_undo:
      print(out, "error: cannot write ");
      print(out, kUndoRecordName);
      reason();
      break;
    case Failure::out_of_memory:
      print(out, "error: cannot load ");
      print(out, source_name);
      reason();
      break;
    case Failure::read_undo:
      print(out, "error: cannot read ");
      print(out, kUndoRecordName);
      reason();
      break;
    case Failure::undo_not_regular:
      print(out, "error: PHONEBK.pbload-undo is not a regular file");
      break;
    case Failure::undo_other_owner:
      print(out, "error: PHONEBK.pbload-undo is not owned by the owner of PHONEBK");
      break;
    case Failure::undo_foreign:
      print(out, "error: PHONEBK.pbload-undo is not an undo record");
      break;
    case Failure::undo_other_file:
      print(out, "error: PHONEBK.pbload-undo is the undo record of another PHONEBK");
      break;
    case Failure::undo_bad_size:
      print(out, "error: PHONEBK.pbload-undo names a size of ");
      print(out, std::to_string(outcome.bytes));
      print(out, " bytes, which PHONEBK cannot go back to");
      break;
    case Failure::recovery:
      print(out, "error: cannot undo an unfinished load of PHONEBK");
      reason();
      print(out, "; PHONEBK.pbload-undo kept for the next run!\n");
      return;
    case Failure::partial_record:
      print(out, "error: PHONEBK ends in a partial record of ");
      print(out, std::to_string(outcome.bytes));
      print(out, " bytes");
      break;
  }
  print(out, cut_back ? "; PHONEBK left unchanged!\n" : "; PHONEBK may end in a partial load!\n");
}

// What stands before the load: an unfinished load taken back, and whole records only.
Outcome prepare(PhoneBookFile& phone_book, std::uint64_t& committed_size) {
  committed_size = phone_book.size_at_open();
  Outcome recovered = recover(phone_book, committed_size);
  if (recovered.failure != Failure::none) return recovered;
  if (std::uint64_t partial = committed_size % kRecordSize; partial != 0) {
    return {Failure::partial_record, {}, partial};
  }
  return {};
}

}  // namespace

int run(FileServices& files, std::FILE* out, std::span<const char* const> arguments) {
  if (arguments.size() != 1) {
    print(out, "parameter error: pbload <infile>\n");
    return kUsageError;
  }
  const char* source_name = arguments[0];

  // Both opens come before either result is looked at.
  Opened<SourceFile> source = files.open_source(source_name);
  Opened<PhoneBookFile> phone_book = files.open_phone_book(kPhoneBookName, kUndoRecordName);
  if (source.error || phone_book.error || source.file->identity() == phone_book.file->identity()) {
    print(out, "error: ");
    print(out, source_name);
    print(out, " or PHONEBK not found or access denied!\n");
    return kOpenFailed;
  }

  std::uint64_t committed_size = 0;
  if (Outcome prepared = prepare(*phone_book.file, committed_size);
      prepared.failure != Failure::none) {
    report(out, source_name, prepared, true);
    return kLoadFailed;
  }

  std::unique_ptr<LoadBuffers> buffers = allocate_load_buffers();
  if (!buffers) {
    report(out, source_name,
           {Failure::out_of_memory, std::make_error_code(std::errc::not_enough_memory)}, true);
    return kLoadFailed;
  }
  phone_book.file->cut_back_on_interrupt(committed_size, kInterruptMessages);
  Appender appender(*phone_book.file, committed_size);
  Outcome outcome = load_records(*source.file, appender, *buffers);
  source.file.reset();

  // From here the run either commits or cuts back, and a late interrupt must change neither.
  phone_book.file->hold_interrupts();
  if (outcome.failure == Failure::none) outcome = appender.commit();
  if (outcome.failure == Failure::none) return kLoaded;
  bool cut_back = appender.cut_back();
  report(out, source_name, outcome, cut_back);
  return kLoadFailed;
}

}  // namespace pbload
