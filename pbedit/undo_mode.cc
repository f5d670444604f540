// --undo: the book before the last edit put back by the same replace, so the book it
// replaces becomes the backup: a second --undo takes the first back, and no load is lost.
#include <memory>

#include "pbedit/edit_replace.h"

#include "forms/quoted_name.h"
#include "pbedit/edit_messages.h"
#include "pbedit/mode_steps.h"
#include "pbedit/modes.h"

namespace pbload::edit {

EditOutcome run_undo(FileServices& files, std::FILE* err) {
  LockedBook book;
  if (EditOutcome opened = open_book(files, book, err); !opened.ok()) return opened;
  const std::string name = beside_name(book.real_name(), kOldBookEnding);
  // Held under the loaders' lock, never through a link nor blocking on a FIFO: a load
  // through a mount of the backup is not lost, and a planted one is not put in place.
  Opened<HeldFile> backup = files.replace_files().hold(book.real_name() + kOldBookEnding);
  if (backup.error == std::errc::too_many_symbolic_link_levels ||
      backup.error == std::errc::invalid_argument ||
      (!backup.error && !book.replace().trusted(backup.file->owner()))) {
    EditOutcome refused = edit_failed(EditFailure::planted);
    refused.planted = planted_words(
        book.replace().planted(book.real_name() + kOldBookEnding, backup.error));
    return of_book(refused, book);
  }
  if (backup.error) return failed_on(EditFailure::no_backup, name, backup.error);
  const std::uint64_t size = backup.file->size();
  if (size % kRecordSize != 0) return failed_on(EditFailure::partial_backup, name);
  // The backup is let go of once copied: the replace gives its name to the book it replaces.
  auto copy_backup = [&](NewBookWriter& writer) -> EditOutcome {
    if (EditOutcome copied = copy_held(*backup.file, writer); !copied.ok()) {
      if (copied.failure == EditFailure::read_input) copied.name = name;
      return copied;
    }
    backup.file.reset();
    return {};
  };
  if (EditOutcome replaced = put_in_place(files, book, copy_backup, err); !replaced.ok())
    return replaced;
  say(err, Said::undone, {.input = name, .count = size / kRecordSize});
  return {};
}

}  // namespace pbload::edit
