// Steps the modes share.
#include "pbedit/mode_steps.h"

#include "pbedit/progress_words.h"

#include "pbedit/edit_messages.h"
#include "platform/file_replace.h"

namespace pbload::edit {

// The name is whatever the book has found so far: an open that fails before find_real_name hands
// back an outcome with an empty book name.
EditOutcome of_book(EditOutcome outcome, const LockedBook& book) {
  outcome.book = book.real_name();
  return outcome;
}

EditOutcome open_book(FileServices& files, LockedBook& book, std::FILE* err, bool dry_run) {
  // Its size before the lock: a killed load's records past the committed end are taken
  // back by the open, and the person is told. Only a regular file is looked at: a FIFO
  // would hold the look until a writer came, and the locked open refuses it.
  FileFacts before;
  RecordFileReader look;
  OpenRefusal refusal = OpenRefusal::none;
  // A look that fails is not reported. The locked open below meets the same book and its outcome
  // is the one returned.
  if (look.open_regular(kPhoneBookName, refusal) || refusal != OpenRefusal::none ||
      look.facts(before))
    before = {};
  EditOutcome opened = of_book(book.open(files, dry_run), book);
  // A failed open can leave the count at 0, which would make the whole book look taken back, so
  // opened.ok() is tested first. The look ran without the lock, so the book may also have grown
  // since; the test for a larger size then says nothing and keeps the subtraction from wrapping.
  // With 10 records seen and 8 committed, the count said is two records' worth of bytes.
  const std::uint64_t committed = book.record_count() * kRecordSize;
  if (opened.ok() && before.regular && before.size > committed)
    say(err, Said::load_taken_back, {.count = before.size - committed});
  return opened;
}

EditOutcome put_in_place(FileServices& files, LockedBook& book, const WriteRecords& write_records,
                         std::FILE* progress) {
  // Asked before write_records runs, so that a book that may not be replaced is refused before the
  // rows are read and judged.
  if (std::error_code error = files.replace_files().may_replace(book.real_name()))
    return of_book(edit_failed(EditFailure::may_not_replace, error), book);
  EditOutcome replaced;
  {
    // The inner block ends the life of words before the outcome is returned, so what the caller
    // says next comes after the progress is done with.
    ProgressWords words(progress, Said::writing_book);
    replaced = replace_book(files, book, write_records);
  }
  return of_book(replaced, book);
}

namespace {

// Where a dry run's new book goes: nowhere.
class NoFile final : public NewFile {
 public:
  // Reports success and drops the bytes, so write_records goes through the same reading and checks
  // as in a real run.
  std::error_code write(std::span<const std::byte>) override { return {}; }
  std::error_code finish() override { return {}; }
};

}  // namespace

// A dry run returns the verdict of write_records alone: it asks neither may_replace nor
// replace_book, so its success speaks for the rows and not for the right to replace the book.
EditOutcome replace_or_try(FileServices& files, LockedBook& book, bool dry_run,
                           const WriteRecords& write_records, std::FILE* progress) {
  if (!dry_run) return put_in_place(files, book, write_records, progress);
  NoFile nowhere;
  NewBookWriter writer(nowhere);
  return of_book(write_records(writer), book);
}

std::unique_ptr<forms::RecordSource> source_of(forms::Input input, RecordFileReader& file,
                                              const std::string& name,
                                              const forms::BookEncoder& encoder) {
  if (input == forms::Input::listing)
    return std::make_unique<forms::ListingRecords>(file, name, "pbedit");
  return std::make_unique<forms::TableRecords>(forms::table_form(input), file, encoder);
}

void list_refusals(std::FILE* err, const std::string& name, const RowsRead& read,
                   bool accept_numbers) {
  for (const RefusedRow& row : read.refused) {
    // The row's own reason stands unless its kind is one of the five below, whose sentences are
    // built from the row's old and new values and record number.
    std::string reason = row.reason;
    const SaidFields values{.was = row.was, .now = row.now, .record = row.record};
    if (row.kind == RefusedRow::Kind::spreadsheet_composite)
      reason = words(Said::spreadsheet_composite, values);
    if (row.kind == RefusedRow::Kind::spreadsheet_lost)
      reason = words(Said::spreadsheet_lost, values);
    if (row.kind == RefusedRow::Kind::changed_meanwhile)
      reason = words(Said::changed_meanwhile, values);
    if (row.kind == RefusedRow::Kind::malformed_fingerprint)
      reason = words(Said::malformed_fingerprint, values);
    if (row.kind == RefusedRow::Kind::named_twice) reason = words(Said::named_twice, values);
    say(err, Said::refused_row,
        {.input = name, .field = row.field, .reason = reason, .line = row.line});
  }
  // refused may hold fewer rows than were counted: with 25 counted and 20 kept, the last line
  // tells of 5 more.
  if (read.refused_count > read.refused.size())
    say(err, Said::more_refused, {.input = name, .count = read.refused_count - read.refused.size()});
  // verdict_on returns on refused rows before it reaches its own listing of number changes, so
  // they are listed here and the person sees both in one run.
  if (!accept_numbers) list_number_changes(err, name, read.changes);
}

void say_unchecked(std::FILE* err, const std::string& name, const RowsRead& read) {
  if (read.unchecked > 0) say(err, Said::unchecked, {.input = name, .count = read.unchecked});
}

void list_number_changes(std::FILE* err, const std::string& name, const BookChanges& changes) {
  for (const NumberChange& change : changes.number_changes) {
    say(err, Said::number_change,
        {.input = name, .field = change.field, .was = change.was, .now = change.now,
         .line = change.line, .record = change.record});
  }
  if (changes.number_change_count > changes.number_changes.size())
    say(err, Said::more_number_changes,
        {.input = name,
         .count = changes.number_change_count - changes.number_changes.size()});
}

void say_replaced(std::FILE* err, const BookChanges& changes, std::uint64_t appended,
                  const std::string& real_name, bool dry_run, bool merged) {
  say(err, dry_run ? Said::would_replace : Said::replaced,
      {.book = real_name, .changed = changes.changed, .added = changes.added,
       .removed = changes.removed, .appended = appended, .reordered = changes.reordered,
       .merged = merged});
}

// The order matters: refused rows come first, then a table that changes nothing, then number
// changes not yet accepted. Each gives a failing outcome, which the write_records step passes on
// in place of success.
EditOutcome verdict_on(const RowsRead& read, const std::string& name, bool accept_numbers,
                       std::FILE* err) {
  if (read.refused_count > 0) {
    list_refusals(err, name, read, accept_numbers);
    EditOutcome refused = failed_on(EditFailure::rows_refused, name);
    refused.count = read.refused_count;
    return refused;
  }
  if (!read.changes.any()) return edit_failed(EditFailure::no_change);
  if (read.changes.number_change_count > 0 && !accept_numbers) {
    list_number_changes(err, name, read.changes);
    return failed_on(EditFailure::number_changes, name);
  }
  return {};
}

}  // namespace pbload::edit
