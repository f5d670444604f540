// pbedit's modes, a file each; edit.cc only chooses one and reports its outcome. Each says
// what it did on err and returns ok(), or returns the outcome that ended it unsaid.
#pragma once

#include <cstdio>

#include "pbedit/edit_options.h"
#include "pbedit/edit_outcome.h"
#include "platform/file_services.h"

namespace pbload::edit {

// --delete=RANGES (delete_mode.cc).
EditOutcome run_delete(FileServices& files, const EditOptions& options, std::FILE* err);
// --delete-duplicates (duplicates_mode.cc).
EditOutcome run_delete_duplicates(FileServices& files, const EditOptions& options,
                                  std::FILE* err);
// --undo (undo_mode.cc).
EditOutcome run_undo(FileServices& files, std::FILE* err);
// --from=FORM FILE (from_file_mode.cc).
EditOutcome run_from_file(FileServices& files, const EditOptions& options, std::FILE* err);
// No mode: the book in the person's editor (editor_mode.cc).
EditOutcome run_editor_session(FileServices& files, const EditOptions& options, std::FILE* err);

}  // namespace pbload::edit
