// --from=FORM FILE: the book becomes the file's rows, read once, under the lock: the new
// book is written as they are compared, and dropped when any is refused.
#include "pbdump/quoted_name.h"
#include "pbedit/mode_steps.h"
#include "pbedit/modes.h"

namespace pbload::edit {

EditOutcome run_from_file(FileServices& files, const EditOptions& options, std::FILE* err) {
  std::optional<dump::BookEncoder> encoder = dump::BookEncoder::open(options.encoding_name());
  if (!encoder) return failed_on(EditFailure::unknown_encoding, options.encoding_name());
  const std::string name = dump::quoted_name(options.file);
  RecordFileReader file;
  if (std::error_code error =
          options.file == "-" ? file.open_standard_input() : file.open(options.file))
    return failed_on(EditFailure::read_input, name, error);
  std::unique_ptr<dump::RecordSource> source = source_of(options.input, file, name, *encoder);
  LockedBook book;
  if (EditOutcome opened = open_book(files, book); !opened.ok()) return opened;
  RowsRead read;
  auto write_rows = [&](NewBookWriter& writer) -> EditOutcome {
    OldRecords old(book.record_count(), [&](std::uint64_t first, std::span<PhoneBookRecord> into,
                                            std::size_t& count) {
      return book.read(first, into, count);
    });
    if (EditOutcome outcome = read_rows(*source, old, &writer, read); !outcome.ok()) {
      if (outcome.failure == EditFailure::read_input) outcome.name = name;
      return outcome;
    }
    return verdict_on(read, name, options.accept_number_changes, err);
  };
  if (EditOutcome replaced = put_in_place(files, book, write_rows); !replaced.ok())
    return replaced;
  say_replaced(err, read.changes, 0, book.real_name());
  return {};
}

}  // namespace pbload::edit
