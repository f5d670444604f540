// pbedit's one message table: every sentence it says, with the status of each that ends a
// run. {reason} is the system's words, {name} the file or value a failure names, {count},
// {number}, {line} and {record} numbers, {records} and {rows} numbers with their nouns,
// {new}, {old} and {kept} the names beside PHONEBK, {table} the table kept.
#include "pbedit/edit_messages.h"

#include <array>
#include <filesystem>

#include "pbedit/load_refusal.h"
#include "forms/filled_text.h"
#include "forms/plural.h"
#include "forms/print.h"
#include "forms/quoted_name.h"
#include "pbedit/edit.h"
#include "pbedit/locked_book.h"

namespace pbload::edit {
namespace {

// What follows a failure's words.
enum class Ending {
  // report_outcome joins this ending to the words with a semicolon, so a row that carries it must
  // have text that ends without a full stop.
  left_unchanged,  // "; PHONEBK left unchanged"
  // The only thing added after the words is a line end. The text has to account for PHONEBK by
  // itself, as no_book and sync_folder do.
  itself,          // the words say what became of PHONEBK
  try_help,        // a usage error: the pointer to --help
};

// One row of the table, for either a failure or a sentence. Exactly one of failure and said is set
// and the other stays none, which is how the two row_of lookups tell the kinds apart. Rows are
// built by the four helpers below, which fill in the usual ending and status of each kind.
struct MessageRow {
  EditFailure failure = EditFailure::none;  // the outcome that ends a run with these words
  Said said = Said::none;                   // or the sentence said on the way
  std::string_view text;
  // Read only by report_outcome, which reaches rows by failure. In a sentence's row this and
  // status keep their defaults and have no effect.
  Ending ending = Ending::itself;
  int status = kCannotRun;
};

// For a run that could not do its work. By default it promises that PHONEBK was left unchanged, so
// a failure that comes after the book was replaced must pass Ending::itself and say so in its own
// words, as name_backup does.
constexpr MessageRow failed(EditFailure failure, std::string_view text,
                            Ending ending = Ending::left_unchanged, int status = kCannotRun) {
  return {failure, Said::none, text, ending, status};
}

// Gives no choice of ending or status: each usage error points to the help and exits with
// kCannotRun, the same status as a failed run.
constexpr MessageRow usage(EditFailure failure, std::string_view text) {
  return {failure, Said::none, text, Ending::try_help, kCannotRun};
}

// For a run stopped by what the book or the input holds, or by the person's answer. It differs
// from failed in its status, kRefused, which lets a script tell the two apart.
constexpr MessageRow refused(EditFailure failure, std::string_view text,
                             Ending ending = Ending::left_unchanged) {
  return {failure, Said::none, text, ending, kRefused};
}

// Leaves failure at none, so row_of(EditFailure) cannot find the row, and a sentence never decides
// an exit status.
constexpr MessageRow said(Said said, std::string_view text) {
  return {EditFailure::none, said, text};
}

// A lookup takes the first row that matches, so a failure or sentence should stand here once.
// Fields in a failure's text are filled by append_outcome_field and those in a sentence's text by
// append_said_field; a field name that the matching function does not know adds nothing to the
// message. A new field therefore needs a line there too. load_refused has no row, because
// report_outcome builds its message from the load's own words.
constexpr MessageRow kMessages[] = {
    failed(EditFailure::no_book,
           "there is no PHONEBK in this folder, and pbedit makes none: run it where the book "
           "is, or make a book with pbload LISTING",
           Ending::itself),
    failed(EditFailure::open_book, "cannot open and lock PHONEBK: {reason}"),
    failed(EditFailure::not_regular,
           "PHONEBK is not a regular file (a FIFO, a device or a folder), so it holds no book"),
    failed(EditFailure::hard_links,
           "PHONEBK has {count} names (hard links): a new book put in place under one name "
           "would leave the others on the old book; remove the other names first"),
    failed(EditFailure::real_name,
           "cannot find PHONEBK's own name, beside which the new book is written: {reason}"),
    failed(EditFailure::read_book, "cannot read PHONEBK: {reason}"),
    failed(EditFailure::may_not_replace,
           "may not replace PHONEBK: {reason}; the new book must go in its folder with its "
           "owner and group, so its owner or an administrator may edit it"),
    failed(EditFailure::write_new, "cannot write the new book {new}: {reason}"),
    failed(EditFailure::keep_old, "cannot keep the old book as {old}: {reason}"),
    failed(EditFailure::rename, "cannot put the new book in PHONEBK's place: {reason}"),
    failed(EditFailure::name_backup,
           "PHONEBK replaced, but the old book could not be named {old}, so it stays as "
           "{kept}: {reason}",
           Ending::itself),
    failed(EditFailure::sync_folder,
           "PHONEBK replaced, but its folder could not be synced, so a power cut may yet bring "
           "back the old book: {reason}",
           Ending::itself),
    failed(EditFailure::editor, "the editor could not be run, or its table read back: {reason}"),
    failed(EditFailure::temporary_folder, "cannot make a private folder for the table: {reason}"),
    failed(EditFailure::read_input, "{name}: {reason}"),
    failed(EditFailure::replace_held,
           "{kept} is held by an edit still running, which is naming it the backup; try again "
           "when it is done"),
    failed(EditFailure::mounted,
           "PHONEBK is a mount point here: a new book put in its place would leave the mount on "
           "the old book; edit it where it is mounted from"),
    failed(EditFailure::planted,
           "{planted}, not one an edit of PHONEBK made, so it is neither followed nor used; its "
           "owner or an administrator may remove it"),
    failed(EditFailure::dry_run_meets_load,
           "a load killed earlier would be taken back first, and a dry run changes nothing: "
           "pbload or pbedit without --dry-run takes it back"),
    failed(EditFailure::no_room,
           "too little free space beside PHONEBK for the new book ({count} bytes): make room "
           "first"),

    usage(EditFailure::usage, "{name}"),
    usage(EditFailure::one_run_each,
          "--delete, --delete-duplicates, --from, --update and --undo are one run each"),
    usage(EditFailure::invalid_input_form,
          "invalid input form '{name}' (csv, tsv, json or listing)"),
    usage(EditFailure::invalid_update_form, "invalid update form '{name}' (csv, tsv or json)"),
    usage(EditFailure::dry_run_of_mode,
          "--dry-run goes with --delete, --delete-duplicates, --from or --update"),
    usage(EditFailure::invalid_format, "invalid format '{name}' (csv, tsv or json)"),
    usage(EditFailure::encoding_needs_name,
          "option '--encoding' needs the name of a character set"),
    usage(EditFailure::from_needs_file,
          "--from and --update need one FILE (- for standard input)"),
    usage(EditFailure::only_from_reads_file,
          "only --from and --update read a FILE; pbedit always edits PHONEBK"),
    usage(EditFailure::invalid_range,
          "invalid record range '{name}' (numbers from 1 as pbdump shows them, e.g. 13-25 or "
          "3,7,13-25)"),
    usage(EditFailure::unknown_encoding, "unknown encoding '{name}'"),

    refused(EditFailure::past_end, "PHONEBK holds {records}: record {number} is past its end"),
    refused(EditFailure::no_backup, "{name}: {reason}"),
    refused(EditFailure::partial_backup, "{name} is no whole number of records"),
    refused(EditFailure::rows_refused, "{name}: {rows} refused"),
    refused(EditFailure::empty_input,
            "{name} holds no rows at all, as a program that failed leaves its output (a "
            "pbdump or a filter before it, a file not yet written)"),
    refused(EditFailure::removes_every_record,
            "{name}: no row keeps any of PHONEBK's {records}, so every one would be removed; "
            "pbedit --delete=1-{count} removes them all, and pbedit --update changes and adds "
            "records without removing any"),
    refused(EditFailure::number_changes,
            "{name}: texts became numbers as a spreadsheet writes them; PHONEBK left unchanged "
            "(--accept-number-changes applies them as they are)",
            Ending::itself),
    refused(EditFailure::changed_otherwise,
            "PHONEBK was changed otherwise while it was edited; it is left as it is, and the "
            "table is kept as {table}",
            Ending::itself),
    refused(EditFailure::edits_met,
            "record {number} was changed in your table and, meanwhile, by another edit (or "
            "removed by one of the two): PHONEBK is left as the other edit made it, and your "
            "table is kept as {table}; run pbedit again and make your change there",
            Ending::itself),
    refused(EditFailure::left_unchanged_by_answer, "PHONEBK left as it was", Ending::itself),
    refused(EditFailure::changed_while_asked,
            "PHONEBK changed while you were asked, and the file would now remove other "
            "records; run pbedit again"),
    refused(EditFailure::left_as_it_was, "PHONEBK left as it was; the table is kept as {table}",
            Ending::itself),
    refused(EditFailure::editor_status,
            "the editor ended with status {count}; PHONEBK left as it was; the table is kept as "
            "{table}",
            Ending::itself),
    {EditFailure::no_change, Said::none, "no change; PHONEBK left as it was", Ending::itself,
     kDone},

    said(Said::load_refused_fix,
         "PHONEBK was left unchanged; pbdump --check says what it holds and how to put it "
         "right, and pbedit can edit it once pbload can load into it"),
    said(Said::load_taken_back,
         "a load killed earlier was taken back first, as pbload takes it back: {size} past "
         "PHONEBK's committed records"),
    said(Said::deleted,
         "PHONEBK replaced: {removed} removed, {kept_count} kept; the old book is kept as {old}"),
    said(Said::undone,
         "PHONEBK is the book before the last edit again ({records}); the one it replaced is "
         "kept as {input}"),
    said(Said::replaced,
         "PHONEBK replaced: {changed} changed, {added} added, {removed_count} removed{order}"
         "{meanwhile}{merged}; the old book is kept as {old}"),
    said(Said::would_replace,
         "dry run: PHONEBK would be replaced: {changed} changed, {added} added, "
         "{removed_count} removed{order}; nothing was changed"),
    said(Said::would_change,
         "dry run: record {record}{field}: '{was}' would become '{now}'"),
    said(Said::deleted_repeats,
         "PHONEBK replaced: {removed} repeating earlier ones removed, {kept_count} kept; the "
         "old book is kept as {old}"),
    said(Said::would_delete_repeats,
         "dry run: {removed} repeating earlier ones would be removed, {kept_count} kept; "
         "nothing was changed"),
    said(Said::would_delete,
         "dry run: {removed} would be removed, {kept_count} kept; nothing was changed"),
    said(Said::reordered, ", records in a new order"),
    said(Said::merged, ", merged with the edit another run made meanwhile"),
    said(Said::loads_kept, "; {records} a load added meanwhile kept after them"),
    said(Said::refused_row, "{input}: line {line}{field}: {reason}"),
    said(Said::spreadsheet_composite,
         "'{now}' was '{was}' in record {record}, as a spreadsheet writes a number, and no "
         "record holds it so: write '{was}' back, and import the column as text next time"),
    said(Said::spreadsheet_lost,
         "'{now}' was '{was}' in record {record}: a spreadsheet wrote it so, and what it was is "
         "lost (its digits, or a date or a formula's value made of it): write '{was}' back, "
         "and import the column as text next time"),
    said(Said::more_refused, "{input}: {more_refused} not shown"),
    said(Said::changed_meanwhile,
         "record {record} is no longer as this row's fingerprint says: it was changed or "
         "removed since the table was written; write the table again with pbdump and make "
         "this row's change there"),
    said(Said::malformed_fingerprint,
         "is no fingerprint (16 hex digits as pbdump writes them): leave it as it was, or "
         "empty it with the record number for a new row"),
    said(Said::named_twice, "record {record} is changed by an earlier row too"),
    said(Said::unchecked,
         "{input}: {rows_count} name a record without its fingerprint (a table written "
         "before pbdump wrote them, or by hand): they are not checked against changes made "
         "to the book since"),
    said(Said::number_change,
         "{input}: line {line}{field}: '{was}' of record {record} became '{now}', as a "
         "spreadsheet writes a number: write '{was}' back to keep it"),
    said(Said::more_number_changes, "{input}: {more_number_changes} not shown"),
    said(Said::table_kept, "the table is kept as {table}"),
    said(Said::would_remove,
         "{input} would remove {records} of PHONEBK, which no row keeps (pbedit --update "
         "changes and adds records without removing any)"),
    said(Said::ask_remove, "Replace the book, removing them (y), or leave it as it was (n)? "),
    said(Said::ask_edit_again, "Edit again (e), or leave the book as it was (l)? "),
    said(Said::ask_apply,
         "Apply them as they are (a), edit again (e), or leave the book as it was (l)? "),
    said(Said::reading_book, "reading PHONEBK for the editor"),
    said(Said::reading_table, "reading the edited table"),
    said(Said::checking_book, "checking that PHONEBK still holds what the editor was given"),
    said(Said::writing_book, "writing the new book"),
    said(Said::seconds_so_far, " ({count} s)"),
};

// Carries its own line end, as kTryHelp does, so report_outcome adds no other.
constexpr std::string_view kLeftUnchanged = "; PHONEBK left unchanged\n";
// Begins with a line end because it follows the words directly: the pointer to the help stands on
// a line of its own, without the prefix.
constexpr std::string_view kTryHelp = "\nTry 'pbedit --help' for more information.\n";
// Put on by say and report_outcome, so no text in the table may begin with it; otherwise the
// message would show it twice.
constexpr std::string_view kPrefix = "pbedit: ";

using forms::counted;
using forms::print;

// A number of bytes as a person reads it: 730 MB, not 765460480 bytes.
std::string size_words(std::uint64_t bytes) {
  // The first unit is KB, not bytes, because size has already been divided by 1024 once when unit
  // is 0.
  constexpr std::array<std::string_view, 4> kUnits = {"KB", "MB", "GB", "TB"};
  // Below 10240 the number is given exactly in bytes, since rounding to whole KB would lose much
  // of so small a size.
  if (bytes < 10 * 1024) return counted(bytes, "byte", "bytes");
  double size = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // For 765460480 bytes, size starts at 747520 KB and one turn makes it 730 MB, where the loop
  // stops. The test on unit keeps the index inside kUnits, so beyond TB the number simply grows.
  while (size >= 1024 && unit + 1 < kUnits.size()) {
    size /= 1024;
    ++unit;
  }
  // The cast drops the fraction, so adding a half first rounds to the nearest whole unit: 10752
  // bytes are 10.5 KB and come out as 11 KB.
  return std::to_string(static_cast<std::uint64_t>(size + 0.5)) + " " + std::string(kUnits[unit]);
}

// The system's words for an error, except when a lock is held by another run. That arrives as "try
// again", whose usual text would not tell the person what is in the way.
std::string reason_words(std::error_code error) {
  // Comparing with std::errc goes by the error's portable meaning, so a code of the system's own
  // category matches as well.
  if (error == std::errc::resource_unavailable_try_again)
    return "a load or an edit is running; try again when it is done";
  return error.message();
}

// Returns null for a failure without a row, and the caller must allow for it; report_outcome then
// gives kCannotRun without a sentence.
const MessageRow* row_of(EditFailure failure) {
  for (const MessageRow& row : kMessages) {
    // Sentence rows all hold EditFailure::none, so without the test on said a search for none
    // would return the first of them.
    if (row.said == Said::none && row.failure == failure) return &row;
  }
  return nullptr;
}

// Returns a reference because each sentence but none has a row. Anyone who adds a value to Said
// must add its row here as well.
const MessageRow& row_of(Said said) {
  for (const MessageRow& row : kMessages) {
    if (row.said == said) return row;
  }
  // Reached only by a value without a row; it is there because the function must return some row.
  return kMessages[0];
}

// The fields a sentence of fields may name.
void append_said_field(std::string_view field, const SaidFields& fields, std::string& text) {
  // Each test names a different field, so at most one line appends for a call. The order of the
  // tests does not matter.
  if (field == "input") text += fields.input;
  if (field == "field" && !fields.field.empty()) text += ", " + std::string(fields.field);
  if (field == "reason") text += fields.reason;
  if (field == "was") text += fields.was;
  if (field == "now") text += fields.now;
  if (field == "table") text += fields.table;
  if (field == "line") text += std::to_string(fields.line);
  if (field == "record") text += std::to_string(fields.record);
  // count serves several fields under different nouns, and the sentence decides which is meant. A
  // caller has one count per sentence, so a text cannot show two different numbers through it.
  if (field == "records") text += counted(fields.count, "record", "records");
  // This field brings its noun while removed_count below is the bare number. With 13 removed and
  // 700 in count, the deleted sentence reads "13 records removed, 700 kept".
  if (field == "removed") text += counted(fields.removed, "record", "records");
  if (field == "kept_count") text += std::to_string(fields.count);
  if (field == "count") text += std::to_string(fields.count);
  if (field == "changed") text += std::to_string(fields.changed);
  if (field == "added") text += std::to_string(fields.added);
  if (field == "removed_count") text += std::to_string(fields.removed);
  if (field == "more_refused") text += counted(fields.count, "more refused row", "more refused rows");
  if (field == "more_number_changes")
    text += counted(fields.count, "more number change", "more number changes");
  // Here count is a number of bytes, not of records.
  if (field == "size") text += size_words(fields.count);
  if (field == "rows_count") text += counted(fields.count, "row", "rows");
  // Needs book to be set by the caller, for each sentence whose text names {old}.
  if (field == "old") text += beside_name(fields.book, kOldBookEnding);
  // Parts of the replaced sentence that appear only when they apply; each text begins with its own
  // comma or semicolon, so an absent part leaves no gap. The inner call to words cannot go round
  // in circles, because these texts name none of the optional parts themselves.
  if (field == "merged" && fields.merged) text += words(Said::merged, {});
  if (field == "order" && fields.reordered) text += words(Said::reordered, {});
  // The part takes its number as count, so appended is passed on under that name: 3 gives "; 3
  // records a load added meanwhile kept after them". With 0 nothing is said.
  if (field == "meanwhile" && fields.appended > 0)
    text += words(Said::loads_kept, {.count = fields.appended});
}

// The counterpart of append_said_field for the end of a run. Some field names occur in both but
// are filled from different places: here {reason} is made from an error code, there it is text the
// caller has prepared.
void append_outcome_field(std::string_view field, const EditOutcome& outcome, std::string& text) {
  if (field == "reason") text += reason_words(outcome.error);
  if (field == "count") text += std::to_string(outcome.count);
  // Kept apart from count because past_end needs both: with count 700 and number 705 it reads
  // "PHONEBK holds 700 records: record 705 is past its end".
  if (field == "number") text += std::to_string(outcome.number);
  if (field == "records") text += counted(outcome.count, "record", "records");
  if (field == "rows") text += counted(outcome.count, "row", "rows");
  if (field == "name") text += outcome.name;
  if (field == "table") text += outcome.kept_table;
  // The three names beside the book differ only in their ending and all come from outcome.book, so
  // a failure whose text uses one of them must carry that name.
  if (field == "new") text += beside_name(outcome.book, kNewBookEnding);
  if (field == "old") text += beside_name(outcome.book, kOldBookEnding);
  if (field == "kept") text += beside_name(outcome.book, kKeptBookEnding);
  if (field == "planted") text += outcome.planted;
}

}  // namespace

std::string words(Said said, const SaidFields& fields) {
  // The lambda holds fields by reference, and the views in fields are not copied here, so what
  // they point to must live until this call returns.
  return forms::filled(row_of(said).text, [&](std::string_view field, std::string& text) {
    append_said_field(field, fields, text);
  });
}

std::string beside_name(std::string_view real_name, const char* ending) {
  std::error_code error;
  std::filesystem::path real(real_name);
  // Folders are compared by their spelling, so a path to this folder written another way gets the
  // long name, which still leads to the file. In /data, /data/PHONEBK with the ending .pbedit-old
  // becomes PHONEBK.pbedit-old; elsewhere the whole path stays. The current folder is asked for
  // first and error read after it: if that fails the path is empty, and a name without a folder
  // would otherwise match it.
  if (real.parent_path() == std::filesystem::current_path(error) && !error)
    return forms::quoted_name(real.filename().string() + ending);
  return forms::quoted_name(std::string(real_name) + ending);
}

void say(std::FILE* err, Said said, const SaidFields& fields) {
  // The line is put together first and printed in one call.
  print(err, std::string(kPrefix) + words(said, fields) + "\n");
}

int report_outcome(std::FILE* err, const EditOutcome& outcome) {
  // Success prints nothing here; a summary such as the replaced sentence is said separately
  // through say.
  if (outcome.failure == EditFailure::none) return kDone;
  if (outcome.failure == EditFailure::load_refused) {
    // The cause comes from the load's own words and the advice from the table, joined into one
    // line. This branch does not return, so it shares the last lines of the function with a
    // failure that has no row.
    print(err, std::string(kPrefix) +
                   load_refused_words(outcome.undo_words, outcome.lock_words, outcome.load) +
                   "; " + words(Said::load_refused_fix, {}) + "\n");
  } else if (const MessageRow* row = row_of(outcome.failure)) {
    print(err, std::string(kPrefix) +
                   forms::filled(row->text, [&](std::string_view field, std::string& text) {
                     append_outcome_field(field, outcome, text);
                   }));
    // Each of the three choices ends the line, so what follows starts on a new one.
    print(err, row->ending == Ending::left_unchanged ? kLeftUnchanged
               : row->ending == Ending::try_help     ? kTryHelp
                                                     : "\n");
    // Looks for the field in the row's text, not in the finished words, so a path or reason that
    // was filled in cannot affect it. If the sentence already names the kept table, or none was
    // kept, there is nothing to add.
    if (outcome.kept_table.empty() || row->text.find("{table}") != std::string_view::npos)
      return row->status;
    say(err, Said::table_kept, {.table = outcome.kept_table});
    return row->status;
  }
  // Whatever ended the run, the person must learn where their edited table lies, or their work
  // would be hard to find again.
  if (!outcome.kept_table.empty()) say(err, Said::table_kept, {.table = outcome.kept_table});
  return kCannotRun;
}

}  // namespace pbload::edit
