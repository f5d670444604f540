// The loading driver: argument check, opens, the load loop over a load transaction, and
// every status, with its message: the load's own sentences (protocol/load_words.h) followed
// by what became of PHONEBK.
#include "loader/driver.h"

#include <memory>
#include <string>

#include "forms/print.h"
#include "listing/build_record.h"
#include "listing/source_line.h"
#include "loader/load_buffers.h"
#include "protocol/load_transaction.h"
#include "protocol/load_words.h"

namespace pbload {
namespace {

using forms::print;

constexpr std::string_view kLeftUnchanged = "; PHONEBK left unchanged!\n";
constexpr std::string_view kMayBePartial = "; PHONEBK may end in a partial load!\n";

// What an interrupt prints: it cut the load back, or could not, or came while an earlier
// load was being taken back, which the next run finishes.
std::string_view on_interrupt(void* context) {
  auto& transaction = *static_cast<LoadTransaction*>(context);
  if (transaction.state() == LoadTransaction::State::recovering) {
    transaction.let_go_of_lock();
    return "error: interrupted while undoing an unfinished load of PHONEBK; its undo record "
           "kept for the next run!\n";
  }
  bool cut_back = transaction.cut_back();
  transaction.let_go_of_lock();
  return cut_back ? "error: interrupted; PHONEBK left unchanged!\n"
                  : "error: interrupted; PHONEBK may end in a partial load!\n";
}

}  // namespace

void report(std::FILE* out, const char* source_name, const std::string& undo_words,
            const Outcome& outcome, bool cut_back, const std::string& lock_words) {
  LoadWords words = load_words(outcome, {source_name, undo_words, lock_words});
  if (!words.found) return;
  print(out, words.text);
  if (!words.says_what_became_of_phone_book) print(out, cut_back ? kLeftUnchanged : kMayBePartial);
}

namespace {

Outcome load_records(SourceFile& source, LoadTransaction& transaction, LoadBuffers& buffers) {
  SourceReader reader(source, buffers.read_block);
  RecordBatch& batch = buffers.batch;
  for (;;) {
    LineRead read = read_source_line(reader, buffers.line);
    if (read == LineRead::error) return failed(Failure::read_source, reader.error());
    if (read == LineRead::end) break;
    build_record(extract_fields(buffers.line), batch.next_slot());
    if (batch.full()) {
      if (Outcome outcome = transaction.append(batch.bytes()); !outcome.ok()) return outcome;
      buffers.next_batch();
    }
  }
  return transaction.append(batch.bytes());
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
  Opened<PhoneBookFile> phone_book =
      files.open_phone_book(kPhoneBookName, FileServices::Missing::create);
  if (source.error || phone_book.error || source.file->identity() == phone_book.file->identity()) {
    print(out, "error: ");
    print(out, source_name);
    print(out, " or PHONEBK not found or access denied!\n");
    return kOpenFailed;
  }

  LoadTransaction transaction(files, *phone_book.file, kPhoneBookName);
  files.on_interrupt({&on_interrupt, &transaction});
  if (Outcome begun = transaction.begin(); !begun.ok()) {
    files.hold_interrupts();
    report(out, source_name, transaction.undo_words(), begun, true, transaction.lock_words());
    return begun.failure == Failure::locked ? kOpenFailed : kLoadFailed;
  }

  LoadBuffersHandle buffers = allocate_load_buffers();
  if (!buffers) {
    Outcome no_memory =
        failed(Failure::out_of_memory, std::make_error_code(std::errc::not_enough_memory));
    report(out, source_name, transaction.undo_words(), no_memory, true, transaction.lock_words());
    return kLoadFailed;
  }
  Outcome outcome = load_records(*source.file, transaction, *buffers);
  source.file.reset();

  // From here the run either commits or cuts back, and a late interrupt must change neither.
  files.hold_interrupts();
  if (outcome.ok()) outcome = transaction.commit();
  if (outcome.ok()) return kLoaded;
  bool cut_back = transaction.cut_back();
  report(out, source_name, transaction.undo_words(), outcome, cut_back, transaction.lock_words());
  return kLoadFailed;
}

}  // namespace pbload
