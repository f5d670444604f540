// The merge, a record at a time: the person's table in its order, the other edit's changes
// kept where the person changed nothing, the book's new records after them.
#include "pbedit/edit_merge.h"

#include "record/record_matcher.h"

namespace pbload::edit {
namespace {

// Joins three versions: the snapshot the person started from, their table, and the book as it is
// now. Meanwhile::find compares the fingerprints of the first and last, giving each snapshot
// record a fate and marking which current records came from the snapshot. write_merged_book then
// follows the table row by row, using those fates, and stops with edits_met where both sides
// touched one record. It needs the same snapshot and book that find was given, because the results
// are indexes into them.
EditOutcome fingerprints_of(OldRecords& records, std::vector<Fingerprint>& fingerprints) {
  fingerprints.reserve(static_cast<std::size_t>(records.count()));
  for (std::uint64_t i = 0; i < records.count(); ++i) {
    const PhoneBookRecord* record = nullptr;
    if (EditOutcome read = records.at(i, record); !read.ok()) return read;
    fingerprints.push_back(record_fingerprint(*record));
  }
  return {};
}

// The outcome counts records from 1, so index 0 is reported as number 1.
EditOutcome edits_met(std::uint64_t snapshot_index) {
  EditOutcome met = edit_failed(EditFailure::edits_met);
  met.number = snapshot_index + 1;
  return met;
}

EditOutcome write_now(OldRecords& now, std::uint64_t index, NewBookWriter& writer) {
  const PhoneBookRecord* record = nullptr;
  if (EditOutcome read = now.at(index, record); !read.ok()) return read;
  std::error_code error = writer.add(*record);
  return error ? edit_failed(EditFailure::write_new, error) : EditOutcome{};
}

}  // namespace

EditOutcome Meanwhile::find(OldRecords& snapshot, OldRecords& now, Meanwhile& meanwhile) {
  std::vector<Fingerprint> before;
  std::vector<Fingerprint> after;
  if (EditOutcome read = fingerprints_of(snapshot, before); !read.ok()) return read;
  if (EditOutcome read = fingerprints_of(now, after); !read.ok()) return read;
  // Everything starts as removed, and every current record as not from the snapshot; only the runs
  // below change that, so whatever no run pairs keeps these values.
  meanwhile.fates_.assign(before.size(), Fate::removed);
  meanwhile.now_at_.assign(before.size(), 0);
  meanwhile.from_snapshot_.assign(after.size(), false);
  for (const MatchRun& run : match_records(before, after)) {
    if (run.kind != MatchKind::same && run.kind != MatchKind::changed) continue;
    for (std::uint64_t k = 0; k < run.count; ++k) {
      const auto old_index = static_cast<std::size_t>(run.old_first + k);
      // A run pairs records in step: old_first 4, new_first 6 and count 2 pair 4 with 6 and 5 with
      // 7.
      meanwhile.fates_[old_index] = run.kind == MatchKind::same ? Fate::same : Fate::changed;
      meanwhile.now_at_[old_index] = run.new_first + k;
      meanwhile.from_snapshot_[static_cast<std::size_t>(run.new_first + k)] = true;
    }
  }
  return {};
}

EditOutcome write_merged_book(forms::RecordSource& table, OldRecords& snapshot, OldRecords& now,
                              const Meanwhile& meanwhile, const RowReading& reading,
                              NewBookWriter& writer) {
  std::vector<bool> named(static_cast<std::size_t>(snapshot.count()), false);
  RowsRead read;
  Resolved row;
  forms::SourceItem item;
  while (table.next(item)) {
    if (EditOutcome resolved = resolve_row(item, table.row_values(), snapshot, reading, read, row);
        !resolved.ok())
      return resolved;
    // The table was read and found whole a moment ago; a row refused now was changed since.
    if (row.refused) return edit_failed(EditFailure::read_input, std::make_error_code(std::errc::io_error));
    // Only the first row naming a snapshot record stands for it. A second row with the same base,
    // or a row with none, is written as a new record.
    const bool kept = row.base && !named[static_cast<std::size_t>(*row.base)];
    if (!kept) {
      if (std::error_code error = writer.add(row.record))
        return edit_failed(EditFailure::write_new, error);
      continue;
    }
    const std::uint64_t base = *row.base;
    named[static_cast<std::size_t>(base)] = true;
    const PhoneBookRecord* was = nullptr;
    if (EditOutcome found = snapshot.at(base, was); !found.ok()) return found;
    const bool changed_here = !same_record(*was, row.record);
    const Meanwhile::Fate fate = meanwhile.fate(base);
    if (fate == Meanwhile::Fate::removed && !changed_here) continue;
    // The person changed a record that the other edit changed or removed, so neither version may
    // silently win.
    if (fate != Meanwhile::Fate::same && changed_here) return edits_met(base);
    // Changed only by the other edit: its version is written, at the place the person's table
    // gives the record.
    if (fate == Meanwhile::Fate::changed) {
      if (EditOutcome written = write_now(now, meanwhile.now_at(base), writer); !written.ok())
        return written;
      continue;
    }
    if (std::error_code error = writer.add(row.record))
      return edit_failed(EditFailure::write_new, error);
  }
  if (table.error()) return edit_failed(EditFailure::read_input, table.error());
  // A record the person removed that the other edit changed: the two met.
  for (std::uint64_t i = 0; i < snapshot.count(); ++i) {
    // A record missing from the table is simply left out if the other edit left it the same or
    // removed it too.
    if (!named[static_cast<std::size_t>(i)] && meanwhile.fate(i) == Meanwhile::Fate::changed)
      return edits_met(i);
  }
  for (std::uint64_t j = 0; j < now.count(); ++j) {
    if (!meanwhile.added(j)) continue;
    if (EditOutcome written = write_now(now, j, writer); !written.ok()) return written;
  }
  return {};
}

}  // namespace pbload::edit
