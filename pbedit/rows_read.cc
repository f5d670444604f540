// Rows against the book they replace, in constant memory but for a bit a record.
#include "pbedit/rows_read.h"

#include "record/record_texts.h"

namespace pbload::edit {
namespace {

// A composite a spreadsheet made a number ("0-" as 0) is refused, for no record holds such
// a composite; the refusal says what it was, so the person sees the spreadsheet did it.
EditOutcome name_spreadsheet_composite(const forms::SourceItem& item, OldRecords& old,
                                       RefusedRow& refused) {
  if (item.refusal.field != kCompositeTextSlot.name || !item.named_record ||
      *item.named_record == 0 || *item.named_record > old.count())
    return {};
  const PhoneBookRecord* was = nullptr;
  if (EditOutcome found = old.at(*item.named_record - 1, was); !found.ok()) return found;
  std::string_view before = read_record(*was).composite_text;
  if (!looks_made_by_spreadsheet(before, item.refused_value)) return {};
  refused.reason = "'" + item.refused_value + "' was '" + std::string(before) + "' in record " +
                   std::to_string(*item.named_record) +
                   ", as a spreadsheet writes a number, and no record holds it so: write '" +
                   std::string(before) + "' back, and import the column as text next time";
  return {};
}

}  // namespace

EditOutcome OldRecords::at(std::uint64_t index, const PhoneBookRecord*& record) {
  if (index < first_ || index - first_ >= in_block_) {
    first_ = index - index % kRecordsPerRead;
    if (EditOutcome read = read_(first_, block_, in_block_); !read.ok()) {
      first_ = UINT64_MAX;
      return read;
    }
    if (index - first_ >= in_block_) return edit_failed(EditFailure::read_book, std::make_error_code(std::errc::io_error));
  }
  record = &block_[static_cast<std::size_t>(index - first_)];
  return {};
}

EditOutcome read_rows(forms::RecordSource& source, OldRecords& old, NewBookWriter* writer,
                      RowsRead& read) {
  BookComparison comparison(old.count());
  forms::SourceItem item;
  while (source.next(item)) {
    ++read.rows;
    if (item.kind != forms::SourceItem::Kind::record) {
      if (read.refused_count++ >= kRefusalsKept) continue;
      RefusedRow refused{item.line, item.refusal.field, item.refusal.reason};
      if (EditOutcome named = name_spreadsheet_composite(item, old, refused); !named.ok())
        return named;
      read.refused.push_back(std::move(refused));
      continue;
    }
    EditedRow row{item.line, item.named_record, item.record};
    const PhoneBookRecord* was = nullptr;
    if (std::optional<std::uint64_t> index = comparison.candidate(row)) {
      if (EditOutcome found = old.at(*index, was); !found.ok()) return found;
    }
    comparison.add(row, was);
    if (writer == nullptr || read.refused_count > 0) continue;
    if (std::error_code error = writer->add(item.record))
      return edit_failed(EditFailure::write_new, error);
  }
  if (source.error()) return edit_failed(EditFailure::read_input, source.error());
  read.changes = comparison.finish();
  return {};
}

}  // namespace pbload::edit
