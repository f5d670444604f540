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

struct LineProblem {
  std::size_t column;  // counted from 1
  std::string what;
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
