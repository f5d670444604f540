// pbedit's command line: [OPTION]..., read into EditOptions or a usage error.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "forms/book_encoding.h"
#include "forms/input_form.h"
#include "forms/output_format.h"
#include "pbedit/edit_outcome.h"

namespace pbload::edit {

// What the run does: opens the book in an editor, deletes records, puts a file's rows in
// the book's place, changes and adds records as a table's rows say, or puts the book
// before the last edit back.
enum class Mode { editor, remove, from_file, update, delete_duplicates, undo };

struct EditOptions {
  Mode mode = Mode::editor;
  std::string ranges;                       // --delete's record numbers
  forms::Input input = forms::Input::csv;     // --from's form
  std::string file;                         // --from's or --update's FILE; "-" is standard input
  forms::Format format = forms::Format::csv;  // the editor's table
  std::optional<std::string> encoding;      // the texts' character set, as -e names it
  std::string books_encoding{forms::kDefaultEncoding};  // else as PBLOAD_ENCODING names it
  bool accept_number_changes = false;
  bool dry_run = false;  // say what the run would change, and change nothing
  bool help = false;
  bool version = false;

  std::string encoding_name() const {
    return encoding.value_or(books_encoding);
  }
};

struct ParsedEditOptions {
  EditOptions options;
  EditOutcome error;  // a usage error, or ok()
};

// The table form the editor writes in format and reads back: csv, tsv or json.
std::optional<forms::Input> table_input(forms::Format format);

// arguments excludes the program's name; getopt_long reads them.
ParsedEditOptions parse_edit_options(std::span<const char* const> arguments);

extern const char* const kEditHelpText;
extern const char* const kEditVersionText;

}  // namespace pbload::edit
