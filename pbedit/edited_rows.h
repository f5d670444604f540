// The rows a person or a script gives as the new book: pbdump's own readers make each a
// record, or say why it cannot be one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "pbdump/book_encoder.h"
#include "pbdump/table_reader.h"
#include "platform/record_file_reader.h"
#include "record/phone_book_record.h"

namespace pbload::edit {

struct EditedRow {
  std::uint64_t line = 0;               // where the row starts, counted from 1
  std::optional<std::uint64_t> number;  // the record it came from, when the row names one
  PhoneBookRecord record;
};

struct RefusedRow {
  std::uint64_t line = 0;
  std::string field;  // empty when the row as a whole is wrong
  std::string reason;
};

struct EditedRows {
  std::vector<EditedRow> rows;
  std::vector<RefusedRow> refused;
};

// Every row of a CSV, TSV or JSON table, in its order.
EditedRows read_table_rows(dump::TableForm form, std::string_view text,
                           const dump::BookEncoder& encoder);

// Every line of a listing, as pbload would load it: a listing line never is refused.
std::error_code read_listing_rows(RecordFileReader& file, EditedRows& rows);

// All of file's bytes.
std::error_code read_whole(RecordFileReader& file, std::string& text);

}  // namespace pbload::edit
