// A row against its base, column by column, in the table's own words: the base is written
// as the table writes a record and read back as the table is read, so that a value the
// person left as it was compares equal however the round trip spells it.
#include "pbedit/row_base.h"

#include <cstring>

#include "record/phone_book_record.h"

namespace pbload::edit {

forms::Format format_of(forms::TableForm form) {
  switch (form) {
    case forms::TableForm::tsv:
      return forms::Format::tsv;
    case forms::TableForm::json:
      return forms::Format::json;
    case forms::TableForm::csv:
      break;
  }
  return forms::Format::csv;
}

std::size_t table_column(std::string_view name) {
  for (std::size_t column = 0; column < forms::kColumnCount; ++column) {
    if (forms::kColumns[column].name == name) return column;
  }
  return forms::kColumnCount;
}

namespace {

// The slots a person writes in a table, each with its column.
struct FieldColumn {
  const RecordSlot* slot;
  std::size_t column;
};

const std::array<FieldColumn, 5>& field_columns() {
  static const std::array<FieldColumn, 5> columns{{
      {&kWideTextSlot, table_column(kWideTextSlot.name)},
      {&kMidTextSlot, table_column(kMidTextSlot.name)},
      {&kCompositeTextSlot, table_column(kCompositeTextSlot.name)},
      {&kShortTextSlot, table_column(kShortTextSlot.name)},
      {&kKindCodeSlot, table_column(kKindCodeSlot.name)},
  }};
  return columns;
}

// A value the listing rules take in a slot's place.
std::string_view placeholder(const RecordSlot& slot) {
  if (&slot == &kKindCodeSlot) return "0";
  if (&slot == &kCompositeTextSlot) return "0-";
  return "";
}

}  // namespace

NamedBase base_named(const forms::RowValues& row) {
  static const std::size_t column = table_column("fingerprint");
  const std::optional<std::string>& text = row[column];
  if (!text || text->empty()) return {};
  std::optional<Fingerprint> fingerprint = fingerprint_named(*text);
  return {fingerprint, !fingerprint};
}

RowAgainstBase::RowAgainstBase(forms::TableForm form, forms::Utf8Converter* converter,
                               const forms::BookEncoder& encoder)
    : form_(form), formatter_(format_of(form), converter), encoder_(encoder) {}

RowMade RowAgainstBase::make(const PhoneBookRecord& base, const forms::RowValues& row) {
  const std::string written = formatter_.line(1, 0, base);
  forms::TableReader reader(form_, written);
  if (!reader.next(base_row_) || base_row_.fault) base_row_.values = {};
  forms::RowValues changed_only = row;
  std::array<bool, 5> field_changed{};
  bool changed = false;
  for (std::size_t i = 0; i < field_columns().size(); ++i) {
    const FieldColumn& field = field_columns()[i];
    const std::optional<std::string>& value = row[field.column];
    field_changed[i] = value && *value != base_row_.values[field.column].value_or("");
    changed = changed || field_changed[i];
    if (!value) changed_only[field.column] = base_row_.values[field.column];
  }
  RowMade made;
  made.record = base;
  if (!changed) return made;
  // Only the changed fields answer to the listing rules: an unchanged one they refuse (a
  // text ending in a blank another program wrote) stands in as a value they take.
  PhoneBookRecord built;
  for (std::size_t tries = 0; tries <= field_columns().size(); ++tries) {
    made.refusal = forms::record_from_row(changed_only, encoder_, built, line_);
    if (!made.refusal) break;
    std::size_t refused = field_columns().size();
    for (std::size_t i = 0; i < field_columns().size(); ++i) {
      if (field_columns()[i].slot->name == made.refusal->field && !field_changed[i]) refused = i;
    }
    if (refused == field_columns().size()) return made;
    changed_only[field_columns()[refused].column] = std::string(placeholder(*field_columns()[refused].slot));
  }
  if (made.refusal) return made;
  for (std::size_t i = 0; i < field_columns().size(); ++i) {
    const FieldColumn& field = field_columns()[i];
    if (field_changed[i])
      std::memcpy(made.record.bytes.data() + field.slot->offset,
                  built.bytes.data() + field.slot->offset, field.slot->size);
  }
  made.changed = !same_record(made.record, base);
  return made;
}

}  // namespace pbload::edit
