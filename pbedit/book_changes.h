// What a new book changes of the old one, row by row, and which changes look made by a
// spreadsheet rather than by a person.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pbedit/edited_rows.h"
#include "record/phone_book_record.h"

namespace pbload::edit {

// A text that became a number the way a spreadsheet makes one: "0421" as "421", "12-3"
// as "-9". Texts in the book's character set.
struct NumberChange {
  std::uint64_t line = 0;
  std::uint64_t record = 0;
  std::string field;
  std::string was;
  std::string now;
};

struct BookChanges {
  std::uint64_t changed = 0;
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  bool reordered = false;  // records kept, but in another order: the order is the book's too
  std::vector<NumberChange> number_changes;

  bool any() const { return changed + added + removed > 0 || reordered; }
};

// A row naming record k of old changes it, or keeps it when its bytes are the same; a row
// with no number keeps the record in its place when its bytes are the same; any other row
// (a number past old's end or one an earlier row took) is added; an old record no row keeps
// is removed. Rows that keep every record in order change nothing.
BookChanges compare_books(std::span<const PhoneBookRecord> old_book,
                          const std::vector<EditedRow>& rows);

// Whether now is what a spreadsheet makes of was: now is a plain number, and was either
// the same number with leading zeros or no number at all.
bool looks_made_by_spreadsheet(std::string_view was, std::string_view now);

}  // namespace pbload::edit
