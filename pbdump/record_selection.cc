// --field, --kind and --grep read and applied.
#include "pbdump/record_selection.h"

#include <algorithm>

#include "record/listing_columns.h"

namespace pbload::dump {
namespace {

// Reads the values of --field and --kind, and applies them together with a text search to one
// record at a time. fields_named and kinds_named return what they read along with an error, and
// the result is complete only if that error is empty. RecordSelection::selects tests the kind
// first and then the chosen texts, which it fetches with text_of.
constexpr std::string_view kNone = "none";

std::string field_names() {
  std::string names;
  for (const RecordSlot* slot : kTextFieldSlots)
    names += (names.empty() ? "" : ", ") + std::string(slot->name);
  return names;
}

}  // namespace

std::string_view text_of(const RecordTexts& texts, TextField field) {
  switch (field) {
    case TextField::wide:
      return texts.wide_text;
    case TextField::mid:
      return texts.mid_text;
    case TextField::composite:
      return texts.composite_text;
    case TextField::short_text:
      return texts.short_text;
  }
  return {};
}

FieldList fields_named(std::string_view list, std::string_view option) {
  FieldList read;
  // begin may equal the size: an empty list, or one that ends in a comma such as "wide_text,",
  // still yields an empty name, which is then refused as unknown.
  for (std::size_t begin = 0; begin <= list.size();) {
    std::size_t comma = std::min(list.find(',', begin), list.size());
    std::string_view name = list.substr(begin, comma - begin);
    begin = comma + 1;
    auto slot = std::find_if(kTextFieldSlots.begin(), kTextFieldSlots.end(),
                             [&](const RecordSlot* s) { return s->name == name; });
    if (slot == kTextFieldSlots.end()) {
      read.error = "invalid field '" + std::string(name) + "' for " + std::string(option) + " (" +
                   field_names() + ")";
      return read;
    }
    // The enumerators of TextField follow the order of kTextFieldSlots, so the index is the field;
    // the two have to change together.
    auto field = static_cast<TextField>(slot - kTextFieldSlots.begin());
    if (std::find(read.fields.begin(), read.fields.end(), field) != read.fields.end()) {
      read.error = "field '" + std::string(name) + "' is named twice in " + std::string(option);
      return read;
    }
    read.fields.push_back(field);
  }
  return read;
}

KindList kinds_named(std::string_view letters) {
  KindList read;
  const std::string wrong = "invalid kind '" + std::string(letters) +
                            "' for --kind (any of the letters A, 1 and T, or none for kind 0)";
  if (letters.empty()) read.error = wrong;
  while (!letters.empty() && read.error.empty()) {
    // The word is tried before single letters. ATnone sets bits 1, 3 and 0, which makes 11; a
    // letter given twice changes nothing.
    if (letters.starts_with(kNone)) {
      read.kinds |= 1u << 0;
      letters.remove_prefix(kNone.size());
      continue;
    }
    auto kind = std::find_if(kKindLetters.begin(), kKindLetters.end(),
                             [&](const KindLetter& k) { return k.letter == letters.front(); });
    if (kind == kKindLetters.end()) {
      read.error = wrong;
      break;
    }
    read.kinds |= static_cast<KindSet>(1u << kind->kind_code);
    letters.remove_prefix(1);
  }
  return read;
}

bool RecordSelection::selects(const RecordTexts& texts) {
  if (kinds_) {
    // A kind code no listing gives (a damaged record) is of no kind --kind names.
    if (texts.kind_code < 0 || texts.kind_code > 3) return false;
    // The range test above has to come first, as a shift by a negative count is undefined. Code 3
    // asks for the bit of value 8.
    if ((*kinds_ & (1u << texts.kind_code)) == 0) return false;
  }
  if (!search_) return true;
  if (fields_.empty()) return search_->matches(texts);
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](TextField field) { return search_->holds(text_of(texts, field)); });
}

}  // namespace pbload::dump
