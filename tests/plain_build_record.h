// The record rules written plainly, for the tests and the fuzzer to hold build_record to.
#pragma once

#include <cstdint>
#include <string_view>

#include "loader/source_line.h"
#include "record/phone_book_record.h"

namespace pbload {

// 1 for "A", 2 for "1", 3 for "T", 0 for anything else, the empty field included.
std::int32_t plain_kind_code(std::string_view kind_letter);

// The record build_record makes of fields, built from a zeroed record with std::to_chars.
PhoneBookRecord plain_build_record(const SourceFields& fields);

}  // namespace pbload
