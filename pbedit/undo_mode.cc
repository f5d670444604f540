// --undo: the book before the last edit put back by the same replace, so the book it
// replaces becomes the backup: a second --undo takes the first back, and no load is lost.
#include <memory>

#include "forms/quoted_name.h"
#include "pbedit/edit_messages.h"
#include "pbedit/mode_steps.h"
#include "pbedit/modes.h"

namespace pbload::edit {

EditOutcome run_undo(FileServices& files, std::FILE* err) {
  LockedBook book;
  if (EditOutcome opened = open_book(files, book, err); !opened.ok()) return opened;
  const std::string name = beside_name(book.real_name(), kOldBookEnding);
  auto backup = std::make_unique<RecordFileReader>();
  FileFacts facts;
  std::error_code error = backup->open(book.real_name() + kOldBookEnding);
  if (!error) error = backup->facts(facts);
  if (error) return failed_on(EditFailure::no_backup, name, error);
  if (facts.size % kRecordSize != 0) return failed_on(EditFailure::partial_backup, name);
  // The backup is let go of once copied: the replace gives its name to the book it replaces.
  auto copy_backup = [&](NewBookWriter& writer) -> EditOutcome {
    forms::BookRecords records(*backup, 0, facts.size);
    forms::SourceItem item;
    while (records.next(item)) {
      if (item.kind != forms::SourceItem::Kind::record) continue;
      if (std::error_code written = writer.add(item.record))
        return edit_failed(EditFailure::write_new, written);
    }
    if (records.error()) return failed_on(EditFailure::read_input, name, records.error());
    backup.reset();
    return {};
  };
  if (EditOutcome replaced = put_in_place(files, book, copy_backup); !replaced.ok())
    return replaced;
  say(err, Said::undone, {.input = name, .count = facts.size / kRecordSize});
  return {};
}

}  // namespace pbload::edit
