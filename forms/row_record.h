// A row read back from CSV, TSV or JSON made into the record a listing line loads as.
#pragma once

#include <string>

#include "forms/book_encoder.h"
#include "forms/listing_line.h"
#include "forms/not_a_listing.h"
#include "forms/table_reader.h"
#include "record/phone_book_record.h"

namespace pbload::forms {

// Why a row cannot come back, and the field that stops it, as data:
// forms/refusal_words.h words it.
struct RowRefusal {
  enum class Fault {
    unread,               // table: why the reader cannot read a row or the input
    other_input,          // other: the listing's file is another input
    missing,              // the row names no value for field
    holds_nul,            // value holds a NUL, which ends a text
    unencodable,          // value cannot go into the book's character set
    too_wide,             // value is bytes long in the book, wider than its width
    kind_letter,          // value is the letter of a listing that gives kind_code
    not_a_kind_code,      // value is no kind code
    not_a_record_number,  // the "record" column holds value, which is no record number
    unlistable,           // no listing line gives the record the row names
    would_not_load_back,  // the line the row gives loads as another record
  };
  Fault fault = Fault::unread;
  std::string field;  // a column's name, empty when the row as a whole is wrong
  std::string value;  // the field's value as the row wrote it
  TableFault table;
  OtherInput other;
  std::size_t bytes = 0;
  std::size_t width = 0;
  std::int32_t kind_code = 0;
  std::string written_so;  // unlistable: a composite as the loader writes it, when it differs
  Unencodable unencodable;
  std::optional<Unlistable> unlistable;
};

// A refusal of fault, about field's value.
RowRefusal row_refusal(RowRefusal::Fault fault, std::string field = {}, std::string value = {});

// Fills record and line from row's texts, put into the book's character set by encoder,
// and returns nullopt; or returns why no listing line gives that record. The line is cut
// by the loader's own rules and must load as the very record the row names.
std::optional<RowRefusal> record_from_row(const RowValues& row, const BookEncoder& encoder,
                                          PhoneBookRecord& record, ListingLine& line);

}  // namespace pbload::forms
