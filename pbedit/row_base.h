// What a table's row makes of the record it came from, its base: compared field by field,
// every field the person did not change keeps the base's bytes, whatever they hold (a text
// ending in a blank, bytes the character set cannot show), and only the changed fields are
// built, and refused, by the listing rules.
#pragma once

#include <cstring>
#include <optional>
#include <string>

#include "forms/book_encoder.h"
#include "forms/output_format.h"
#include "forms/row_record.h"
#include "forms/table_reader.h"
#include "record/record_fingerprint.h"

namespace pbload::edit {

// Whether two records hold the same bytes: one memcmp, where comparing the arrays goes a
// byte at a time (an eighth of an editor session's reading of a large table).
inline bool same_record(const PhoneBookRecord& a, const PhoneBookRecord& b) {
  return std::memcmp(a.bytes.data(), b.bytes.data(), a.bytes.size()) == 0;
}

// The output format that writes tables of form.
forms::Format format_of(forms::TableForm form);

// The index in forms::kColumns of the column named name.
std::size_t table_column(std::string_view name);

// The fingerprint a row names as its base: nullopt when it names none; a text that is no
// fingerprint is refused.
struct NamedBase {
  std::optional<Fingerprint> fingerprint;
  bool malformed = false;
};
NamedBase base_named(const forms::RowValues& row);

// The record a row makes of its base.
struct RowMade {
  std::optional<forms::RowRefusal> refusal;  // a changed field no listing line gives
  PhoneBookRecord record{};                 // the base itself when nothing changed
  bool changed = false;
};

class RowAgainstBase {
 public:
  // Rows of form, their texts read through encoder; converter (nullptr for raw bytes)
  // writes a base's texts as the table wrote them.
  RowAgainstBase(forms::TableForm form, forms::Utf8Converter* converter,
                 const forms::BookEncoder& encoder);

  RowMade make(const PhoneBookRecord& base, const forms::RowValues& row);

 private:
  forms::TableForm form_;
  forms::RecordFormatter formatter_;
  const forms::BookEncoder& encoder_;
  forms::TableRow base_row_;
  forms::ListingLine line_{};
};

}  // namespace pbload::edit
