// The loading driver: argument check, opens, the load loop over a load transaction, and
// every message and status.
#include "loader/driver.h"

#include <memory>
#include <string>

#include "forms/plural.h"
#include "forms/print.h"
#include "listing/build_record.h"
#include "listing/source_line.h"
#include "loader/load_buffers.h"
#include "protocol/load_transaction.h"
#include "protocol/passing_failure.h"

namespace pbload {
namespace {

using forms::print;

// The one message of each failure. {source} is the argument, {undo} the undo record as
// messages name it, {lock} the lock file, {owner} whose file stands at its name, {reason}
// the system's words for the error,
// {count} a number, {bytes}
// a number of bytes with its noun, {distrust} why an undo record cannot be acted on and
// what a person may do, {kept} until when a record that could not be acted on stays. Each
// is followed by what became of PHONEBK, but for those that say it themselves.
struct MessageRow {
  Failure failure;
  std::string_view text;
  bool says_what_became_of_phone_book = false;
};

constexpr MessageRow kMessages[] = {
    {Failure::read_source, "error: cannot read {source}: {reason}"},
    {Failure::write_phone_book, "error: cannot write PHONEBK: {reason}"},
    {Failure::write_undo, "error: cannot write {undo}: {reason}"},
    {Failure::out_of_memory, "error: cannot load {source}: {reason}"},
    {Failure::undo_distrusted, "error: {undo} {distrust}"},
    {Failure::recovery,
     "error: cannot undo an unfinished load of PHONEBK: {reason}; {undo} kept {kept}!\n", true},
    {Failure::partial_record, "error: PHONEBK ends in a partial record of {bytes}"},
    {Failure::hard_links,
     "error: PHONEBK has {count} names (hard links) and its file system keeps no attributes: "
     "an undo record beside one name would be missed through the others"},
    {Failure::real_name,
     "error: cannot find PHONEBK's own name, beside which its undo record must lie: {reason}"},
    {Failure::mounted_on_its_own,
     "error: PHONEBK is mounted on its own and its file system keeps no attributes: an undo "
     "record beside it would be missed through its other mounts"},
    {Failure::undo_name_too_long,
     "error: PHONEBK's own name is too long for an undo record beside it"},
    {Failure::append_only,
     "error: PHONEBK may only be appended to (chattr +a), so a failed load could not be cut "
     "back: an administrator may lift it (chattr -a PHONEBK)"},
    {Failure::replaced_by_edit,
     "error: PHONEBK here is a mount of the old book an edit replaced, so a load would go into "
     "the backup: load where the book's folder is, or mount the book again"},
    // A live lock is met as the open's lock is: the same words, and status 8.
    {Failure::locked, "error: {source} or PHONEBK not found or access denied!\n", true},
    {Failure::lock_not_made,
     "error: cannot make the lock file {lock}: {reason}: a load through another view of "
     "PHONEBK's folder (a network mount) would not see this one, so only a user who may write "
     "that folder can load"},
    {Failure::lock_failed, "error: cannot take the lock file {lock}: {reason}"},
    {Failure::lock_unreadable,
     "error: cannot read the lock file {lock}: {reason}; PHONEBK left as it is, for the next "
     "run to take this load back!\n",
     true},
    {Failure::lock_not_a_file,
     "error: {lock} is not a regular file, so no lock: it stands where the lock file must be "
     "made, and its owner {owner} or an administrator must remove it"},
    {Failure::lock_of_another_owner,
     "error: {lock} belongs to user {owner}, who may not write PHONEBK, so it is no lock: it "
     "stands where the lock file must be made, and {owner} or an administrator must remove it"},
    {Failure::lock_name_too_long,
     "error: PHONEBK's own name is too long for a lock file beside it"},
    {Failure::lock_lost,
     "error: the lock file {lock} is no longer this run's: another run took PHONEBK over while "
     "this one stood still past its lease; PHONEBK left to that run, which takes this load "
     "back!\n",
     true},
    {Failure::end_unproven, "error: cannot learn where PHONEBK ends: {reason}"},
    {Failure::end_moved,
     "error: PHONEBK ends at {bytes}, not where this load's records end: a program that takes "
     "no lock wrote to it meanwhile"},
    {Failure::several_names,
     "error: PHONEBK has {count} names (hard links): a load through another of them would not "
     "see this one's lock and beacon; load into a PHONEBK of one name"},
    {Failure::mounted_unseen,
     "error: PHONEBK is mounted on its own: a load through its other mounts would not see this "
     "one's lock and beacon"},
};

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
  const MessageRow* row = nullptr;
  for (const MessageRow& candidate : kMessages) {
    if (candidate.failure == outcome.failure) row = &candidate;
  }
  if (row == nullptr) return;
  std::string_view text = row->text;
  while (!text.empty()) {
    std::size_t open = text.find('{');
    print(out, text.substr(0, open));
    if (open == std::string_view::npos) break;
    std::size_t close = text.find('}', open);
    std::string_view field = text.substr(open + 1, close - open - 1);
    if (field == "source") print(out, source_name);
    if (field == "undo") print(out, undo_words);
    if (field == "lock") print(out, lock_words);
    if (field == "reason") print(out, outcome.error.message());
    if (field == "owner") print(out, outcome.owner);
    if (field == "count") print(out, std::to_string(outcome.count));
    if (field == "bytes") {
      print(out, std::to_string(outcome.count));
      print(out, forms::plural(outcome.count, " byte", " bytes"));
    }
    if (field == "distrust") {
      print(out, undo_distrust_words(outcome.undo, outcome.evidence, "PHONEBK"));
    }
    if (field == "kept") {
      print(out, may_pass(outcome.error) ? "for the next run" : "until that is put right");
    }
    text.remove_prefix(close + 1);
  }
  if (!row->says_what_became_of_phone_book) print(out, cut_back ? kLeftUnchanged : kMayBePartial);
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

  std::unique_ptr<LoadBuffers> buffers = allocate_load_buffers();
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
