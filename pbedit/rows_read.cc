// Rows against the book they replace, in constant memory but for a bit a record.
#include "pbedit/rows_read.h"

namespace pbload::edit {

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

EditOutcome read_rows(dump::RecordSource& source, OldRecords& old, NewBookWriter* writer,
                      RowsRead& read) {
  BookComparison comparison(old.count());
  dump::SourceItem item;
  while (source.next(item)) {
    ++read.rows;
    if (item.kind != dump::SourceItem::Kind::record) {
      if (read.refused_count++ < kRefusalsKept)
        read.refused.push_back({item.line, item.refusal.field, item.refusal.reason});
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
