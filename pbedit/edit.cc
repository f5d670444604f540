// pbedit's driver: the three ways to a new book, and every message and status in one place.
#include "pbedit/edit.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "forms/filled_text.h"
#include "forms/output_format.h"
#include "forms/quoted_name.h"
#include "pbedit/book_changes.h"
#include "pbedit/book_replace.h"
#include "pbedit/edit_options.h"
#include "pbedit/editor_choice.h"
#include "pbedit/load_refusal.h"
#include "pbedit/locked_book.h"
#include "pbedit/record_ranges.h"
#include "pbedit/rows_read.h"
#include "pbedit/snapshot.h"
#include "platform/editor_process.h"
#include "platform/file_replace.h"
#include "platform/record_file_reader.h"
#include "record/record_texts.h"

namespace pbload::edit {
namespace {

// The one message of each failure, after "pbedit: ". {reason} is the system's words,
// {count} a number, {new}, {old} and {kept} the names beside PHONEBK, {input} the file read. Each
// is followed by "; PHONEBK left unchanged" but for the one that says what became of it.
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
    {EditFailure::name_backup,
     "PHONEBK replaced, but the old book could not be named {old}, so it stays as {kept}: "
     "{reason}\n",
     true},
    {EditFailure::sync_folder,
     "PHONEBK replaced, but its folder could not be synced, so a power cut may yet bring "
     "back the old book: {reason}\n",
     true},
    {EditFailure::editor, "the editor could not be run, or its table read back: {reason}"},
    {EditFailure::temporary_folder, "cannot make a private folder for the table: {reason}"},
    {EditFailure::read_input, "{input}: {reason}"},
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
    return forms::quoted_name(real.filename().string() + ending);
  return forms::quoted_name(real_name + ending);
}

std::string reason_words(std::error_code error) {
  if (error == std::errc::resource_unavailable_try_again)
    return "a load or an edit is running; try again when it is done";
  return error.message();
}

// input is the file read, quoted, for the failures that name it.
int report(std::FILE* err, const EditOutcome& outcome, const std::string& real_name,
           const std::string& input = "") {
  if (outcome.failure == EditFailure::load_refused) {
    report_load_refused(err, outcome.undo_words, outcome.load);
    return kCannotRun;
  }
  for (const MessageRow& row : kMessages) {
    if (row.failure != outcome.failure) continue;
    print(err, "pbedit: " + forms::filled(row.text, [&](std::string_view field, std::string& text) {
      if (field == "reason") text += reason_words(outcome.error);
      if (field == "count") text += std::to_string(outcome.count);
      if (field == "new") text += beside_name(real_name, kNewBookEnding);
      if (field == "old") text += beside_name(real_name, kOldBookEnding);
      if (field == "kept") text += beside_name(real_name, kKeptBookEnding);
      if (field == "input") text += input;
    }));
    if (!row.says_what_became_of_phone_book) print(err, kLeftUnchanged);
  }
  return kCannotRun;
}

int usage_error(std::FILE* err, const std::string& message) {
  print(err, "pbedit: " + message + "\nTry 'pbedit --help' for more information.\n");
  return kCannotRun;
}

int unknown_encoding(std::FILE* err, const EditOptions& options) {
  return usage_error(err, "unknown encoding '" + options.encoding_name() + "'");
}

// Every refused row, by line and field, at most kRefusalsKept of them.
void list_refusals(std::FILE* err, const std::string& name, const RowsRead& read) {
  for (const RefusedRow& row : read.refused) {
    std::string field = row.field.empty() ? "" : ", " + row.field;
    print(err, "pbedit: " + name + ": line " + std::to_string(row.line) + field + ": " +
                   row.reason + "\n");
  }
  if (read.refused_count > read.refused.size())
    print(err, "pbedit: " + name + ": " +
                   counted(read.refused_count - read.refused.size(), "more refused row",
                           "more refused rows") +
                   " not shown\n");
}

void list_number_changes(std::FILE* err, const std::string& name, const BookChanges& changes) {
  for (const NumberChange& change : changes.number_changes) {
    print(err, "pbedit: " + name + ": line " + std::to_string(change.line) + ", " + change.field +
                   ": '" + change.was + "' of record " + std::to_string(change.record) +
                   " became '" + change.now + "', as a spreadsheet writes a number\n");
  }
  if (changes.number_change_count > changes.number_changes.size())
    print(err, "pbedit: " + name + ": " +
                   counted(changes.number_change_count - changes.number_changes.size(),
                           "more number change", "more number changes") +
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

// Puts what write_records gives in book's place, once the person may; book is locked.
// done is printed when it is in place. A run that stopped itself has said why.
int replace(FileServices& files, LockedBook& book, const WriteRecords& write_records,
            std::FILE* err, const std::function<std::string()>& done,
            const std::string& input = "") {
  if (std::error_code error = may_replace(book.real_name()))
    return report(err, edit_failed(EditFailure::may_not_replace, error), book.real_name());
  EditOutcome outcome = replace_book(files, book, write_records);
  if (outcome.failure == EditFailure::stopped) return kRefused;
  if (!outcome.ok()) return report(err, outcome, book.real_name(), input);
  print(err, done());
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
  const std::uint64_t size = book.record_count();
  for (const RecordRange& range : parsed.ranges) {
    if (range.last <= size) continue;
    print(err, "pbedit: PHONEBK holds " + counted(size, "record", "records") + ": record " +
                   std::to_string(range.last) + " is past its end; PHONEBK left unchanged\n");
    return kRefused;
  }
  std::uint64_t kept = 0;
  auto keep_others = [&](NewBookWriter& writer) -> EditOutcome {
    std::uint64_t number = 0;
    EditOutcome read = book.read_blocks(0, size, [&](std::span<const PhoneBookRecord> block) {
      for (const PhoneBookRecord& record : block) {
        if (in_ranges(parsed.ranges, ++number)) continue;
        if (std::error_code error = writer.add(record))
          return edit_failed(EditFailure::write_new, error);
      }
      return EditOutcome{};
    });
    kept = writer.count();
    return read;
  };
  return replace(files, book, keep_others, err, [&] {
    return "pbedit: PHONEBK replaced: " + counted(size - kept, "record", "records") +
           " removed, " + std::to_string(kept) + " kept; the old book is kept as " +
           beside_name(book.real_name(), kOldBookEnding) + "\n";
  });
}

// The book before the last edit put back by the same replace, so the book it replaces
// becomes the backup: a second --undo takes the first back, and no load is lost.
int run_undo(FileServices& files, std::FILE* err) {
  LockedBook book;
  if (EditOutcome opened = book.open(files); !opened.ok())
    return report(err, opened, book.real_name());
  const std::string name = beside_name(book.real_name(), kOldBookEnding);
  auto backup = std::make_unique<RecordFileReader>();
  FileFacts facts;
  std::error_code error = backup->open(book.real_name() + kOldBookEnding);
  if (!error) error = backup->facts(facts);
  if (error) {
    print(err, "pbedit: " + name + ": " + error.message() + "; PHONEBK left unchanged\n");
    return kRefused;
  }
  if (facts.size % kRecordSize != 0) {
    print(err, "pbedit: " + name + " is no whole number of records; PHONEBK left unchanged\n");
    return kRefused;
  }
  // The backup is let go of once copied: the replace gives its name to the book it replaces.
  auto copy_backup = [&](NewBookWriter& writer) -> EditOutcome {
    forms::BookRecords records(*backup, 0, facts.size);
    forms::SourceItem item;
    while (records.next(item)) {
      if (item.kind != forms::SourceItem::Kind::record) continue;
      if (std::error_code written = writer.add(item.record))
        return edit_failed(EditFailure::write_new, written);
    }
    if (records.error()) return edit_failed(EditFailure::read_input, records.error());
    backup.reset();
    return {};
  };
  return replace(
      files, book, copy_backup, err,
      [&] {
        return "pbedit: PHONEBK is the book before the last edit again (" +
               counted(facts.size / kRecordSize, "record", "records") +
               "); the one it replaced is kept as " + name + "\n";
      },
      name);
}

// The source a file of the given form is read through.
std::unique_ptr<forms::RecordSource> source_of(forms::Input input, RecordFileReader& file,
                                              const std::string& name,
                                              const forms::BookEncoder& encoder) {
  if (input == forms::Input::listing)
    return std::make_unique<forms::ListingRecords>(file, name, "pbedit");
  return std::make_unique<forms::TableRecords>(forms::table_form(input), file, encoder);
}

// Says why rows read are not put in place, and the status; nullopt when they may be.
std::optional<int> verdict_on(const RowsRead& read, const std::string& name, bool accept_numbers,
                              std::FILE* err) {
  if (read.refused_count > 0) {
    list_refusals(err, name, read);
    print(err, "pbedit: " + name + ": " + counted(read.refused_count, "row", "rows") +
                   " refused; PHONEBK left unchanged\n");
    return kRefused;
  }
  if (!read.changes.any()) return no_change(err);
  if (read.changes.number_change_count > 0 && !accept_numbers) {
    list_number_changes(err, name, read.changes);
    print(err, "pbedit: " + name +
                   ": texts became numbers as a spreadsheet writes them; PHONEBK left unchanged "
                   "(--accept-number-changes applies them as they are)\n");
    return kRefused;
  }
  return std::nullopt;
}

// The book becomes the file's rows, read once, under the lock: the new book is written as
// they are compared, and dropped when any is refused.
int run_from_file(FileServices& files, const EditOptions& options, std::FILE* err) {
  std::optional<forms::BookEncoder> encoder = forms::BookEncoder::open(options.encoding_name());
  if (!encoder) return unknown_encoding(err, options);
  const std::string name = forms::quoted_name(options.file);
  RecordFileReader file;
  if (std::error_code error =
          options.file == "-" ? file.open_standard_input() : file.open(options.file)) {
    print(err, "pbedit: " + name + ": " + error.message() + "; PHONEBK left unchanged\n");
    return kCannotRun;
  }
  std::unique_ptr<forms::RecordSource> source = source_of(options.input, file, name, *encoder);
  LockedBook book;
  if (EditOutcome opened = book.open(files); !opened.ok())
    return report(err, opened, book.real_name());
  RowsRead read;
  std::optional<int> stopped;
  auto write_rows = [&](NewBookWriter& writer) -> EditOutcome {
    OldRecords old(book.record_count(), [&](std::uint64_t first, std::span<PhoneBookRecord> into,
                                            std::size_t& count) {
      return book.read(first, into, count);
    });
    if (EditOutcome outcome = read_rows(*source, old, &writer, read); !outcome.ok())
      return outcome;
    stopped = verdict_on(read, name, options.accept_number_changes, err);
    return stopped ? edit_failed(EditFailure::stopped) : EditOutcome{};
  };
  int status = replace(
      files, book, write_rows, err, [&] { return summary(read.changes, 0, book.real_name()); },
      name);
  return stopped.value_or(status);
}

std::string table_file_name(forms::Format format) {
  return format == forms::Format::tsv    ? "PHONEBK.tsv"
         : format == forms::Format::json ? "PHONEBK.json"
                                        : "PHONEBK.csv";
}

// The person's edit of a snapshot of the book, in a table in a private folder.
struct EditSession {
  Snapshot snapshot;
  PrivateFolder folder;
  std::string table;  // the table's file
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
                 forms::quoted_name(session.table) + "\n");
  return kRefused;
}

int changed_otherwise(std::FILE* err, EditSession& session) {
  session.folder.keep();
  print(err,
        "pbedit: PHONEBK was changed otherwise while it was edited; it is left as it is, "
        "and the table is kept as " +
            forms::quoted_name(session.table) + "\n");
  return kRefused;
}

// Every row of the edited table into the new book, then what loads appended meanwhile.
EditOutcome write_edited_book(LockedBook& book, EditSession& session, forms::Input input,
                              const forms::BookEncoder& encoder, NewBookWriter& writer) {
  RecordFileReader table;
  if (std::error_code error = table.open(session.table))
    return edit_failed(EditFailure::read_input, error);
  std::unique_ptr<forms::RecordSource> rows = source_of(input, table, session.table, encoder);
  forms::SourceItem item;
  while (rows->next(item)) {
    // The table was read and found whole a moment ago; a row refused now was changed since.
    if (item.kind != forms::SourceItem::Kind::record)
      return edit_failed(EditFailure::read_input, std::make_error_code(std::errc::io_error));
    if (std::error_code error = writer.add(item.record))
      return edit_failed(EditFailure::write_new, error);
  }
  if (rows->error()) return edit_failed(EditFailure::read_input, rows->error());
  return copy_records(book, session.snapshot.records, writer);
}

// Puts the edited rows in place, under the lock, keeping what a load appended meanwhile;
// any other change of the snapshot's records leaves the book alone.
int apply_edit(FileServices& files, EditSession& session, const EditOptions& options,
               const forms::BookEncoder& encoder, const BookChanges& changes, std::FILE* err) {
  LockedBook book;
  bool holds = false;
  EditOutcome opened = book.open(files);
  if (opened.ok()) opened = holds_snapshot(book, session.snapshot, holds);
  if (!opened.ok()) {
    session.folder.keep();
    report(err, opened, book.real_name());
    print(err, "pbedit: the table is kept as " + forms::quoted_name(session.table) + "\n");
    return kCannotRun;
  }
  if (!holds) return changed_otherwise(err, session);
  session.snapshot.file.reset();
  const std::uint64_t appended = book.record_count() - session.snapshot.records;
  int status = replace(
      files, book,
      [&](NewBookWriter& writer) {
        return write_edited_book(book, session, *table_input(options.format), encoder, writer);
      },
      err, [&] { return summary(changes, appended, book.real_name()); },
      forms::quoted_name(session.table));
  if (status != kDone) session.folder.keep();
  return status;
}

// Takes the snapshot under the lock: the book's file, opened again for reading, and its
// record count; a load only appends, so its records stay as they were after the lock is
// let go. Then writes their table into a private folder. A status when that fails.
std::optional<int> start_session(FileServices& files, const EditOptions& options,
                                 EditSession& session, std::FILE* err) {
  std::optional<forms::Utf8Converter> converter = forms::Utf8Converter::open(options.encoding_name());
  if (!converter) return unknown_encoding(err, options);
  const bool raw = forms::is_raw_encoding(options.encoding_name());
  std::string real_name;
  {
    LockedBook book;
    if (EditOutcome opened = book.open(files); !opened.ok())
      return report(err, opened, book.real_name());
    real_name = book.real_name();
    if (std::error_code error = may_replace(real_name))
      return report(err, edit_failed(EditFailure::may_not_replace, error), real_name);
    if (EditOutcome taken = take_snapshot(book, session.snapshot); !taken.ok())
      return report(err, taken, real_name);
  }
  const std::string file_name = table_file_name(options.format);
  std::error_code error = session.folder.make();
  if (!error) error = session.folder.write(file_name, "");
  if (error) return report(err, edit_failed(EditFailure::temporary_folder, error), "");
  session.table = session.folder.path_of(file_name);
  std::FILE* table = std::fopen(session.table.c_str(), "ab");
  if (table == nullptr)
    return report(err, edit_failed(EditFailure::temporary_folder, std::error_code(errno, std::generic_category())), "");
  forms::RecordFormatter formatter(options.format, raw ? nullptr : &*converter);
  EditOutcome written = write_table(session.snapshot, formatter, table);
  if (std::fclose(table) != 0 && written.ok())
    written = edit_failed(EditFailure::temporary_folder, std::error_code(errno, std::generic_category()));
  if (!written.ok()) return report(err, written, real_name);
  return std::nullopt;
}

// Runs the editor; whether the table it left is the one written, or a status when the
// editor failed.
std::optional<int> edit_table(EditSession& session, const std::string& editor, bool& unchanged,
                              std::FILE* err) {
  int status = 0;
  std::error_code error = run_editor(editor, session.table, status);
  if (!error && status != 0) {
    print(err, "pbedit: the editor ended with status " + std::to_string(status) + "; ");
    return left_as_it_was(err, session);
  }
  Hash hash{};
  if (!error) error = hash_file(session.table, hash);
  if (!error) {
    unchanged = hash == session.snapshot.table_hash;
    return std::nullopt;
  }
  session.folder.keep();
  report(err, edit_failed(EditFailure::editor, error), "");
  print(err, "pbedit: the table is kept as " + forms::quoted_name(session.table) + "\n");
  return kCannotRun;
}

// The edited table read against the snapshot, without the lock.
EditOutcome read_edited_table(EditSession& session, const EditOptions& options,
                              const forms::BookEncoder& encoder, RowsRead& read) {
  RecordFileReader table;
  if (std::error_code error = table.open(session.table))
    return edit_failed(EditFailure::editor, error);
  std::unique_ptr<forms::RecordSource> rows =
      source_of(*table_input(options.format), table, session.table, encoder);
  OldRecords old(session.snapshot.records,
                 [&](std::uint64_t first, std::span<PhoneBookRecord> into, std::size_t& count) {
                   return read_snapshot(session.snapshot, first, into, count);
                 });
  return read_rows(*rows, old, nullptr, read);
}

int run_editor_session(FileServices& files, const EditOptions& options, std::FILE* err) {
  std::optional<forms::BookEncoder> encoder = forms::BookEncoder::open(options.encoding_name());
  if (!encoder) return unknown_encoding(err, options);
  EditSession session;
  if (std::optional<int> failed = start_session(files, options, session, err)) return *failed;
  const std::string editor = chosen_editor();
  const std::string name = forms::quoted_name(session.table);
  while (true) {
    bool unchanged = false;
    if (std::optional<int> failed = edit_table(session, editor, unchanged, err)) return *failed;
    if (unchanged) return no_change(err);
    RowsRead read;
    if (EditOutcome outcome = read_edited_table(session, options, *encoder, read); !outcome.ok()) {
      session.folder.keep();
      return report(err, outcome, "", name);
    }
    if (read.refused_count > 0) {
      list_refusals(err, name, read);
      if (choose(false) == Next::edit_again) continue;
      return left_as_it_was(err, session);
    }
    if (!read.changes.any()) return no_change(err);
    if (read.changes.number_change_count > 0 && !options.accept_number_changes) {
      list_number_changes(err, name, read.changes);
      Next next = choose(true);
      if (next == Next::edit_again) continue;
      if (next == Next::leave) return left_as_it_was(err, session);
    }
    return apply_edit(files, session, options, *encoder, read.changes, err);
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
