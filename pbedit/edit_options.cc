// The command line, read as pbdump reads its own, in getopt's words for usage errors.
#include "pbedit/edit_options.h"

#include <array>
#include <vector>

#include "forms/command_line.h"

namespace pbload::edit {
namespace {

enum LongOnly : int {
  kDelete = forms::kFirstLongOption,
  kFrom,
  kUndo,
  kFormat,
  kEncoding,
  kAcceptNumbers,
  kHelp,
  kVersion
};

constexpr auto kLongOptions = std::to_array<option>({
    {"delete", required_argument, nullptr, kDelete},
    {"from", required_argument, nullptr, kFrom},
    {"undo", no_argument, nullptr, kUndo},
    {"format", required_argument, nullptr, kFormat},
    {"encoding", required_argument, nullptr, kEncoding},
    {"accept-number-changes", no_argument, nullptr, kAcceptNumbers},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
});

constexpr const char* kShortOptions = ":d:f:e:hV";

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
  return short_option;
}

constexpr const char* kOneRunEach = "--delete, --from and --undo are one run each";

// Applies one option; returns a usage error or "".
std::string apply(int value, std::string_view argument, EditOptions& options) {
  switch (value) {
    case kDelete:
      if (options.mode != Mode::editor) return kOneRunEach;
      options.mode = Mode::remove;
      options.ranges = argument;
      return "";
    case kFrom: {
      std::optional<forms::Input> input = forms::input_named(argument);
      if (!input || *input == forms::Input::book)
        return "invalid input form '" + std::string(argument) + "' (csv, tsv, json or listing)";
      if (options.mode != Mode::editor) return kOneRunEach;
      options.mode = Mode::from_file;
      options.input = *input;
      return "";
    }
    case kUndo:
      if (options.mode != Mode::editor) return kOneRunEach;
      options.mode = Mode::undo;
      return "";
    case kFormat: {
      std::optional<forms::Format> format = forms::format_named(argument);
      if (!format || !table_input(*format))
        return "invalid format '" + std::string(argument) + "' (csv, tsv or json)";
      options.format = *format;
      return "";
    }
    case kEncoding:
      if (argument.empty()) return "option '--encoding' needs the name of a character set";
      options.encoding = std::string(argument);
      return "";
    case kAcceptNumbers:
      options.accept_number_changes = true;
      return "";
    case kHelp:
      options.help = true;
      return "";
    case kVersion:
      options.version = true;
      return "";
  }
  return "";
}

}  // namespace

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
  std::string error = forms::read_command_line(
      {"pbedit", kShortOptions, kLongOptions}, arguments,
      [&](int value, std::string_view argument) {
        return apply(long_value(value), argument, options);
      },
      operands);
  if (!error.empty()) return {options, error};
  if (options.help || options.version) return parsed;
  if (options.mode == Mode::from_file && operands.size() != 1)
    return {options, "--from needs one FILE (- for standard input)"};
  if (options.mode != Mode::from_file && !operands.empty())
    return {options, "only --from reads a FILE; pbedit always edits PHONEBK"};
  if (options.mode == Mode::from_file) options.file = operands.front();
  return parsed;
}

const char* const kEditHelpText =
    "Usage: pbedit [OPTION]...\n"
    "       pbedit --delete=RANGES\n"
    "       pbedit --from=FORM FILE\n"
    "       pbedit --undo\n"
    "Change PHONEBK in one safe step: the new book replaces the old one whole, the\n"
    "old one is kept as PHONEBK.pbedit-old, and loads are never lost.\n"
    "\n"
    "With no option the book opens as a CSV table in $VISUAL, $EDITOR, editor or vi\n"
    "(notepad on Windows); what is saved becomes the book.\n"
    "  -d, --delete=RANGES  remove records by their numbers as pbdump shows them,\n"
    "                       e.g. 13-25 or 3,7,13-25\n"
    "      --from=FORM      the book becomes exactly FILE's rows (- reads standard\n"
    "                       input): csv, tsv, json or listing\n"
    "      --undo           put the book before the last edit back, keeping the\n"
    "                       one it replaces as PHONEBK.pbedit-old\n"
    "  -f, --format=FORMAT  the editor's table: csv (the default), tsv or json\n"
    "  -e, --encoding=NAME  the texts' character set, Windows-1252 unless named\n"
    "      --accept-number-changes\n"
    "                       apply rows whose only change is what a spreadsheet does\n"
    "                       to numbers (leading zeros dropped)\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "Exit status: 0 the book replaced, or nothing to change; 1 nothing changed\n"
    "because of what the table or the book holds (a refused row, a record number\n"
    "past the end, number changes not confirmed, the book changed meanwhile, left\n"
    "as it was, or no backup for --undo); 2 a usage error, or the book cannot be\n"
    "read, locked or replaced.\n";

const char* const kEditVersionText = "pbedit (pbload) " PBLOAD_VERSION "\n";

}  // namespace pbload::edit
