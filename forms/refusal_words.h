// The words of a record no listing line gives and of a row refused, in one table
// (refusal_words.cc): pbdump and pbedit say them alike, so both reach them here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "forms/listing_line.h"
#include "forms/row_record.h"

namespace pbload::forms {

// Why no listing line gives a record, in the record's terms: "byte 5: ...", "wide_text
// holds a line feed".
std::string unlistable_words(const Unlistable& why);

// A value as a message quotes it: in single quotes, control bytes as \xHH, a long one by
// its first bytes and its length.
std::string shown(std::string_view value);
// The same of a value length bytes long, of which value is the first bytes.
std::string shown(std::string_view value, std::uint64_t length);

// Why a table's row, or the whole table, cannot be read.
std::string table_fault_words(const TableFault& fault);

// A listing's file that is another input, with the command that reads it.
std::string other_input_words(const OtherInput& other);

// Why a row is refused, in the row's terms: its value first, and what would fit.
std::string row_refusal_words(const RowRefusal& refusal);

}  // namespace pbload::forms
