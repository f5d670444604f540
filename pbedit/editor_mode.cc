// No mode: the book in the person's editor. A snapshot is taken under the lock and written
// as a table into a private folder; the editor runs and the table is read back without the
// lock; the lock is taken again only to put the edit in place, and only while the book
// still holds the snapshot's records (a load meanwhile only appends, and is kept).
#include <cerrno>

#include "forms/quoted_name.h"
#include "forms/utf8_converter.h"
#include "pbedit/edit_messages.h"
#include "pbedit/edit_merge.h"
#include "pbedit/editor_choice.h"
#include "platform/editor_process.h"
#include "pbedit/mode_steps.h"
#include "pbedit/progress_words.h"
#include "pbedit/modes.h"
#include "pbedit/snapshot.h"
#include "platform/file_replace.h"

namespace pbload::edit {
namespace {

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

  // outcome, the table kept for the person to take up again.
  EditOutcome keeping_table(EditOutcome outcome) {
    folder.keep();
    outcome.kept_table = forms::quoted_name(table);
    return outcome;
  }
};

// What the person's answer makes of an edit.
enum class Next { apply, edit_again, leave };

Next choose(bool number_changes) {
  const char answer = number_changes ? ask_on_terminal(words(Said::ask_apply, {}), "ael")
                                     : ask_on_terminal(words(Said::ask_edit_again, {}), "el");
  if (answer == 'a') return Next::apply;
  if (answer == 'e') return Next::edit_again;
  return Next::leave;
}

std::error_code last_error() {
  return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
}

// The edited table opened as rows, each to be read against its base: what both readings of
// it (the first, and the merge with an edit made meanwhile) start from.
struct EditedTable {
  std::string name;
  RecordFileReader file;
  std::unique_ptr<forms::RecordSource> rows;
  std::optional<forms::Utf8Converter> converter;
  std::optional<RowAgainstBase> against;
};

EditOutcome open_edited_table(const EditSession& session, const EditOptions& options,
                              const forms::BookEncoder& encoder, EditedTable& table) {
  table.name = forms::quoted_name(session.table);
  if (std::error_code error = table.file.open(session.table))
    return failed_on(EditFailure::read_input, table.name, error);
  const forms::Input input = *table_input(options.format);
  table.rows = source_of(input, table.file, session.table, encoder);
  table.converter = forms::Utf8Converter::open(options.encoding_name());
  table.against.emplace(forms::table_form(input), table.converter ? &*table.converter : nullptr,
                        encoder);
  return {};
}

// The edited table's rows read against old, each row keeping its base's unchanged fields;
// a row left as the session wrote it is known by its line's hash, unread.
EditOutcome read_table_rows(EditSession& session, const EditOptions& options,
                            const forms::BookEncoder& encoder, OldRecords& old,
                            NewBookWriter* writer, RowsRead& read) {
  EditedTable table;
  if (EditOutcome opened = open_edited_table(session, options, encoder, table); !opened.ok())
    return opened;
  table.rows->take_written_rows(session.snapshot.lines);
  EditOutcome outcome = read_rows(*table.rows, old, writer, read, {&*table.against, false});
  if (outcome.failure == EditFailure::read_input) outcome.name = table.name;
  return outcome;
}

// The new book as the table's reading planned it: the book holds the snapshot's records,
// so a run of them is copied from it.
EditOutcome write_planned_book(LockedBook& book, const BookPlan& plan, NewBookWriter& writer) {
  auto add = [&](std::span<const PhoneBookRecord> records) {
    std::error_code error = writer.add(records);
    return error ? edit_failed(EditFailure::write_new, error) : EditOutcome{};
  };
  return plan.write(
      [&](std::uint64_t first, std::uint64_t end) { return book.read_blocks(first, end, add); },
      [&](const PhoneBookRecord& record) { return add(std::span(&record, 1)); });
}

// Every row of the edited table into the new book, then what loads appended meanwhile. An
// edit small enough to be held as read is written from that; else the table is read again.
EditOutcome write_edited_book(LockedBook& book, EditSession& session, const EditOptions& options,
                              const forms::BookEncoder& encoder, const BookPlan* plan,
                              NewBookWriter& writer) {
  if (plan != nullptr && plan->holds()) {
    if (EditOutcome written = write_planned_book(book, *plan, writer); !written.ok())
      return written;
    return copy_records(book, session.snapshot.records, writer);
  }
  OldRecords old(session.snapshot.records,
                 [&](std::uint64_t first, std::span<PhoneBookRecord> into, std::size_t& count) {
                   return book.read(first, into, count);
                 });
  RowsRead read;
  if (EditOutcome outcome = read_table_rows(session, options, encoder, old, &writer, read);
      !outcome.ok())
    return outcome;
  // The table was read and found whole a moment ago; a row refused now was changed since.
  if (read.refused_count > 0)
    return failed_on(EditFailure::read_input, forms::quoted_name(session.table),
                     std::make_error_code(std::errc::io_error));
  return copy_records(book, session.snapshot.records, writer);
}

// The person's changes merged with another edit's, which replaced the book meanwhile: the
// snapshot, still open, is the base of both.
EditOutcome write_merge(LockedBook& book, EditSession& session, const EditOptions& options,
                        const forms::BookEncoder& encoder, NewBookWriter& writer) {
  OldRecords snapshot(session.snapshot.records,
                      [&](std::uint64_t first, std::span<PhoneBookRecord> into, std::size_t& count) {
                        return read_snapshot(session.snapshot, first, into, count);
                      });
  OldRecords now(book.record_count(),
                 [&](std::uint64_t first, std::span<PhoneBookRecord> into, std::size_t& count) {
                   return book.read(first, into, count);
                 });
  Meanwhile meanwhile;
  if (EditOutcome found = Meanwhile::find(snapshot, now, meanwhile); !found.ok()) return found;
  EditedTable table;
  if (EditOutcome opened = open_edited_table(session, options, encoder, table); !opened.ok())
    return opened;
  EditOutcome merged =
      write_merged_book(*table.rows, snapshot, now, meanwhile, {&*table.against, false}, writer);
  if (merged.failure == EditFailure::read_input) merged.name = table.name;
  // Let go of before the replace: on Windows no rename replaces a file open anywhere.
  session.snapshot.file.reset();
  return merged;
}

// Puts the edited rows in place, under the lock, keeping what a load appended meanwhile; a
// book another edit replaced meanwhile gets the person's changes merged into it by record.
// A book changed in place (no edit does that) is left alone.
EditOutcome apply_edit(FileServices& files, EditSession& session, const EditOptions& options,
                       const forms::BookEncoder& encoder, const RowsRead& read,
                       std::FILE* err) {
  const BookChanges& changes = read.changes;
  LockedBook book;
  EditOutcome opened = open_book(files, book, err);
  const bool merge = opened.ok() && book.file().identity() != session.snapshot.book;
  if (opened.ok() && !merge) {
    ProgressWords words(err, Said::checking_book);
    opened = of_book(holds_snapshot(book, session.snapshot), book);
  }
  if (!opened.ok()) return session.keeping_table(opened);
  if (!merge) session.snapshot.file.reset();
  const std::uint64_t appended = merge ? 0 : book.record_count() - session.snapshot.records;
  EditOutcome replaced = put_in_place(files, book, [&](NewBookWriter& writer) {
    return merge ? write_merge(book, session, options, encoder, writer)
                 : write_edited_book(book, session, options, encoder,
                                     read.plan ? &*read.plan : nullptr, writer);
  }, err);
  if (!replaced.ok()) return session.keeping_table(replaced);
  say_replaced(err, changes, appended, book.real_name(), false, merge);
  return {};
}

// The snapshot's table, as options' format writes it, into the session's private folder.
EditOutcome write_session_table(const EditOptions& options, forms::Utf8Converter& converter,
                                EditSession& session) {
  const std::string file_name = table_file_name(options.format);
  std::error_code error = session.folder.make();
  if (!error) error = session.folder.write(file_name, "");
  if (error) return edit_failed(EditFailure::temporary_folder, error);
  session.table = session.folder.path_of(file_name);
  std::FILE* table = std::fopen(session.table.c_str(), "ab");
  if (table == nullptr) return edit_failed(EditFailure::temporary_folder, last_error());
  const bool raw = forms::is_raw_encoding(options.encoding_name());
  forms::RecordFormatter formatter(options.format, raw ? nullptr : &converter);
  EditOutcome written = write_table(session.snapshot, formatter, table);
  if (std::fclose(table) != 0 && written.ok())
    written = edit_failed(EditFailure::temporary_folder, last_error());
  return written;
}

// Takes the snapshot under the lock: the book's file, opened again for reading, and its
// record count; a load only appends, so its records stay as they were after the lock is
// let go. Then writes their table into a private folder.
EditOutcome start_session(FileServices& files, const EditOptions& options,
                          EditSession& session, std::FILE* err) {
  std::optional<forms::Utf8Converter> converter = forms::Utf8Converter::open(options.encoding_name());
  if (!converter) return failed_on(EditFailure::unknown_encoding, options.encoding_name());
  std::string real_name;
  std::optional<ProgressWords> progress;  // from the book's opening to the table's end
  {
    LockedBook book;
    if (EditOutcome opened = open_book(files, book, err); !opened.ok()) return opened;
    progress.emplace(err, Said::reading_book);
    real_name = book.real_name();
    if (std::error_code error = files.replace_files().may_replace(real_name))
      return of_book(edit_failed(EditFailure::may_not_replace, error), book);
    if (EditOutcome taken = take_snapshot(book, session.snapshot); !taken.ok())
      return of_book(taken, book);
  }
  EditOutcome written = write_session_table(options, *converter, session);
  progress.reset();
  written.book = real_name;
  return written;
}

// Runs the editor: ok() when it left a changed table, no_change when it left the one
// written, or why the edit ends.
EditOutcome edit_table(EditSession& session, const std::string& editor) {
  int status = 0;
  std::error_code error = run_editor(editor, session.table, status);
  if (!error && status != 0)
    return session.keeping_table(edit_failed(EditFailure::editor_status, {}, static_cast<std::uint64_t>(status)));
  Hash hash{};
  if (!error) error = hash_file(session.table, hash);
  if (error) return session.keeping_table(edit_failed(EditFailure::editor, error));
  return hash == session.snapshot.table_hash ? edit_failed(EditFailure::no_change)
                                             : EditOutcome{};
}

// The edited table read against the snapshot, without the lock.
EditOutcome read_edited_table(EditSession& session, const EditOptions& options,
                              const forms::BookEncoder& encoder, RowsRead& read) {
  OldRecords old(session.snapshot.records,
                 [&](std::uint64_t first, std::span<PhoneBookRecord> into, std::size_t& count) {
                   return read_snapshot(session.snapshot, first, into, count);
                 });
  return read_table_rows(session, options, encoder, old, nullptr, read);
}

}  // namespace

EditOutcome run_editor_session(FileServices& files, const EditOptions& options, std::FILE* err) {
  std::optional<forms::BookEncoder> encoder = forms::BookEncoder::open(options.encoding_name());
  if (!encoder) return failed_on(EditFailure::unknown_encoding, options.encoding_name());
  EditSession session;
  if (EditOutcome started = start_session(files, options, session, err); !started.ok()) return started;
  const std::string editor = chosen_editor();
  const std::string name = forms::quoted_name(session.table);
  while (true) {
    if (EditOutcome edited = edit_table(session, editor); !edited.ok()) return edited;
    RowsRead read;
    read.plan.emplace();
    EditOutcome outcome = [&] {
      ProgressWords words(err, Said::reading_table);
      return read_edited_table(session, options, *encoder, read);
    }();
    if (!outcome.ok()) return session.keeping_table(outcome);
    if (read.refused_count > 0) {
      list_refusals(err, name, read, options.accept_number_changes);
      if (choose(false) == Next::edit_again) continue;
      return session.keeping_table(edit_failed(EditFailure::left_as_it_was));
    }
    if (!read.changes.any()) return edit_failed(EditFailure::no_change);
    if (read.changes.number_change_count > 0 && !options.accept_number_changes) {
      list_number_changes(err, name, read.changes);
      Next next = choose(true);
      if (next == Next::edit_again) continue;
      if (next == Next::leave) return session.keeping_table(edit_failed(EditFailure::left_as_it_was));
    }
    return apply_edit(files, session, options, *encoder, read, err);
  }
}

}  // namespace pbload::edit
