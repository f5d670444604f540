// pbedit's driver: the three ways to a new book, and every message and status in one place.
#include "pbedit/edit.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "loader/driver.h"
#include "pbdump/output_format.h"
#include "pbdump/quoted_name.h"
#include "pbedit/book_changes.h"
#include "pbedit/book_replace.h"
#include "pbedit/edit_options.h"
#include "pbedit/edited_rows.h"
#include "pbedit/editor_session.h"
#include "pbedit/locked_book.h"
#include "pbedit/record_ranges.h"
#include "platform/file_replace.h"
#include "platform/record_file_reader.h"
#include "record/record_texts.h"

namespace pbload::edit {
namespace {

constexpr std::size_t kMaxRefusalsShown = 100;

// The one message of each failure, after "pbedit: ". {reason} is the system's words,
// {count} a number, {new} and {old} the names beside PHONEBK. Each is followed by
// "; PHONEBK left unchanged" but for the one that says what became of it.
struct MessageRow {
  EditFailure failure;
  std::string_view text;
  bool says_what_became_of_phone_book = false;
};

constexpr MessageRow kMessages[] = {
    {EditFailure::open_book, "cannot open and lock PHONEBK: {reason}"},
    {EditFailure::hard_links,
     "PHONEBK has {count} names (hard links): a new book put in place under one name would "
     "leave the others on the old book; remove the other names first"},
    {EditFailure::real_name,
     "cannot find PHONEBK's own name, beside which the new book is written: {reason}"},
    {EditFailure::read_book, "cannot read PHONEBK: {reason}"},
    {EditFailure::may_not_replace,
     "may not replace PHONEBK: {reason}; the new book must go in its folder with its owner "
     "and group, so its owner or an administrator may edit it"},
    {EditFailure::write_new, "cannot write the new book {new}: {reason}"},
    {EditFailure::keep_old, "cannot keep the old book as {old}: {reason}"},
    {EditFailure::rename, "cannot put the new book in PHONEBK's place: {reason}"},
    {EditFailure::sync_folder,
     "PHONEBK replaced, but its folder could not be synced, so a power cut may yet bring "
     "back the old book: {reason}\n",
     true},
    {EditFailure::editor, "the editor could not be run, or its table read back: {reason}"},
    {EditFailure::temporary_folder, "cannot make a private folder for the table: {reason}"},
};

constexpr std::string_view kLeftUnchanged = "; PHONEBK left unchanged\n";

void print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

std::string counted(std::uint64_t count, std::string_view singular, std::string_view plural) {
  return std::to_string(count) + " " + std::string(count == 1 ? singular : plural);
}

// A name beside PHONEBK as the person finds it: short when it lies in this folder.
std::string beside_name(const std::string& real_name, const char* ending) {
  std::error_code error;
  std::filesystem::path real(real_name);
  if (real.parent_path() == std::filesystem::current_path(error) && !error)
    return dump::quoted_name(real.filename().string() + ending);
  return dump::quoted_name(real_name + ending);
}

std::string reason_words(std::error_code error) {
  if (error == std::errc::resource_unavailable_try_again)
    return "a load or an edit is running; try again when it is done";
  return error.message();
}

int report(std::FILE* err, const EditOutcome& outcome, const std::string& real_name) {
  if (outcome.failure == EditFailure::load_refused) {
    pbload::report(err, "PHONEBK", outcome.undo_words, outcome.load, true);
    return kCannotRun;
  }
  for (const MessageRow& row : kMessages) {
    if (row.failure != outcome.failure) continue;
    std::string text = "pbedit: ";
    std::string_view rest = row.text;
    while (!rest.empty()) {
      std::size_t open = rest.find('{');
      text += rest.substr(0, open);
      if (open == std::string_view::npos) break;
      std::size_t close = rest.find('}', open);
      std::string_view field = rest.substr(open + 1, close - open - 1);
      if (field == "reason") text += reason_words(outcome.error);
      if (field == "count") text += std::to_string(outcome.count);
      if (field == "new") text += beside_name(real_name, kNewBookEnding);
      if (field == "old") text += beside_name(real_name, kOldBookEnding);
      rest.remove_prefix(close + 1);
    }
    print(err, text);
    if (!row.says_what_became_of_phone_book) print(err, kLeftUnchanged);
  }
  return kCannotRun;
}

int usage_error(std::FILE* err, const std::string& message) {
  print(err, "pbedit: " + message + "\nTry 'pbedit --help' for more information.\n");
  return kCannotRun;
}

// Every refused row, by line and field, at most kMaxRefusalsShown of them.
void list_refusals(std::FILE* err, const std::string& name,
                   const std::vector<RefusedRow>& refused) {
  for (std::size_t i = 0; i < refused.size() && i < kMaxRefusalsShown; ++i) {
    const RefusedRow& row = refused[i];
    std::string field = row.field.empty() ? "" : ", " + row.field;
    print(err, "pbedit: " + name + ": line " + std::to_string(row.line) + field + ": " +
                   row.reason + "\n");
  }
  if (refused.size() > kMaxRefusalsShown)
    print(err,
          "pbedit: " + name + ": " +
              counted(refused.size() - kMaxRefusalsShown, "more refused row", "more refused rows") +
              " not shown\n");
}

void list_number_changes(std::FILE* err, const std::string& name,
                         const std::vector<NumberChange>& changes) {
  for (std::size_t i = 0; i < changes.size() && i < kMaxRefusalsShown; ++i) {
    const NumberChange& change = changes[i];
    print(err, "pbedit: " + name + ": line " + std::to_string(change.line) + ", " + change.field +
                   ": '" + change.was + "' of record " + std::to_string(change.record) +
                   " became '" + change.now + "', as a spreadsheet writes a number\n");
  }
  if (changes.size() > kMaxRefusalsShown)
    print(err, "pbedit: " + name + ": " +
                   counted(changes.size() - kMaxRefusalsShown, "more number change",
                           "more number changes") +
                   " not shown\n");
}

std::string summary(const BookChanges& changes, std::uint64_t appended,
                    const std::string& real_name) {
  std::string line = "pbedit: PHONEBK replaced: " + std::to_string(changes.changed) + " changed, " +
                     std::to_string(changes.added) + " added, " + std::to_string(changes.removed) +
                     " removed";
  if (changes.reordered) line += ", records in a new order";
  if (appended > 0)
    line +=
        "; " + counted(appended, "record", "records") + " a load added meanwhile kept after them";
  return line + "; the old book is kept as " + beside_name(real_name, kOldBookEnding) + "\n";
}

std::vector<PhoneBookRecord> records_of(const std::vector<EditedRow>& rows) {
  std::vector<PhoneBookRecord> records;
  records.reserve(rows.size());
  for (const EditedRow& row : rows) records.push_back(row.record);
  return records;
}

// Puts records in book's place, once the person may; book is locked.
int replace(FileServices& files, LockedBook& book, const std::vector<PhoneBookRecord>& records,
            std::FILE* err, const std::string& done) {
  if (std::error_code error = may_replace(book.real_name()))
    return report(err, edit_failed(EditFailure::may_not_replace, error), book.real_name());
  if (EditOutcome outcome = replace_book(files, book, records); !outcome.ok())
    return report(err, outcome, book.real_name());
  print(err, done);
  return kDone;
}

int no_change(std::FILE* err) {
  print(err, "pbedit: no change; PHONEBK left as it was\n");
  return kDone;
}

int run_delete(FileServices& files, const EditOptions& options, std::FILE* err) {
  ParsedRanges parsed = parse_ranges(options.ranges);
  if (!parsed.error.empty()) return usage_error(err, parsed.error);
  LockedBook book;
  if (EditOutcome opened = book.open(files); !opened.ok())
    return report(err, opened, book.real_name());
  const std::uint64_t size = book.records().size();
  for (const RecordRange& range : parsed.ranges) {
    if (range.last <= size) continue;
    print(err, "pbedit: PHONEBK holds " + counted(size, "record", "records") + ": record " +
                   std::to_string(range.last) + " is past its end; PHONEBK left unchanged\n");
    return kRefused;
  }
  std::vector<PhoneBookRecord> kept;
  for (std::size_t index = 0; index < book.records().size(); ++index) {
    if (!in_ranges(parsed.ranges, index + 1)) kept.push_back(book.records()[index]);
  }
  std::uint64_t removed = size - kept.size();
  return replace(files, book, kept, err,
                 "pbedit: PHONEBK replaced: " + counted(removed, "record", "records") +
                     " removed, " + std::to_string(kept.size()) +
                     " kept; the old book is kept as " +
                     beside_name(book.real_name(), kOldBookEnding) + "\n");
}

// The book before the last edit put back by the same replace, so the book it replaces
// becomes the backup: a second --undo takes the first back, and no load is lost.
int run_undo(FileServices& files, std::FILE* err) {
  LockedBook book;
  if (EditOutcome opened = book.open(files); !opened.ok())
    return report(err, opened, book.real_name());
  const std::string name = beside_name(book.real_name(), kOldBookEnding);
  RecordFileReader backup;
  std::string bytes;
  std::error_code error = backup.open(book.real_name() + kOldBookEnding);
  if (!error) error = read_whole(backup, bytes);
  if (error) {
    print(err, "pbedit: " + name + ": " + error.message() + "; PHONEBK left unchanged\n");
    return kRefused;
  }
  if (bytes.size() % kRecordSize != 0) {
    print(err, "pbedit: " + name + " is no whole number of records; PHONEBK left unchanged\n");
    return kRefused;
  }
  std::vector<PhoneBookRecord> records(bytes.size() / kRecordSize);
  std::memcpy(records.data(), bytes.data(), bytes.size());
  return replace(files, book, records, err,
                 "pbedit: PHONEBK is the book before the last edit again (" +
                     counted(records.size(), "record", "records") +
                     "); the one it replaced is kept as " + name + "\n");
}

dump::TableForm table_form(dump::Input input) {
  return input == dump::Input::tsv    ? dump::TableForm::tsv
         : input == dump::Input::json ? dump::TableForm::json
                                      : dump::TableForm::csv;
}

int run_from_file(FileServices& files, const EditOptions& options, std::FILE* err) {
  std::optional<dump::BookEncoder> encoder = dump::BookEncoder::open(options.encoding_name());
  if (!encoder) return usage_error(err, "unknown encoding '" + options.encoding_name() + "'");
  const std::string name = dump::quoted_name(options.file);
  RecordFileReader file;
  std::error_code error =
      options.file == "-" ? file.open_standard_input() : file.open(options.file);
  EditedRows rows;
  if (!error && options.input == dump::Input::listing) {
    error = read_listing_rows(file, rows);
  } else if (!error) {
    std::string text;
    error = read_whole(file, text);
    rows = read_table_rows(table_form(options.input), text, *encoder);
  }
  if (error) {
    print(err, "pbedit: " + name + ": " + error.message() + "; PHONEBK left unchanged\n");
    return kCannotRun;
  }
  if (!rows.refused.empty()) {
    list_refusals(err, name, rows.refused);
    print(err, "pbedit: " + name + ": " + counted(rows.refused.size(), "row", "rows") +
                   " refused; PHONEBK left unchanged\n");
    return kRefused;
  }
  LockedBook book;
  if (EditOutcome opened = book.open(files); !opened.ok())
    return report(err, opened, book.real_name());
  BookChanges changes = compare_books(book.records(), rows.rows);
  if (!changes.any()) return no_change(err);
  if (!changes.number_changes.empty() && !options.accept_number_changes) {
    list_number_changes(err, name, changes.number_changes);
    print(err, "pbedit: " + name +
                   ": texts became numbers as a spreadsheet writes them; PHONEBK left unchanged "
                   "(--accept-number-changes applies them as they are)\n");
    return kRefused;
  }
  return replace(files, book, records_of(rows.rows), err, summary(changes, 0, book.real_name()));
}

// The table the editor opens: pbdump's own format of every record.
std::optional<std::string> table_of(const EditOptions& options,
                                    const std::vector<PhoneBookRecord>& records) {
  std::optional<dump::Utf8Converter> converter = dump::Utf8Converter::open(options.encoding_name());
  if (!converter) return std::nullopt;
  bool raw = dump::is_raw_encoding(options.encoding_name());
  dump::RecordFormatter formatter(options.format, raw ? nullptr : &*converter);
  std::string text = formatter.header();
  for (std::size_t i = 0; i < records.size(); ++i)
    text += formatter.line(i + 1, i * kRecordSize, read_record(records[i]));
  return text;
}

std::string table_file_name(dump::Format format) {
  return format == dump::Format::tsv    ? "PHONEBK.tsv"
         : format == dump::Format::json ? "PHONEBK.json"
                                        : "PHONEBK.csv";
}

dump::Input input_of(dump::Format format) {
  return format == dump::Format::tsv    ? dump::Input::tsv
         : format == dump::Format::json ? dump::Input::json
                                        : dump::Input::csv;
}

// The person's edit of a snapshot of the book, and the snapshot.
struct EditSession {
  std::vector<PhoneBookRecord> snapshot;
  PrivateFolder folder;
  std::string table;  // the table's file
  std::string written;
};

// What the person's answer makes of an edit.
enum class Next { apply, edit_again, leave };

Next choose(bool number_changes) {
  const char answer =
      number_changes ? ask_on_terminal(
                           "Apply them as they are (a), edit again (e), or leave the book as it "
                           "was (l)? ",
                           "ael")
                     : ask_on_terminal("Edit again (e), or leave the book as it was (l)? ", "el");
  if (answer == 'a') return Next::apply;
  if (answer == 'e') return Next::edit_again;
  return Next::leave;
}

int left_as_it_was(std::FILE* err, EditSession& session) {
  session.folder.keep();
  print(err, "pbedit: PHONEBK left as it was; the table is kept as " +
                 dump::quoted_name(session.table) + "\n");
  return kRefused;
}

// Puts the edited rows in place, under the lock, keeping what a load appended meanwhile;
// any other change of the snapshot's records leaves the book alone.
int apply_edit(FileServices& files, EditSession& session, const EditedRows& rows,
               const BookChanges& changes, std::FILE* err) {
  LockedBook book;
  if (EditOutcome opened = book.open(files); !opened.ok()) {
    session.folder.keep();
    report(err, opened, book.real_name());
    print(err, "pbedit: the table is kept as " + dump::quoted_name(session.table) + "\n");
    return kCannotRun;
  }
  const std::vector<PhoneBookRecord>& now = book.records();
  const std::size_t before = session.snapshot.size();
  bool same = now.size() >= before;
  for (std::size_t i = 0; same && i < before; ++i) same = now[i].bytes == session.snapshot[i].bytes;
  if (!same) {
    session.folder.keep();
    print(err,
          "pbedit: PHONEBK was changed otherwise while it was edited; it is left as it is, "
          "and the table is kept as " +
              dump::quoted_name(session.table) + "\n");
    return kRefused;
  }
  std::vector<PhoneBookRecord> records = records_of(rows.rows);
  records.insert(records.end(), now.begin() + static_cast<std::ptrdiff_t>(before), now.end());
  int status =
      replace(files, book, records, err, summary(changes, now.size() - before, book.real_name()));
  if (status != kDone) session.folder.keep();
  return status;
}

// Takes the snapshot under the lock, then lets go of it, and writes the table into a
// private folder; a status when that fails.
std::optional<int> start_session(FileServices& files, const EditOptions& options,
                                 EditSession& session, std::FILE* err) {
  {
    LockedBook book;
    if (EditOutcome opened = book.open(files); !opened.ok())
      return report(err, opened, book.real_name());
    if (std::error_code error = may_replace(book.real_name()))
      return report(err, edit_failed(EditFailure::may_not_replace, error), book.real_name());
    session.snapshot = book.records();
  }
  std::optional<std::string> table = table_of(options, session.snapshot);
  if (!table) return usage_error(err, "unknown encoding '" + options.encoding_name() + "'");
  session.written = *table;
  const std::string file_name = table_file_name(options.format);
  std::error_code error = session.folder.make();
  if (!error) error = session.folder.write(file_name, session.written);
  if (error) return report(err, edit_failed(EditFailure::temporary_folder, error), "");
  session.table = session.folder.path_of(file_name);
  return std::nullopt;
}

// Runs the editor; the table it leaves, or a status when it failed.
std::optional<int> edit_table(EditSession& session, const std::string& editor, std::string& text,
                              std::FILE* err) {
  int status = 0;
  std::error_code error = run_editor(editor, session.table, status);
  if (!error && status != 0) {
    print(err, "pbedit: the editor ended with status " + std::to_string(status) + "; ");
    return left_as_it_was(err, session);
  }
  RecordFileReader file;
  if (!error) error = file.open(session.table);
  if (!error) error = read_whole(file, text);
  if (!error) return std::nullopt;
  session.folder.keep();
  report(err, edit_failed(EditFailure::editor, error), "");
  print(err, "pbedit: the table is kept as " + dump::quoted_name(session.table) + "\n");
  return kCannotRun;
}

int run_editor_session(FileServices& files, const EditOptions& options, std::FILE* err) {
  std::optional<dump::BookEncoder> encoder = dump::BookEncoder::open(options.encoding_name());
  if (!encoder) return usage_error(err, "unknown encoding '" + options.encoding_name() + "'");
  EditSession session;
  if (std::optional<int> failed = start_session(files, options, session, err)) return *failed;
  const std::string editor = chosen_editor();
  const std::string name = dump::quoted_name(session.table);
  while (true) {
    std::string text;
    if (std::optional<int> failed = edit_table(session, editor, text, err)) return *failed;
    if (text == session.written) return no_change(err);
    EditedRows rows = read_table_rows(table_form(input_of(options.format)), text, *encoder);
    if (!rows.refused.empty()) {
      list_refusals(err, name, rows.refused);
      if (choose(false) == Next::edit_again) continue;
      return left_as_it_was(err, session);
    }
    BookChanges changes = compare_books(session.snapshot, rows.rows);
    if (!changes.any()) return no_change(err);
    if (!changes.number_changes.empty() && !options.accept_number_changes) {
      list_number_changes(err, name, changes.number_changes);
      Next next = choose(true);
      if (next == Next::edit_again) continue;
      if (next == Next::leave) return left_as_it_was(err, session);
    }
    return apply_edit(files, session, rows, changes, err);
  }
}

}  // namespace

int run_pbedit(std::span<const char* const> arguments, FileServices& files, std::FILE* out,
               std::FILE* err) {
  ParsedEditOptions parsed = parse_edit_options(arguments);
  if (!parsed.error.empty()) return usage_error(err, parsed.error);
  const EditOptions& options = parsed.options;
  if (options.help || options.version) {
    print(out, options.help ? kEditHelpText : kEditVersionText);
    return std::fflush(out) == 0 ? kDone : kCannotRun;
  }
  switch (options.mode) {
    case Mode::remove:
      return run_delete(files, options, err);
    case Mode::from_file:
      return run_from_file(files, options, err);
    case Mode::undo:
      return run_undo(files, err);
    case Mode::editor:
      return run_editor_session(files, options, err);
  }
  return kCannotRun;
}

}  // namespace pbload::edit
