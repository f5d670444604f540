// pbedit's dispatch: the command line read, one mode run, and its outcome turned into
// words and a status in one place (edit_messages.cc).
#include "pbedit/edit.h"

#include "forms/book_encoder.h"
#include "forms/book_encoding.h"
#include "pbedit/edit_messages.h"
#include "pbedit/edit_options.h"
#include "pbedit/modes.h"

namespace pbload::edit {
namespace {

EditOutcome run_mode(FileServices& files, const EditOptions& options, std::FILE* err) {
  switch (options.mode) {
    case Mode::remove:
      return run_delete(files, options, err);
    case Mode::from_file:
    case Mode::update:
      return run_from_file(files, options, err);
    case Mode::delete_duplicates:
      return run_delete_duplicates(files, options, err);
    case Mode::undo:
      return run_undo(files, err);
    case Mode::editor:
      return run_editor_session(files, options, err);
  }
  return edit_failed(EditFailure::usage);
}

}  // namespace

int run_pbedit(std::span<const char* const> arguments, FileServices& files, std::FILE* out,
               std::FILE* err) {
  ParsedEditOptions parsed = parse_edit_options(arguments);
  if (!parsed.error.ok()) return report_outcome(err, parsed.error);
  EditOptions& options = parsed.options;
  if (options.help || options.version) {
    const char* text = options.help ? kEditHelpText : kEditVersionText;
    std::fputs(text, out);
    return std::fflush(out) == 0 ? kDone : kCannotRun;
  }
  // The books' character set as pbdump reads it; a name no mode could use touches nothing.
  options.books_encoding = forms::books_encoding_from_environment();
  if (!forms::BookEncoder::open(options.encoding_name()))
    return report_outcome(err, failed_on(EditFailure::unknown_encoding, options.encoding_name()));
  return report_outcome(err, run_mode(files, options, err));
}

}  // namespace pbload::edit
