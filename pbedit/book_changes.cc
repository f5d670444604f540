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

}  // namespace

void note_number_changes(const PhoneBookRecord& was, const EditedRow& row, BookChanges& changes) {
  auto before = named_texts(was);
  auto after = named_texts(row.record);
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (!looks_made_by_spreadsheet(before[i].second, after[i].second)) continue;
    if (changes.number_change_count++ >= BookChanges::kNumberChangesKept) continue;
    changes.number_changes.push_back({row.line, *row.number, std::string(before[i].first),
                                      std::string(before[i].second), std::string(after[i].second)});
  }
}

namespace {

bool same_bytes(const PhoneBookRecord& one, const PhoneBookRecord& other) {
  return std::memcmp(one.bytes.data(), other.bytes.data(), kRecordSize) == 0;
}

}  // namespace

bool looks_made_by_spreadsheet(std::string_view was, std::string_view now) {
  if (was == now || !is_plain_number(now)) return false;
  if (!is_plain_number(was)) return true;
  return was.size() > 1 && was.front() == '0' && without_leading_zeros(was) == now;
}

BookComparison::BookComparison(std::uint64_t old_count)
    // A bit a record: within memory, so within size_t, on a 32-bit host too.
    : named_(static_cast<std::size_t>(old_count), false) {}

std::optional<std::uint64_t> BookComparison::candidate(const EditedRow& row) const {
  const std::uint64_t index = row.number ? *row.number - 1 : position_;
  if ((row.number && *row.number == 0) || index >= named_.size()) return std::nullopt;
  if (named_[static_cast<std::size_t>(index)]) return std::nullopt;
  return index;
}

void BookComparison::add(const EditedRow& row, const PhoneBookRecord* old) {
  std::optional<std::uint64_t> index = candidate(row);
  ++position_;
  // A row without a number keeps the record in its place only when nothing changed.
  if (!index || old == nullptr || (!row.number && !same_bytes(*old, row.record))) {
    ++changes_.added;
    return;
  }
  named_[static_cast<std::size_t>(*index)] = true;
  if (!same_bytes(*old, row.record)) {
    ++changes_.changed;
    note_number_changes(*old, row, changes_);
  }
  if (*index < last_named_) changes_.reordered = true;
  last_named_ = *index;
}

BookChanges BookComparison::finish() {
  changes_.removed = static_cast<std::uint64_t>(std::count(named_.begin(), named_.end(), false));
  return changes_;
}

BookChanges compare_books(std::span<const PhoneBookRecord> old_book,
                          const std::vector<EditedRow>& rows) {
  BookComparison comparison(old_book.size());
  for (const EditedRow& row : rows) {
    std::optional<std::uint64_t> index = comparison.candidate(row);
    comparison.add(row, index ? &old_book[static_cast<std::size_t>(*index)] : nullptr);
  }
  return comparison.finish();
}

}  // namespace pbload::edit
