// A PhoneBookRecord read back: its texts up to their NULs and its kind_code.
#pragma once

#include <cstdint>
#include <string_view>

#include "record/phone_book_record.h"

namespace pbload {

struct RecordTexts {
  std::string_view wide_text;
  std::string_view mid_text;
  std::string_view composite_text;
  std::string_view short_text;
  std::int32_t kind_code = 0;
};

// The text of a slot: its bytes up to the first NUL, or the whole slot when it has none.
std::string_view slot_text(const PhoneBookRecord& record, const RecordSlot& slot);

// kind_code, read little-endian whatever the host.
std::int32_t read_kind_code(const PhoneBookRecord& record);

// The texts point into record.
RecordTexts read_record(const PhoneBookRecord& record);

}  // namespace pbload
