// Rows against the records they name.
#include "pbedit/book_changes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdlib>
#include <optional>

#include "record/record_texts.h"

namespace pbload::edit {
namespace {

// Compares an old phone book with edited rows, and classifies text changes that look like a
// spreadsheet's doing. For each row in turn, candidate() picks the old record it may stand for,
// add() counts the row as added or kept, and finish() derives the removed records from those that
// no row named. A kept row whose bytes differ also has its four texts compared through
// spreadsheet_respelling(), which tests the spelling first and then the numeric value. The
// comparison carries its position, the named records and the counts from row to row, so rows must
// arrive in table order.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Digits, with a sign, a decimal point or comma and an exponent as a spreadsheet writes.
bool is_plain_number(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  std::size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (is_digit(text[i])) {
      ++digits;
    } else if ((text[i] == '.' || text[i] == ',') && !point) {
      point = true;
    } else {
      // A second mark stops the scan short of the end, so "1,250,000" is no plain number, while
      // ".5" and "5." are.
      break;
    }
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    std::size_t exponent_start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    // An exponent mark needs digits after it: "12E" is refused, "12E+3" taken.
    if (i == exponent_start) return false;
  }
  return i == text.size();
}

// A decimal number's value as sign, significant digits and a power of ten, so that two
// spellings of one number compare equal: "1.50", "1.5", "15E-1"; "1,250" and "1250".
struct DecimalValue {
  bool negative = false;
  std::string digits;  // without leading or trailing zeros; empty for zero
  long exponent = 0;
  bool operator==(const DecimalValue&) const = default;
};

// Commas between groups of three digits, as "1,250,000".
bool has_thousands_commas(std::string_view whole) {
  std::size_t comma = whole.find(',');
  // The first group has one to three characters, so a comma at index 0 or past 3 cannot separate
  // thousands.
  if (comma == std::string_view::npos || comma == 0 || comma > 3) return false;
  for (std::size_t i = comma; i < whole.size(); i += 4) {
    // Each comma must have three characters after it: "1,250" passes, but "1,25" fails and its
    // comma is then taken as a decimal one.
    if (whole[i] != ',' || whole.size() < i + 4) return false;
    for (std::size_t k = 1; k <= 3; ++k)
      if (!is_digit(whole[i + k])) return false;
  }
  return true;
}

DecimalValue value_of(std::string_view text) {
  DecimalValue value;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    value.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::size_t e = text.find_first_of("Ee");
  std::string_view mantissa = text.substr(0, e);
  if (e != std::string_view::npos) value.exponent = std::strtol(std::string(text.substr(e + 1)).c_str(), nullptr, 10);
  std::string plain(mantissa);
  if (has_thousands_commas(mantissa)) std::erase(plain, ',');
  std::size_t point = plain.find_first_of(".,");
  if (point != std::string::npos) {
    // Dropping the mark scales the number up, which the exponent makes good: "1.50" becomes 150
    // with exponent -2, then 15 with -1 once its zero is stripped, the same as "15E-1".
    value.exponent -= static_cast<long>(plain.size() - point - 1);
    plain.erase(point, 1);
  }
  std::size_t first = plain.find_first_not_of('0');
  value.digits = first == std::string::npos ? "" : plain.substr(first);
  while (!value.digits.empty() && value.digits.back() == '0') {
    value.digits.pop_back();
    ++value.exponent;
  }
  // Zero loses its sign and exponent, so that "-0", "0.00" and "0E5" compare equal.
  if (value.digits.empty()) value = {};
  return value;
}

// "1/2" or "3-4": what a spreadsheet reads as a date.
bool reads_as_date(std::string_view text) {
  std::size_t mark = text.find_first_of("/-");
  // One or two digits are required on either side of the mark; "123-4" and "1/" are turned down
  // here.
  if (mark == 0 || mark == std::string_view::npos || mark > 2 || text.size() - mark - 1 > 2 ||
      text.size() == mark + 1)
    return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != mark && !is_digit(text[i])) return false;
  return true;
}

// A date as a spreadsheet writes one: "01/02/2026", "2026-01-02", "4-Mar", "Mar-4".
bool spreadsheet_date(std::string_view text) {
  std::size_t marks = 0;
  std::size_t letters = 0;
  std::size_t digits = 0;
  for (char c : text) {
    if (c == '/' || c == '-' || c == '.') ++marks;
    else if (is_digit(c)) ++digits;
    else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ++letters;
    else return false;
  }
  return digits > 0 && ((marks == 2 && letters == 0) || (marks == 1 && letters == 3));
}

// The texts a person reads, by the names the table gives them.
std::array<std::pair<std::string_view, std::string_view>, 4> named_texts(
    const PhoneBookRecord& record) {
  // Both sides of a comparison are listed in this fixed order, so an index stands for the same
  // slot in each.
  RecordTexts texts = read_record(record);
  return {{{kWideTextSlot.name, texts.wide_text},
           {kMidTextSlot.name, texts.mid_text},
           {kCompositeTextSlot.name, texts.composite_text},
           {kShortTextSlot.name, texts.short_text}}};
}

}  // namespace

// The row must have a number, since it is dereferenced for the note. add() ensures this: a row
// without one gets past its checks only when its bytes are unchanged.
void note_number_changes(const PhoneBookRecord& was, const EditedRow& row, BookChanges& changes) {
  auto before = named_texts(was);
  auto after = named_texts(row.record);
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (spreadsheet_respelling(before[i].second, after[i].second) != Respelling::same_value)
      continue;
    // The count goes up for every change found, even after the list has reached its limit, so it
    // can exceed the list's size.
    if (changes.number_change_count++ >= BookChanges::kNumberChangesKept) continue;
    changes.number_changes.push_back({row.line, *row.number, std::string(before[i].first),
                                      std::string(before[i].second), std::string(after[i].second)});
  }
}

namespace {

bool same_bytes(const PhoneBookRecord& one, const PhoneBookRecord& other) {
  // The whole record is compared, so a difference outside the four named texts also counts as a
  // change.
  return std::memcmp(one.bytes.data(), other.bytes.data(), kRecordSize) == 0;
}

}  // namespace

Respelling spreadsheet_respelling(std::string_view was, std::string_view now) {
  // An emptied text is not put down to a spreadsheet.
  if (was == now || now.empty()) return Respelling::none;
  if (!was.empty() && was.front() == '=') return Respelling::lost;  // a formula evaluated
  // This must come before the number tests: "1/2" is not a plain number, yet it may come back as
  // "2-Jan" or as a bare day count.
  if (reads_as_date(was) && (spreadsheet_date(now) || is_plain_number(now)))
    return Respelling::lost;
  if (!is_plain_number(now)) return Respelling::none;
  if (!is_plain_number(was)) return Respelling::same_value;
  // No spreadsheet writes zeros before a number's first digit.
  if (now.size() > 1 && now.front() == '0' && is_digit(now[1])) return Respelling::none;
  if (value_of(was) == value_of(now)) return Respelling::same_value;
  // An exponent that appears along with a different value means digits were rounded away, as when
  // "12345678901" becomes "1.23457E+10".
  const bool floating = now.find_first_of("Ee") != std::string_view::npos &&
                        was.find_first_of("Ee") == std::string_view::npos;
  return floating ? Respelling::lost : Respelling::none;
}

bool looks_made_by_spreadsheet(std::string_view was, std::string_view now) {
  return spreadsheet_respelling(was, now) != Respelling::none;
}

std::optional<LostText> lost_to_spreadsheet(const PhoneBookRecord& was,
                                            const PhoneBookRecord& now) {
  auto before = named_texts(was);
  auto after = named_texts(now);
  // The first lost text in slot order is reported, copied into strings of its own.
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (spreadsheet_respelling(before[i].second, after[i].second) == Respelling::lost)
      return LostText{std::string(before[i].first), std::string(before[i].second),
                      std::string(after[i].second)};
  }
  return std::nullopt;
}

BookComparison::BookComparison(std::uint64_t old_count) : named_(old_count) {}

std::optional<std::uint64_t> BookComparison::candidate(const EditedRow& row) const {
  return candidate(row.number);
}

std::optional<std::uint64_t> BookComparison::candidate(std::optional<std::uint64_t> number) const {
  // Row numbers count from 1 and indexes from 0. A number of 0 wraps round to the largest index,
  // and the next line refuses it; a row without a number falls back on its place in the table.
  const std::uint64_t index = number ? *number - 1 : position_;
  if ((number && *number == 0) || index >= named_.count()) return std::nullopt;
  // A record can be kept once, so a second row with the same number gets no candidate and counts
  // as added.
  if (named_.named(index)) return std::nullopt;
  return index;
}

// old must be the record at the index candidate(row) gives before this call, because the call
// moves the position on.
void BookComparison::add(const EditedRow& row, const PhoneBookRecord* old) {
  std::optional<std::uint64_t> index = candidate(row);
  // The position advances for added rows too, and only after candidate() has used it.
  ++position_;
  // A row without a number keeps the record in its place only when nothing changed.
  if (!index || old == nullptr || (!row.number && !same_bytes(*old, row.record))) {
    // The old record stays unnamed here, so an unnumbered row that was altered in place counts as
    // one added and, unless another row names that record, one removed.
    ++changes_.added;
    return;
  }
  keep(*index);
  if (!same_bytes(*old, row.record)) {
    ++changes_.changed;
    note_number_changes(*old, row, changes_);
  }
}

// Counts a row as unchanged by its number alone, with no bytes compared.
void BookComparison::add_kept(std::uint64_t number) {
  std::optional<std::uint64_t> index = candidate(number);
  ++position_;
  if (!index) {
    ++changes_.added;
    return;
  }
  keep(*index);
}

void BookComparison::keep(std::uint64_t index) {
  named_.name(index);
  // Each index is checked against the one named just before: numbers 1, 3, 2 give indexes 0, 2, 1,
  // and the last step back sets the flag, which then stays set.
  if (index < last_named_) changes_.reordered = true;
  last_named_ = index;
}

BookChanges BookComparison::finish() {
  // Correct only once all rows have been added, as every record not yet named counts as removed.
  changes_.removed = named_.count() - named_.named_count();
  return changes_;
}

BookChanges compare_books(std::span<const PhoneBookRecord> old_book,
                          const std::vector<EditedRow>& rows) {
  BookComparison comparison(old_book.size());
  for (const EditedRow& row : rows) {
    // The candidate is looked up first to fetch its record; add() finds the same index again
    // because nothing has moved in between.
    std::optional<std::uint64_t> index = comparison.candidate(row);
    comparison.add(row, index ? &old_book[static_cast<std::size_t>(*index)] : nullptr);
  }
  return comparison.finish();
}

}  // namespace pbload::edit
