// --delete=RANGES: the book without the records the ranges number, in one replace.
#include "pbedit/edit_messages.h"
#include "pbedit/mode_steps.h"
#include "pbedit/modes.h"
#include "pbedit/record_ranges.h"

namespace pbload::edit {

// Refuses an unreadable list, or one reaching past the book's end, before the replace starts, then
// reads the book once and hands the writer each record outside the ranges. The copying lambda runs
// inside replace_or_try, so kept is filled by that call and read only after it succeeds.
EditOutcome run_delete(FileServices& files, const EditOptions& options, std::FILE* err) {
  ParsedRanges parsed = parse_ranges(options.ranges);
  if (parsed.invalid) return failed_on(EditFailure::invalid_range, *parsed.invalid);
  LockedBook book;
  if (EditOutcome opened = open_book(files, book, err, options.dry_run); !opened.ok()) return opened;
  const std::uint64_t size = book.record_count();
  for (const RecordRange& range : parsed.ranges) {
    // Comparing a range's end is enough: in a book of 3 records a range ending at 4 fails with
    // number 4.
    if (range.last <= size) continue;
    EditOutcome past = edit_failed(EditFailure::past_end, {}, size);
    past.number = range.last;
    return past;
  }
  std::uint64_t kept = 0;
  auto keep_others = [&](NewBookWriter& writer) -> EditOutcome {
    std::uint64_t number = 0;
    EditOutcome read = book.read_blocks(0, size, [&](std::span<const PhoneBookRecord> block) {
      for (const PhoneBookRecord& record : block) {
        // Ranges count from 1, so the number goes up before the test.
        if (in_ranges(parsed.ranges, ++number)) continue;
        if (std::error_code error = writer.add(record))
          return edit_failed(EditFailure::write_new, error);
      }
      return EditOutcome{};
    });
    kept = writer.count();
    return read;
  };
  if (EditOutcome replaced = replace_or_try(files, book, options.dry_run, keep_others, err);
      !replaced.ok())
    return replaced;
  say(err, options.dry_run ? Said::would_delete : Said::deleted, {.book = book.real_name(), .count = kept, .removed = size - kept});
  return {};
}

}  // namespace pbload::edit
