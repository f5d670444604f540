// What a new book changes of the old one, row by row, and which changes look made by a
// spreadsheet rather than by a person.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pbedit/named_records.h"
#include "record/phone_book_record.h"

namespace pbload::edit {

// A row of the new book: from a table, which may name the record it came from, or a listing.
struct EditedRow {
  std::uint64_t line = 0;               // where the row starts, counted from 1
  std::optional<std::uint64_t> number;  // the record it came from, when the row names one
  PhoneBookRecord record;
};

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
  static constexpr std::size_t kNumberChangesKept = 100;

  std::uint64_t changed = 0;
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  bool reordered = false;  // records kept, but in another order: the order is the book's too
  std::vector<NumberChange> number_changes;  // the first kNumberChangesKept of them
  std::uint64_t number_change_count = 0;

  bool any() const { return changed + added + removed > 0 || reordered; }
};

// A new book compared with the old one row by row, as the rows stream past: a row naming
// record k of the old book changes it, or keeps it when its bytes are the same; a row with
// no number keeps the record in its place when its bytes are the same; any other row (a
// number past the old book's end or one an earlier row took) is added; an old record no
// row keeps is removed. Rows that keep every record in order change nothing. It holds the
// records rows keep as runs (a bit a record only for rows in many stretches), and nothing
// for each row.
class BookComparison {
 public:
  explicit BookComparison(std::uint64_t old_count);

  // The old record (counted from 0) the next row may keep; its bytes are needed to say.
  std::optional<std::uint64_t> candidate(const EditedRow& row) const;
  // Counts the next row; old is the candidate's record, nullptr when there is none.
  void add(const EditedRow& row, const PhoneBookRecord* old);
  // Counts the next row, one that names record number and holds its bytes: add() of such
  // a row, without the bytes.
  void add_kept(std::uint64_t number);
  BookChanges finish();

 private:
  std::optional<std::uint64_t> candidate(std::optional<std::uint64_t> number) const;
  // Counts old record index as kept by the next row.
  void keep(std::uint64_t index);

  NamedRecords named_;  // the old records a row keeps
  std::uint64_t position_ = 0;
  std::uint64_t last_named_ = 0;
  BookChanges changes_;
};

// Notes in changes each text of was that row's record holds as a spreadsheet writes it.
void note_number_changes(const PhoneBookRecord& was, const EditedRow& row, BookChanges& changes);

// The same for a whole book in memory.
BookChanges compare_books(std::span<const PhoneBookRecord> old_book,
                          const std::vector<EditedRow>& rows);

// What a spreadsheet's round trip may make of a text that reads as a number.
enum class Respelling {
  none,        // a change a person made
  same_value,  // another spelling of the same number (zeros, exponent, thousands, a '+'),
               // or a text made a number: applied only when the person confirms
  lost,        // the text is gone (digits lost to floating notation, a date made of 1/2
               // or 3-4, a formula evaluated): never applied
};

Respelling spreadsheet_respelling(std::string_view was, std::string_view now);

// Whether now is what a spreadsheet makes of was.
bool looks_made_by_spreadsheet(std::string_view was, std::string_view now);

// The first text of was that row holds as a spreadsheet makes it with the text lost.
struct LostText {
  std::string field;
  std::string was;
  std::string now;
};
std::optional<LostText> lost_to_spreadsheet(const PhoneBookRecord& was,
                                            const PhoneBookRecord& now);

}  // namespace pbload::edit
