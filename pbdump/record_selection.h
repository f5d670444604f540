// Which records pbdump prints: those whose chosen texts hold --grep's text, of the kinds
// --kind names. Record numbers stay the book's whatever is left out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pbdump/text_search.h"
#include "record/phone_book_record.h"
#include "record/record_texts.h"

namespace pbload::dump {

// The four texts of a record, as --field and --sort name them.
enum class TextField : std::uint8_t { wide, mid, composite, short_text };
inline constexpr std::array<const RecordSlot*, 4> kTextFieldSlots{
    &kWideTextSlot, &kMidTextSlot, &kCompositeTextSlot, &kShortTextSlot};

std::string_view text_of(const RecordTexts& texts, TextField field);

// "wide_text,short_text" as fields in that order; a usage error for a name that is none of
// them, a field named twice or an empty list.
struct FieldList {
  std::vector<TextField> fields;
  std::string error;
};
FieldList fields_named(std::string_view list, std::string_view option);

// The kind codes --kind takes, a bit each: A (1), 1 (2), T (3) and none (0), in any order.
using KindSet = std::uint8_t;
struct KindList {
  KindSet kinds = 0;
  std::string error;
};
KindList kinds_named(std::string_view letters);

class RecordSelection {
 public:
  RecordSelection() = default;
  RecordSelection(std::optional<TextSearch> search, std::vector<TextField> fields,
                  std::optional<KindSet> kinds)
      : search_(std::move(search)), fields_(std::move(fields)), kinds_(kinds) {}

  bool selects(const RecordTexts& texts);

 private:
  std::optional<TextSearch> search_;
  std::vector<TextField> fields_;  // empty: all four
  std::optional<KindSet> kinds_;
};

}  // namespace pbload::dump
