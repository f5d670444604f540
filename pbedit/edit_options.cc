// The command line, read as pbdump reads its own, in getopt's words for usage errors.
#include "pbedit/edit_options.h"

#include <array>
#include <vector>

#include "forms/command_line.h"

namespace pbload::edit {
namespace {

// Turns the command line into EditOptions, or into the EditOutcome that says why it is refused.
// The reader hands over options one at a time; long_value brings short letters and long names to
// the same numbers, and apply records each in the options or refuses it, which ends the reading.
// Rules that involve several options or the operands wait until everything has been read, so the
// order of the arguments does not matter to them. Ranges and the name of a character set are only
// stored here, not checked for meaning.
enum LongOnly : int {
  kDelete = forms::kFirstLongOption,
  kFrom,
  kUpdate,
  kDeleteDuplicates,
  kDryRun,
  kUndo,
  kFormat,
  kEncoding,
  kAcceptNumbers,
  kHelp,
  kVersion
};

// The null flag makes getopt hand back the number in the last column. The row of zeros marks the
// end and must stay last.
constexpr auto kLongOptions = std::to_array<option>({
    {"delete", required_argument, nullptr, kDelete},
    {"from", required_argument, nullptr, kFrom},
    {"update", required_argument, nullptr, kUpdate},
    {"delete-duplicates", no_argument, nullptr, kDeleteDuplicates},
    {"dry-run", no_argument, nullptr, kDryRun},
    {"undo", no_argument, nullptr, kUndo},
    {"format", required_argument, nullptr, kFormat},
    {"encoding", required_argument, nullptr, kEncoding},
    {"accept-number-changes", no_argument, nullptr, kAcceptNumbers},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
});

// The leading colon makes getopt report a missing argument as a case of its own and print nothing
// itself. A colon after a letter means that it takes an argument.
constexpr const char* kShortOptions = ":d:f:e:hV";

// Each short letter has a long form, so apply needs only one case for both.
int long_value(int short_option) {
  switch (short_option) {
    case 'd':
      return kDelete;
    case 'f':
      return kFormat;
    case 'e':
      return kEncoding;
    case 'h':
      return kHelp;
    case 'V':
      return kVersion;
  }
  // Long options already have their final number and pass through, so no LongOnly value may equal
  // one of the letters above.
  return short_option;
}

EditOutcome one_run_each() {
  return edit_failed(EditFailure::one_run_each);
}

// Applies one option; returns a usage error or ok().
EditOutcome apply(int value, std::string_view argument, EditOptions& options) {
  switch (value) {
    case kDelete:
      // editor stands for "no mode chosen yet", so any second mode is refused, even the same one
      // given twice, and the first is never overwritten.
      if (options.mode != Mode::editor) return one_run_each();
      options.mode = Mode::remove;
      options.ranges = argument;
      return {};
    case kFrom: {
      std::optional<forms::Input> input = forms::input_named(argument);
      // The form is checked before the mode, so --undo with a misspelt --from form reports the
      // form. book is a form input_named may know but not one that pbedit reads.
      if (!input || *input == forms::Input::book)
        return failed_on(EditFailure::invalid_input_form, std::string(argument));
      if (options.mode != Mode::editor) return one_run_each();
      options.mode = Mode::from_file;
      options.input = *input;
      return {};
    }
    case kUpdate: {
      std::optional<forms::Input> input = forms::input_named(argument);
      // Refuses listing as well, which --from accepts.
      if (!input || *input == forms::Input::book || *input == forms::Input::listing)
        return failed_on(EditFailure::invalid_update_form, std::string(argument));
      if (options.mode != Mode::editor) return one_run_each();
      options.mode = Mode::update;
      options.input = *input;
      return {};
    }
    case kDeleteDuplicates:
      if (options.mode != Mode::editor) return one_run_each();
      options.mode = Mode::delete_duplicates;
      return {};
    case kDryRun:
      // Only noted here; whether the mode allows it is decided after the loop, so --dry-run may
      // stand before or after --delete.
      options.dry_run = true;
      return {};
    case kUndo:
      if (options.mode != Mode::editor) return one_run_each();
      options.mode = Mode::undo;
      return {};
    case kFormat: {
      std::optional<forms::Format> format = forms::format_named(argument);
      // A name can be a known format and still not be a table that can be read back; table_input
      // sorts those out.
      if (!format || !table_input(*format))
        return failed_on(EditFailure::invalid_format, std::string(argument));
      options.format = *format;
      return {};
    }
    case kEncoding:
      // --encoding= with nothing after it does satisfy getopt, so the empty name has to be caught
      // here.
      if (argument.empty()) return edit_failed(EditFailure::encoding_needs_name);
      options.encoding = std::string(argument);
      return {};
    case kAcceptNumbers:
      options.accept_number_changes = true;
      return {};
    case kHelp:
      // Does not stop the reading: a wrong option after --help is still reported.
      options.help = true;
      return {};
    case kVersion:
      options.version = true;
      return {};
  }
  return {};
}

}  // namespace

// Pairs a format that is written with the input form that reads it back; an empty result means the
// format cannot serve as an editable table.
std::optional<forms::Input> table_input(forms::Format format) {
  switch (format) {
    case forms::Format::csv:
      return forms::Input::csv;
    case forms::Format::tsv:
      return forms::Input::tsv;
    case forms::Format::json:
      return forms::Input::json;
    default:
      return std::nullopt;
  }
}

ParsedEditOptions parse_edit_options(std::span<const char* const> arguments) {
  ParsedEditOptions parsed;
  EditOptions& options = parsed.options;
  std::vector<std::string> operands;
  // getopt's own words stop the loop as they are; an option this program refuses stops it
  // with its outcome, which the words merely signal.
  std::string words = forms::read_command_line(
      {"pbedit", kShortOptions, kLongOptions}, arguments,
      [&](int value, std::string_view argument) {
        // Kept outside the lambda because the reader's callback can return only words, not an
        // outcome.
        parsed.error = apply(long_value(value), argument, options);
        return parsed.error.ok() ? std::string() : std::string("refused");
      },
      operands);
  // Must come before the test on words: after a refusal these hold only the signal "refused",
  // which would otherwise be shown as the message.
  if (!parsed.error.ok()) return parsed;
  if (!words.empty()) return {options, failed_on(EditFailure::usage, words)};
  // Comes before the checks below, so --help works even beside operands or a combination that
  // would be refused.
  if (options.help || options.version) return parsed;
  const bool reads_file = options.mode == Mode::from_file || options.mode == Mode::update;
  // A lone - counts as an operand here, so standard input has to be named too.
  if (reads_file && operands.size() != 1)
    return {options, edit_failed(EditFailure::from_needs_file)};
  if (!reads_file && !operands.empty())
    return {options, edit_failed(EditFailure::only_from_reads_file)};
  // The editor is the mode when none was given, so --dry-run alone ends here as well.
  if (options.dry_run && (options.mode == Mode::editor || options.mode == Mode::undo))
    return {options, edit_failed(EditFailure::dry_run_of_mode)};
  // The check above has made sure that there is exactly one operand.
  if (reads_file) options.file = operands.front();
  return parsed;
}

const char* const kEditHelpText =
    "Usage: pbedit [OPTION]...\n"
    "       pbedit --delete=RANGES\n"
    "       pbedit --from=FORM FILE\n"
    "       pbedit --update=FORM FILE\n"
    "       pbedit --delete-duplicates\n"
    "       pbedit --undo\n"
    "Change PHONEBK in one safe step: the new book replaces the old one whole, the\n"
    "old one is kept as PHONEBK.pbedit-old, and loads are never lost.\n"
    "\n"
    "With no option the book opens as a CSV table in $VISUAL, $EDITOR, editor or vi\n"
    "(notepad on Windows); what is saved becomes the book. A row changes only the\n"
    "fields the person changed; every other keeps its bytes.\n"
    "  -d, --delete=RANGES  remove records by their numbers as pbdump shows them,\n"
    "                       e.g. 13-25 or 3,7,13-25\n"
    "      --from=FORM      the book becomes exactly FILE's rows (- reads standard\n"
    "                       input): csv, tsv, json or listing; an input with no\n"
    "                       rows, or one that keeps no record, is refused\n"
    "      --update=FORM    FILE's rows (csv, tsv or json, as pbdump writes them)\n"
    "                       change the records they name; rows without a record\n"
    "                       number are added at the end; nothing is removed\n"
    "      --delete-duplicates\n"
    "                       remove every record whose bytes repeat an earlier\n"
    "                       record's, keeping the first\n"
    "      --dry-run        with --delete, --from, --update or --delete-duplicates:\n"
    "                       say what would change, and change nothing\n"
    "      --undo           put the book before the last edit back, keeping the\n"
    "                       one it replaces as PHONEBK.pbedit-old\n"
    "  -f, --format=FORMAT  the editor's table: csv (the default), tsv or json\n"
    "  -e, --encoding=NAME  the texts' character set (e.g. CP850, UTF-8). Unless\n"
    "                       named here, the one PBLOAD_ENCODING names, else\n"
    "                       Windows-1252; an unknown name changes nothing\n"
    "      --accept-number-changes\n"
    "                       apply rows whose only change is what a spreadsheet does\n"
    "                       to numbers (zeros, exponents, thousands separators); a\n"
    "                       text whose digits it lost is refused all the same\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "Exit status: 0 the book replaced, or nothing to change; 1 nothing changed\n"
    "because of what the table or the book holds (a refused row, a record number\n"
    "past the end, number changes not confirmed, the book changed meanwhile, left\n"
    "as it was, or no backup for --undo); 2 a usage error (an unknown character\n"
    "set too), no PHONEBK in this folder (pbedit makes none), or the book cannot\n"
    "be read, locked or replaced.\n";

// PBLOAD_VERSION has to be a string literal set by the build, since it is joined to its neighbours
// at compile time.
const char* const kEditVersionText = "pbedit (pbload) " PBLOAD_VERSION "\n";

}  // namespace pbload::edit
