// build_record: one source line's fields into a PhoneBookRecord.
#pragma once

#include "listing/source_line.h"
#include "record/phone_book_record.h"

namespace pbload {

static_assert(kWideTextSlot.max_text_length == kWideTextField.width);
static_assert(kMidTextSlot.max_text_length == kMidTextField.width);
static_assert(kShortTextSlot.max_text_length == kShortTextField.width);

// Fills record from one line's fields (see SourceFields for what they must point into).
// wide_text, mid_text and short_text are copied; composite_text is the decimal value of
// number_text, a dash, then char93, char92 and char94, where the value is that of the
// digits after leading white space and one optional sign, up to the first other byte
// (none is 0); kind_code is 1 for "A", 2 for "1", 3 for "T" and 0 for anything else.
// Only the bytes a record can write are cleared first, so record must be zero everywhere
// else, as a zeroed record and every record build_record filled are.
void build_record(const SourceFields& fields, PhoneBookRecord& record);

}  // namespace pbload
