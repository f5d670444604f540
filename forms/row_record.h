// A row read back from CSV, TSV or JSON made into the record a listing line loads as.
#pragma once

#include <string>

#include "forms/book_encoder.h"
#include "forms/listing_line.h"
#include "forms/table_reader.h"
#include "record/phone_book_record.h"

namespace pbload::forms {

// Why a row cannot come back, and the field that stops it.
struct RowRefusal {
  std::string field;   // a column's name, empty when the row as a whole is wrong
  std::string reason;  // as "is 47 bytes long, wider than its 46 columns"
};

// Fills record and line from row's texts, put into the book's character set by encoder,
// and returns nullopt; or returns why no listing line gives that record. The line is cut
// by the loader's own rules and must load as the very record the row names.
std::optional<RowRefusal> record_from_row(const RowValues& row, const BookEncoder& encoder,
                                          PhoneBookRecord& record, ListingLine& line);

}  // namespace pbload::forms
