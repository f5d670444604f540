// --delete-duplicates: the book without every record whose 1,192 bytes repeat an earlier
// record's, the first of each kept, in one replace.
#include <unordered_map>
#include <vector>

#include "pbedit/edit_messages.h"
#include "pbedit/mode_steps.h"
#include "pbedit/modes.h"
#include "pbedit/rows_read.h"
#include "record/record_fingerprint.h"

namespace pbload::edit {
namespace {

// A bit for each record that repeats an earlier one: fingerprints find the candidates, and
// the bytes, compared with the first record of that fingerprint, decide.
EditOutcome find_repeats(LockedBook& book, std::vector<bool>& repeats, std::uint64_t& count) {
  // Two readers over one book: this one moves forward record by record, while firsts goes back to
  // earlier ones. The scan's record pointer is still needed after firsts has read, so the two do
  // not share a reader.
  OldRecords records(book.record_count(),
                     [&](std::uint64_t first, std::span<PhoneBookRecord> into, std::size_t& read) {
                       return book.read(first, into, read);
                     });
  OldRecords firsts(book.record_count(),
                    [&](std::uint64_t first, std::span<PhoneBookRecord> into, std::size_t& read) {
                      return book.read(first, into, read);
                    });
  std::unordered_map<Fingerprint, std::uint64_t> first_of;
  repeats.assign(static_cast<std::size_t>(book.record_count()), false);
  count = 0;
  for (std::uint64_t i = 0; i < book.record_count(); ++i) {
    const PhoneBookRecord* record = nullptr;
    if (EditOutcome read = records.at(i, record); !read.ok()) return read;
    // emplace leaves an index already stored alone, so the map holds the first record of each
    // fingerprint. With equal records at 0, 2 and 5, both 2 and 5 are compared with 0.
    auto [place, added] = first_of.emplace(record_fingerprint(*record), i);
    if (added) continue;
    const PhoneBookRecord* first = nullptr;
    if (EditOutcome read = firsts.at(place->second, first); !read.ok()) return read;
    // An equal fingerprint alone removes nothing: a record whose bytes differ stays in the book.
    if (first->bytes != record->bytes) continue;
    repeats[static_cast<std::size_t>(i)] = true;
    ++count;
  }
  return {};
}

}  // namespace

// Goes over the same open book twice: the first pass marks the repeats, the second writes the
// unmarked records in their order.
EditOutcome run_delete_duplicates(FileServices& files, const EditOptions& options,
                                  std::FILE* err) {
  LockedBook book;
  if (EditOutcome opened = open_book(files, book, err, options.dry_run); !opened.ok()) return opened;
  std::vector<bool> repeats;
  std::uint64_t count = 0;
  if (EditOutcome found = find_repeats(book, repeats, count); !found.ok()) return found;
  // Without a repeat the run ends here, so neither the book nor its backup is replaced.
  if (count == 0) return edit_failed(EditFailure::no_change);
  auto keep_firsts = [&](NewBookWriter& writer) -> EditOutcome {
    std::uint64_t index = 0;
    return book.read_blocks(0, book.record_count(), [&](std::span<const PhoneBookRecord> block) {
      for (const PhoneBookRecord& record : block) {
        // index goes up for kept and skipped records alike and lives outside the block callback,
        // so it stays in step with the 0-based bits find_repeats set.
        if (repeats[static_cast<std::size_t>(index++)]) continue;
        if (std::error_code error = writer.add(record))
          return edit_failed(EditFailure::write_new, error);
      }
      return EditOutcome{};
    });
  };
  if (EditOutcome replaced = replace_or_try(files, book, options.dry_run, keep_firsts, err);
      !replaced.ok())
    return replaced;
  say(err, options.dry_run ? Said::would_delete_repeats : Said::deleted_repeats,
      {.book = book.real_name(), .count = book.record_count() - count, .removed = count});
  return {};
}

}  // namespace pbload::edit
