// The three record sources, each a block or a line at a time.
#include "forms/record_source.h"

#include <charconv>
#include <cstring>

#include "forms/not_a_listing.h"
#include "listing/build_record.h"

namespace pbload::forms {
namespace {

// A file with no NUL in its first record's bytes but a line feed is text, no phone book.
bool looks_like_listing(std::string_view first_bytes) {
  std::string_view first = first_bytes.substr(0, kRecordSize);
  return first.find('\0') == std::string_view::npos && first.find('\n') != std::string_view::npos;
}

// A table row's "record" column: empty or absent for a row a person added.
std::optional<RowRefusal> named_record(const RowValues& values, SourceItem& item) {
  const std::optional<std::string>& text = values[0];
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), number);
  if (error != std::errc{} || end != text->data() + text->size() || number == 0)
    return row_refusal(RowRefusal::Fault::not_a_record_number, "record", *text);
  item.named_record = number;
  return std::nullopt;
}

// A row the reader could not read; a value too long names its column, as a value that
// does not fit does.
RowRefusal unread_row(TableFault fault) {
  RowRefusal refusal = row_refusal(RowRefusal::Fault::unread);
  if (fault.kind == TableFault::Kind::too_long) refusal.field = fault.name;
  refusal.table = std::move(fault);
  return refusal;
}

}  // namespace

BookRecords::BookRecords(RecordFileReader& file, std::uint64_t first_number, std::uint64_t bytes)
    : file_(file),
      number_(first_number),
      bytes_left_(bytes),
      block_(std::make_unique<RecordBlock>()) {}

bool BookRecords::read_block() {
  auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof *block_, bytes_left_));
  std::size_t bytes = 0;
  if (wanted > 0) error_ = file_.read({block_->front().bytes.data(), wanted}, bytes);
  if (error_) return false;
  bytes_left_ -= bytes;
  in_block_ = bytes / kRecordSize;
  taken_ = 0;
  // A short read comes only at the end of the file.
  if (bytes < sizeof *block_) {
    at_end_ = true;
    partial_ = bytes % kRecordSize;
  }
  return true;
}

bool BookRecords::next(SourceItem& item) {
  item = {};
  if (!started_) {
    started_ = true;
    if (!read_block()) return false;
    std::string_view first(reinterpret_cast<const char*>(block_->data()),
                           in_block_ * kRecordSize + partial_);
    if (looks_like_listing(first)) {
      item.kind = SourceItem::Kind::looks_like_listing;
      return true;
    }
  }
  if (taken_ == in_block_ && !at_end_ && !read_block()) return false;
  item.number = number_ + 1;
  if (taken_ < in_block_) {
    ++number_;
    item.record = (*block_)[taken_++];
    return true;
  }
  if (partial_ == 0) return false;
  item.kind = SourceItem::Kind::partial_record;
  item.partial_bytes = partial_;
  partial_ = 0;
  return true;
}

ListingRecords::ListingRecords(RecordFileReader& file, std::string quoted_name,
                               std::string_view program)
    : file_(file),
      quoted_name_(std::move(quoted_name)),
      program_(program),
      block_(1 << 16),
      reader_(file_, block_) {
  if (FileFacts facts; !file.facts(facts) && facts.regular) file_size_ = facts.size;
}

bool ListingRecords::next(SourceItem& item) {
  item = {};
  if (read_source_line(reader_, line_) != LineRead::line) return false;
  item.number = item.line = ++number_;
  if (number_ == 1 && !program_.empty()) {
    OtherInput other =
        not_a_listing({line_.text.data(), line_.length}, file_size_, quoted_name_, program_);
    if (other) {
      item.kind = SourceItem::Kind::input_ended;
      item.refusal = row_refusal(RowRefusal::Fault::other_input);
      item.refusal.other = std::move(other);
      return true;
    }
  }
  build_record(extract_fields(line_), item.record);
  item.listing_line = &line_;
  return true;
}

TableRecords::TableRecords(TableForm form, RecordFileReader& file, const BookEncoder& encoder)
    : reader_(form, file), encoder_(encoder) {}

bool TableRecords::next_as_written(SourceItem& item) {
  std::optional<std::string_view> line = reader_.next_line();
  if (!line) return false;
  std::string_view text = line->substr(0, line->size() - 1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  std::optional<std::uint64_t> record = written_->record_of(text);
  if (!record) return false;
  item.kind = SourceItem::Kind::as_written;
  item.named_record = record;
  item.written_record = written_->written_record(*record);
  item.number = ++number_;
  item.line = reader_.pass_line(line->size());
  return true;
}

bool TableRecords::next(SourceItem& item) {
  // An item as written holds its kind, numbers and line, the rest left as it was: clearing
  // a record and a refusal costs more than knowing the row.
  as_written_row_ = written_ != nullptr && next_as_written(item);
  if (as_written_row_) return true;
  item = {};
  if (!reader_.next(row_)) return false;
  item.line = row_.line;
  if (row_.ends_input) {
    item.kind = SourceItem::Kind::input_ended;
    item.refusal = unread_row(std::move(row_.fault));
    return true;
  }
  item.number = ++number_;
  std::optional<RowRefusal> refusal;
  if (!row_.fault)
    refusal = named_record(row_.values, item);
  else
    refusal = unread_row(std::move(row_.fault));
  if (!refusal) refusal = record_from_row(row_.values, encoder_, item.record, line_);
  if (refusal) {
    item.kind = SourceItem::Kind::refused;
    item.refusal = std::move(*refusal);
  }
  return true;
}

}  // namespace pbload::forms
