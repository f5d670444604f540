// Rows made into records by the very readers pbdump --from uses.
#include "pbedit/edited_rows.h"

#include <array>
#include <charconv>

#include "listing/build_record.h"
#include "listing/source_line.h"
#include "listing/source_reader.h"
#include "pbdump/listing_line.h"
#include "pbdump/listing_source.h"
#include "pbdump/row_record.h"

namespace pbload::edit {
namespace {

// The "record" column: empty or absent for a row the person added.
std::optional<RefusedRow> record_number(const dump::RowValues& values, EditedRow& row) {
  const std::optional<std::string>& text = values[0];
  // No value here means no refusal, not a failure; row.number stays unset, which marks the row as
  // new.
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), number);
  // from_chars stops at the first non-digit, so "12x" leaves end short of the text, and a number
  // too large sets error. "007" passes as 7.
  if (error != std::errc{} || end != text->data() + text->size() || number == 0)
    return RefusedRow{row.line, "record", "is no record number: leave it empty for a new row"};
  row.number = number;
  return std::nullopt;
}

}  // namespace

EditedRows read_table_rows(dump::TableForm form, std::string_view text,
                           const dump::BookEncoder& encoder) {
  EditedRows result;
  dump::TableReader reader(form, text);
  dump::TableRow row;
  dump::ListingLine line;
  // Each row lands in either rows or refused, with at most one reason, and a refused row does not
  // stop the reading of later ones.
  while (reader.next(row)) {
    EditedRow edited;
    edited.line = row.line;
    if (!row.error.empty()) {
      result.refused.push_back({row.line, "", row.error});
      continue;
    }
    if (std::optional<RefusedRow> refusal = record_number(row.values, edited)) {
      result.refused.push_back(*refusal);
      continue;
    }
    if (std::optional<dump::RowRefusal> refusal =
            dump::record_from_row(row.values, encoder, edited.record, line)) {
      result.refused.push_back({row.line, refusal->field, refusal->reason});
      continue;
    }
    result.rows.push_back(edited);
  }
  return result;
}

// Rows are appended as they are read, so after an error rows still holds those before it; number
// is left unset in each.
std::error_code read_listing_rows(RecordFileReader& file, EditedRows& rows) {
  dump::ListingSource source_file(file);
  std::vector<char> block(1 << 16);
  SourceReader source(source_file, block);
  SourceLine line;
  LineRead read = LineRead::line;
  std::uint64_t number = 0;
  while ((read = read_source_line(source, line)) == LineRead::line) {
    EditedRow row;
    row.line = ++number;
    build_record(extract_fields(line), row.record);
    rows.rows.push_back(row);
  }
  // The loop ends at the end of input as well as on failure, and only read tells them apart.
  return read == LineRead::error ? source.error() : std::error_code{};
}

std::error_code read_whole(RecordFileReader& file, std::string& text) {
  std::array<std::byte, 1 << 16> block;
  // Starting count at the block's size forces a first read, and a short read ends the loop. 70,000
  // bytes come as 65,536 and 4,464; exactly 65,536 take a second read that returns 0.
  for (std::size_t count = block.size(); count == block.size();) {
    if (std::error_code error = file.read(block, count)) return error;
    text.append(reinterpret_cast<const char*>(block.data()), count);
  }
  return {};
}

}  // namespace pbload::edit
