// --from=FORM FILE and --update=FORM FILE. The file is made whole first, without the lock
// (edit_input.h); then, under the lock, its rows are read once against the book: --from
// writes the new book as they are compared, and it is dropped when any is refused;
// --update keeps every record, the ones its rows changed put in their places, and adds
// its new rows after them.
#include <array>

#include "forms/quoted_name.h"
#include "platform/console.h"
#include "platform/editor_process.h"
#include "record/record_texts.h"
#include "forms/utf8_converter.h"
#include "pbedit/edit_input.h"
#include "pbedit/edit_messages.h"
#include "pbedit/mode_steps.h"
#include "pbedit/modes.h"
#include "pbedit/written_rows.h"

namespace pbload::edit {
namespace {

// A file that is no table, or the rows of one, that no person meant as a whole book.
EditOutcome refuse_emptying(const EditOptions& options, const EditInput& input,
                            const RowsRead& read, std::uint64_t records,
                            const std::string& name) {
  const bool table = options.input != forms::Input::listing;
  if (read.rows == 0 && (input.bytes() == 0 || !table || options.input == forms::Input::json))
    return failed_on(EditFailure::empty_input, name);
  if (options.mode == Mode::from_file && records > 0 && read.refused_count == 0 &&
      read.changes.removed == records && !read.holds_an_old_record) {
    EditOutcome all = failed_on(EditFailure::removes_every_record, name);
    all.count = records;
    return all;
  }
  return {};
}

// The new book of --update: the book, the changed records in their places, the added rows.
EditOutcome write_updated(LockedBook& book, const RowsRead& read, NewBookWriter& writer) {
  std::uint64_t index = 0;
  auto next_change = read.changed_records.begin();
  EditOutcome copied = book.read_blocks(0, book.record_count(), [&](std::span<const PhoneBookRecord> block) {
    for (const PhoneBookRecord& record : block) {
      const bool changed = next_change != read.changed_records.end() && next_change->first == index;
      std::error_code error = writer.add(changed ? next_change->second : record);
      if (changed) ++next_change;
      ++index;
      if (error) return edit_failed(EditFailure::write_new, error);
    }
    return EditOutcome{};
  });
  if (!copied.ok()) return copied;
  std::error_code error = writer.add(read.added_records);
  return error ? edit_failed(EditFailure::write_new, error) : EditOutcome{};
}

// --dry-run of --update: each field a row would change, with what it holds and would hold.
EditOutcome say_changes(LockedBook& book, const RowsRead& read, std::FILE* err) {
  for (const auto& [index, record] : read.changed_records) {
    std::array<PhoneBookRecord, 1> was;
    std::size_t count = 0;
    if (EditOutcome outcome = book.read(index, was, count); !outcome.ok()) return outcome;
    const RecordTexts before = read_record(was[0]);
    const RecordTexts after = read_record(record);
    const std::pair<std::string_view, std::pair<std::string_view, std::string_view>> texts[] = {
        {kWideTextSlot.name, {before.wide_text, after.wide_text}},
        {kMidTextSlot.name, {before.mid_text, after.mid_text}},
        {kCompositeTextSlot.name, {before.composite_text, after.composite_text}},
        {kShortTextSlot.name, {before.short_text, after.short_text}},
    };
    for (const auto& [field, change] : texts) {
      if (change.first == change.second) continue;
      say(err, Said::would_change,
          {.field = field, .was = change.first, .now = change.second, .record = index + 1});
    }
    if (before.kind_code != after.kind_code) {
      const std::string was_kind = std::to_string(before.kind_code);
      const std::string now_kind = std::to_string(after.kind_code);
      say(err, Said::would_change,
          {.field = kKindCodeSlot.name, .was = was_kind, .now = now_kind, .record = index + 1});
    }
  }
  return {};
}

// A row as pbdump writes its record is that record unchanged, known without reading it:
// with their bases in the table, --from's rows are compared with old's records written again.
void pass_rows_as_written(const EditOptions& options, const RowReading& reading,
                          const OldRecords& old, forms::RecordSource& source,
                          std::optional<RewrittenRows>& rewritten) {
  if (reading.against == nullptr || reading.update) return;
  rewritten.emplace(forms::table_form(options.input), options.encoding_name(), old);
  source.take_written_rows(*rewritten);
}

// Before the lock, on a terminal: the rows read against the book as it is, unlocked, and
// the person asked whether the records they would remove may go. The count removed, or 0
// when nothing is removed or there is no one to ask; left_as_it_was when the answer is no.
EditOutcome ask_before_removing(const EditOptions& options, const EditInput& input,
                                const RowReading& reading, const forms::BookEncoder& encoder,
                                const std::string& name, std::FILE* err,
                                std::uint64_t& removing) {
  removing = 0;
  RecordFileReader again;
  RecordFileReader unlocked;
  FileFacts facts;
  // A book that is no regular file (a FIFO would block the open) is left to the locked open.
  OpenRefusal refusal = OpenRefusal::none;
  if (!open_console(err) || !input.open_again(again) ||
      unlocked.open_regular(kPhoneBookName, refusal) || refusal != OpenRefusal::none ||
      unlocked.facts(facts))
    return {};
  OldRecords old(facts.size / kRecordSize,
                 [&](std::uint64_t first, std::span<PhoneBookRecord> into, std::size_t& count) {
                   std::size_t bytes = 0;
                   count = 0;
                   const auto wanted = static_cast<std::size_t>(
                       std::min<std::uint64_t>(into.size(), facts.size / kRecordSize - first));
                   if (std::error_code error = unlocked.read_at(
                           first * kRecordSize, std::as_writable_bytes(into.first(wanted)), bytes))
                     return edit_failed(EditFailure::read_book, error);
                   count = bytes / kRecordSize;
                   return EditOutcome{};
                 });
  std::unique_ptr<forms::RecordSource> source = source_of(options.input, again, name, encoder);
  std::optional<RewrittenRows> rewritten;
  pass_rows_as_written(options, reading, old, *source, rewritten);
  RowsRead read;
  if (!read_rows(*source, old, nullptr, read, reading).ok() || read.refused_count > 0 ||
      read.changes.removed == 0 || read.changes.removed == old.count())
    return {};
  say(err, Said::would_remove, {.input = name, .count = read.changes.removed});
  if (ask_on_terminal(words(Said::ask_remove, {}), "yn") != 'y')
    return edit_failed(EditFailure::left_unchanged_by_answer);
  removing = read.changes.removed;
  return {};
}

}  // namespace

EditOutcome run_from_file(FileServices& files, const EditOptions& options, std::FILE* err) {
  std::optional<forms::BookEncoder> encoder = forms::BookEncoder::open(options.encoding_name());
  if (!encoder) return failed_on(EditFailure::unknown_encoding, options.encoding_name());
  std::optional<forms::Utf8Converter> converter = forms::Utf8Converter::open(options.encoding_name());
  const std::string name = forms::quoted_name(options.file);
  EditInput input;
  if (EditOutcome opened = input.open(options.file); !opened.ok()) return opened;
  std::unique_ptr<forms::RecordSource> source =
      source_of(options.input, input.file(), name, *encoder);
  std::optional<RowAgainstBase> against;
  if (options.input != forms::Input::listing)
    against.emplace(forms::table_form(options.input), converter ? &*converter : nullptr, *encoder);
  const RowReading reading{against ? &*against : nullptr, options.mode == Mode::update};
  std::uint64_t removing = 0;
  if (options.mode == Mode::from_file && !options.dry_run) {
    EditOutcome asked =
        ask_before_removing(options, input, reading, *encoder, name, err, removing);
    if (!asked.ok()) return asked;
  }
  LockedBook book;
  if (EditOutcome opened = open_book(files, book, err, options.dry_run); !opened.ok()) return opened;
  RowsRead read;
  OldRecords old(book.record_count(), [&](std::uint64_t first, std::span<PhoneBookRecord> into,
                                          std::size_t& count) {
    return book.read(first, into, count);
  });
  std::optional<RewrittenRows> rewritten;
  pass_rows_as_written(options, reading, old, *source, rewritten);
  auto write_rows = [&](NewBookWriter& writer) -> EditOutcome {
    NewBookWriter* streamed = reading.update ? nullptr : &writer;
    if (EditOutcome outcome = read_rows(*source, old, streamed, read, reading); !outcome.ok()) {
      if (outcome.failure == EditFailure::read_input) outcome.name = name;
      return outcome;
    }
    if (EditOutcome emptying = refuse_emptying(options, input, read, book.record_count(), name);
        !emptying.ok())
      return emptying;
    // What the person agreed to remove is what goes, or nothing does.
    if (removing > 0 && read.changes.removed != removing)
      return edit_failed(EditFailure::changed_while_asked);
    say_unchecked(err, name, read);
    if (EditOutcome verdict = verdict_on(read, name, options.accept_number_changes, err);
        !verdict.ok())
      return verdict;
    if (options.dry_run && reading.update)
      if (EditOutcome said = say_changes(book, read, err); !said.ok()) return said;
    return reading.update ? write_updated(book, read, writer) : EditOutcome{};
  };
  if (EditOutcome replaced = replace_or_try(files, book, options.dry_run, write_rows, err);
      !replaced.ok())
    return replaced;
  say_replaced(err, read.changes, 0, book.real_name(), options.dry_run);
  return {};
}

}  // namespace pbload::edit
