// Keys as the C library collates: a fixed prefix of strxfrm's key decides most comparisons
// with memcmp; only records whose prefixes tie are compared by strcoll, text by text.
#include "pbdump/sorted_records.h"

#include <algorithm>
#include <clocale>
#include <cstring>

#include "record/record_texts.h"

namespace pbload::dump {

bool SortedRecords::take_collation_from_environment() {
  return std::setlocale(LC_COLLATE, "") != nullptr;
}

void SortedRecords::add(std::uint64_t number, const PhoneBookRecord& record,
                        std::uint64_t repeats) {
  RecordTexts texts = read_record(record);
  Entry entry;
  entry.number = number;
  entry.repeats = repeats;
  entry.text = texts_.size();
  key_.clear();
  const std::size_t wanted = entry.prefix.size();
  for (TextField field : fields_) {
    std::string_view text = text_of(texts, field);
    scratch_.clear();
    if (converter_ != nullptr) {
      converter_->append(text, scratch_);
    } else {
      scratch_ = text;
    }
    // A NUL within a text would end it early for strcoll: the texts stop at their NUL.
    scratch_.resize(std::strlen(scratch_.c_str()));
    texts_.append(scratch_).push_back('\0');
    if (key_.size() > wanted) continue;  // the prefix is full: the texts decide the rest
    std::size_t at = key_.size();
    // Room for the whole key, or strxfrm leaves it undefined: keys run to about seven
    // bytes a character; the rare longer one is made again.
    std::size_t room = 8 * scratch_.size() + 32;
    key_.resize(at + room);
    std::size_t length = std::strxfrm(key_.data() + at, scratch_.c_str(), room);
    if (length >= room) {
      key_.resize(at + length + 1);
      std::strxfrm(key_.data() + at, scratch_.c_str(), length + 1);
    }
    key_.resize(at + length);
    key_.push_back('\0');  // below every byte of a key: a shorter text comes first
  }
  std::memcpy(entry.prefix.data(), key_.data(), std::min(key_.size(), wanted));
  entry.complete = key_.size() <= wanted;
  entries_.push_back(entry);
}

bool SortedRecords::before(const Entry& a, const Entry& b) const {
  if (int order = std::memcmp(a.prefix.data(), b.prefix.data(), a.prefix.size()); order != 0)
    return order < 0;
  if (!a.complete || !b.complete) {
    const char* a_text = texts_.data() + a.text;
    const char* b_text = texts_.data() + b.text;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      // Texts alike byte for byte, as a book loaded twice holds, collate alike.
      if (std::strcmp(a_text, b_text) != 0) {
        if (int order = std::strcoll(a_text, b_text); order != 0) return order < 0;
      }
      a_text += std::strlen(a_text) + 1;
      b_text += std::strlen(b_text) + 1;
    }
  }
  return a.number < b.number;  // stable: the book's order
}

void SortedRecords::sort() {
  std::sort(entries_.begin(), entries_.end(),
            [this](const Entry& a, const Entry& b) { return before(a, b); });
}

}  // namespace pbload::dump
