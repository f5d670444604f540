// The likely mistakes in one line of a listing: what an editor or a character set did to
// it, and what a load would make of it. pbload loads such a line all the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "forms/listing_charset.h"
#include "listing/source_line.h"
#include "record/phone_book_record.h"

namespace pbload::dump {

using namespace forms;

// A likely mistake, as data: dump_messages.cc words it.
enum class LineFault {
  utf8_byte_order_mark,
  utf16_byte_order_mark,
  read_early,          // UTF-8 characters take more columns than they show
  read_early_in_8bit,  // the same in a listing of an 8-bit set
  no_letter,           // bytes are no letter in the listing's set
  not_utf8,            // bytes are no UTF-8 in a UTF-8 listing
  cut_at_start,        // a UTF-8 character is cut by the start of field
  cut_at_end,          // or by its end
  tab,                 // a tab in field
  nul,                 // a NUL byte in field
  not_a_number,        // number_text bytes is no number: the load makes composite_text text
  empty_line,
  ends_before_kind,    // the line ends before the kind letter's column
  text_after_kind,     // text after that column: the load gives kind_code
  unknown_kind_letter, // bytes is no kind letter
};

struct LineProblem {
  std::size_t column;  // counted from 1
  LineFault fault;
  std::string bytes;            // the bytes at fault
  std::string_view field = {};  // the field they lie in; empty for an ignored column
  std::string text = {};        // what the load makes of them; the listing's set
  std::size_t characters = 0;   // the line's UTF-8 characters
  std::size_t extra_bytes = 0;  // and the columns they take more than they show
  std::int32_t kind_code = 0;
};

// The problems of line, read by the loader's rules, which loads as record, in a listing
// written in charset. line_number counts from 1: only the first line can carry a
// byte-order mark.
std::vector<LineProblem> check_listing_line(const SourceLine& line, std::uint64_t line_number,
                                            const PhoneBookRecord& record,
                                            const ListingCharset& charset);

// Bytes as a message shows them: printable ASCII as it is, every other byte as \xHH.
std::string shown_bytes(std::string_view bytes);

}  // namespace pbload::dump
