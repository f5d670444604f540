// Rows against the records they name.
#include "pbedit/book_changes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "record/record_texts.h"

namespace pbload::edit {
namespace {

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
      break;
    }
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    std::size_t exponent_start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == exponent_start) return false;
  }
  return i == text.size();
}

std::string_view without_leading_zeros(std::string_view text) {
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  return text;
}

// The texts a person reads, by the names the table gives them.
std::array<std::pair<std::string_view, std::string_view>, 4> named_texts(
    const PhoneBookRecord& record) {
  RecordTexts texts = read_record(record);
  return {{{kWideTextSlot.name, texts.wide_text},
           {kMidTextSlot.name, texts.mid_text},
           {kCompositeTextSlot.name, texts.composite_text},
           {kShortTextSlot.name, texts.short_text}}};
}

void find_number_changes(const PhoneBookRecord& was, const EditedRow& row, BookChanges& changes) {
  auto before = named_texts(was);
  auto after = named_texts(row.record);
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (!looks_made_by_spreadsheet(before[i].second, after[i].second)) continue;
    changes.number_changes.push_back({row.line, *row.number, std::string(before[i].first),
                                      std::string(before[i].second), std::string(after[i].second)});
  }
}

// The old record a row keeps: the one its number names, or for a row without a number
// (a listing's line) the one in its place when the bytes are the same.
std::optional<std::size_t> record_kept(std::span<const PhoneBookRecord> old_book,
                                       const std::vector<bool>& named, const EditedRow& row,
                                       std::size_t position) {
  if (row.number) {
    if (*row.number == 0 || *row.number > old_book.size()) return std::nullopt;
    // Within the book in memory, so within size_t on a 32-bit host too.
    const auto index = static_cast<std::size_t>(*row.number - 1);
    if (named[index]) return std::nullopt;
    return index;
  }
  if (position < old_book.size() && !named[position] &&
      old_book[position].bytes == row.record.bytes)
    return position;
  return std::nullopt;
}

}  // namespace

bool looks_made_by_spreadsheet(std::string_view was, std::string_view now) {
  if (was == now || !is_plain_number(now)) return false;
  if (!is_plain_number(was)) return true;
  return was.size() > 1 && was.front() == '0' && without_leading_zeros(was) == now;
}

BookChanges compare_books(std::span<const PhoneBookRecord> old_book,
                          const std::vector<EditedRow>& rows) {
  BookChanges changes;
  std::vector<bool> named(old_book.size(), false);
  std::size_t last_named = 0;
  for (std::size_t position = 0; position < rows.size(); ++position) {
    const EditedRow& row = rows[position];
    std::optional<std::size_t> index = record_kept(old_book, named, row, position);
    if (!index) {
      ++changes.added;
      continue;
    }
    named[*index] = true;
    if (old_book[*index].bytes != row.record.bytes) {
      ++changes.changed;
      find_number_changes(old_book[*index], row, changes);
    }
    if (*index < last_named) changes.reordered = true;
    last_named = *index;
  }
  changes.removed = static_cast<std::uint64_t>(std::count(named.begin(), named.end(), false));
  return changes;
}

}  // namespace pbload::edit
