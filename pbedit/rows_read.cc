// Rows against the book they replace or update, in constant memory but for a bit a record
// (and, for rows naming moved records, a fingerprint a record; for --update, the records
// the rows change or add).
#include "pbedit/rows_read.h"

#include "forms/refusal_words.h"
#include "record/record_texts.h"

namespace pbload::edit {
namespace {

RefusedRow reader_refusal(const forms::SourceItem& item) {
  return {item.line, item.refusal.field, forms::row_refusal_words(item.refusal)};
}

// A composite a spreadsheet made a number ("0-" as 0) is refused, for no record holds such
// a composite; the refusal says what it was, so the person sees the spreadsheet did it.
void name_spreadsheet_composite(const PhoneBookRecord& was, std::uint64_t number,
                                std::string_view now, RefusedRow& refused) {
  if (refused.field != kCompositeTextSlot.name) return;
  std::string_view before = read_record(was).composite_text;
  if (!looks_made_by_spreadsheet(before, now)) return;
  refused.kind = RefusedRow::Kind::spreadsheet_composite;
  refused.record = number;
  refused.was = before;
  refused.now = now;
}

// A row read as it stands: a listing's line, a table's new row, an older table's row.
EditOutcome as_it_stands(const forms::SourceItem& item, OldRecords& old, Resolved& out) {
  if (item.kind == forms::SourceItem::Kind::record) {
    out.record = item.record;
    return {};
  }
  out.refused = reader_refusal(item);
  if (!item.named_record || *item.named_record == 0 || *item.named_record > old.count())
    return {};
  const PhoneBookRecord* was = nullptr;
  if (EditOutcome found = old.at(*item.named_record - 1, was); !found.ok()) return found;
  name_spreadsheet_composite(*was, *item.named_record, item.refusal.value, *out.refused);
  return {};
}

// The record the row's number and fingerprint name, from 0; nullopt when none has both.
EditOutcome find_base(const forms::SourceItem& item, const NamedBase& named, OldRecords& old,
                      std::optional<std::uint64_t>& base) {
  base.reset();
  if (item.named_record && *item.named_record <= old.count()) {
    const PhoneBookRecord* at_number = nullptr;
    if (EditOutcome found = old.at(*item.named_record - 1, at_number); !found.ok()) return found;
    if (!named.fingerprint || record_fingerprint(*at_number) == *named.fingerprint) {
      base = *item.named_record - 1;
      return {};
    }
  }
  // An edit meanwhile may have moved the record: found by its bytes.
  if (named.fingerprint) return old.find(*named.fingerprint, base);
  return {};
}

}  // namespace

EditOutcome resolve_row(const forms::SourceItem& item, const forms::RowValues* values,
                        OldRecords& old, const RowReading& reading, RowsRead& read,
                        Resolved& out) {
  out = {};
  if (item.kind == forms::SourceItem::Kind::as_written) {
    // The row is its base as written: the base unchanged.
    out.base = *item.named_record - 1;
    const PhoneBookRecord* base = nullptr;
    if (EditOutcome found = old.at(*out.base, base); !found.ok()) return found;
    out.record = *base;
    return {};
  }
  const bool row_level = item.kind == forms::SourceItem::Kind::input_ended ||
                         (item.kind == forms::SourceItem::Kind::refused &&
                          item.refusal.field == "record");
  if (reading.against == nullptr || values == nullptr || row_level)
    return as_it_stands(item, old, out);
  NamedBase named = base_named(*values);
  if (named.malformed) {
    out.refused = RefusedRow{item.line, "fingerprint", "", RefusedRow::Kind::malformed_fingerprint};
    return {};
  }
  // A row with its record column empty is a new one, whatever else a copy kept of another.
  if (!item.named_record) return as_it_stands(item, old, out);
  if (!named.fingerprint) ++read.unchecked;
  if (EditOutcome found = find_base(item, named, old, out.base); !found.ok()) return found;
  if (!out.base) {
    if (!named.fingerprint) return as_it_stands(item, old, out);
    // The record the row came from is no longer in the book: changed or removed meanwhile.
    const bool as_it_was = item.kind == forms::SourceItem::Kind::record &&
                           record_fingerprint(item.record) == *named.fingerprint;
    if (reading.update && as_it_was) {
      out.changes_nothing = true;
      return {};
    }
    out.refused = RefusedRow{item.line, "", "", RefusedRow::Kind::changed_meanwhile,
                             item.named_record.value_or(0)};
    return {};
  }
  const PhoneBookRecord* base = nullptr;
  if (EditOutcome found = old.at(*out.base, base); !found.ok()) return found;
  if (item.kind == forms::SourceItem::Kind::record && same_record(item.record, *base)) {
    out.record = *base;
    return {};
  }
  RowMade made = reading.against->make(*base, *values);
  if (made.refusal) {
    out.refused = RefusedRow{item.line, made.refusal->field, forms::row_refusal_words(*made.refusal)};
    static const std::size_t composite = table_column(kCompositeTextSlot.name);
    name_spreadsheet_composite(*base, *out.base + 1, (*values)[composite].value_or(""),
                               *out.refused);
    return {};
  }
  out.record = made.record;
  if (std::optional<LostText> lost = lost_to_spreadsheet(*base, out.record)) {
    out.refused = RefusedRow{item.line, lost->field, "", RefusedRow::Kind::spreadsheet_lost,
                             *out.base + 1, lost->was, lost->now};
  }
  return {};
}

namespace {

void refuse(RefusedRow refused, RowsRead& read) {
  if (read.refused_count++ < kRefusalsKept) read.refused.push_back(std::move(refused));
}

// --update: a changed row replaces its base, a new row is added; nothing is removed.
void update_with(const forms::SourceItem& item, const Resolved& row, OldRecords& old,
                 RowsRead& read) {
  if (!row.base) {
    read.added_records.push_back(row.record);
    ++read.changes.added;
    return;
  }
  const PhoneBookRecord* base = nullptr;
  if (!old.at(*row.base, base).ok() || same_record(*base, row.record)) return;
  if (!read.changed_records.emplace(*row.base, row.record).second) {
    refuse({item.line, "", "", RefusedRow::Kind::named_twice, *row.base + 1}, read);
    return;
  }
  ++read.changes.changed;
  note_number_changes(*base, {item.line, *row.base + 1, row.record}, read.changes);
}

// The row's record into the new book's plan: its base where it kept it whole.
EditOutcome plan_row(const Resolved& row, OldRecords& old, BookPlan& plan) {
  if (!row.base) {
    plan.add_made(row.record);
    return {};
  }
  const PhoneBookRecord* base = nullptr;
  if (EditOutcome found = old.at(*row.base, base); !found.ok()) return found;
  if (same_record(*base, row.record)) {
    plan.add_old(*row.base);
  } else {
    plan.add_made(row.record);
  }
  return {};
}

// A row as written keeps its base: counted and planned as a row holding the base's bytes
// is, the bytes read only for a writer (unless the row's item holds them). False when it
// cannot be: then outcome says why. No outcome is made for the rest, for making one costs
// more than the row.
bool keep_as_written(const forms::SourceItem& item, OldRecords& old, NewBookWriter* writer,
                     BookComparison& comparison, RowsRead& read, EditOutcome& outcome) {
  const std::uint64_t base = *item.named_record - 1;
  comparison.add_kept(base + 1);
  if (read.plan) read.plan->add_old(base);
  if (writer == nullptr || read.refused_count > 0) return true;
  const PhoneBookRecord* record = item.written_record;
  if (record == nullptr && (outcome = old.at(base, record), !outcome.ok())) return false;
  if (std::error_code error = writer->add(*record)) {
    outcome = edit_failed(EditFailure::write_new, error);
    return false;
  }
  return true;
}

}  // namespace

EditOutcome OldRecords::at(std::uint64_t index, const PhoneBookRecord*& record) {
  if (index < first_ || index - first_ >= in_block_) {
    first_ = index - index % forms::kRecordsPerBlock;
    if (EditOutcome read = read_(first_, block_, in_block_); !read.ok()) {
      first_ = UINT64_MAX;
      return read;
    }
    if (index - first_ >= in_block_)
      return edit_failed(EditFailure::read_book, std::make_error_code(std::errc::io_error));
  }
  record = &block_[static_cast<std::size_t>(index - first_)];
  return {};
}

EditOutcome OldRecords::find(Fingerprint fingerprint, std::optional<std::uint64_t>& index) {
  index.reset();
  if (!by_fingerprint_) {
    auto& map = by_fingerprint_.emplace();
    for (std::uint64_t i = 0; i < count_; ++i) {
      const PhoneBookRecord* record = nullptr;
      if (EditOutcome read = at(i, record); !read.ok()) return read;
      auto [place, added] = map.emplace(record_fingerprint(*record), i);
      if (!added) place->second = kMoreThanOne;
    }
  }
  auto found = by_fingerprint_->find(fingerprint);
  if (found != by_fingerprint_->end() && found->second != kMoreThanOne) index = found->second;
  return {};
}

EditOutcome read_rows(forms::RecordSource& source, OldRecords& old, NewBookWriter* writer,
                      RowsRead& read, const RowReading& reading) {
  BookComparison comparison(old.count());
  forms::SourceItem item;
  Resolved row;
  EditOutcome failed;  // of a row as written that could not be kept
  while (source.next(item)) {
    ++read.rows;
    // A row as written is its base unchanged (resolve_row() says as much), passed by
    // without the outcome of resolving it.
    if (item.kind == forms::SourceItem::Kind::as_written) {
      if (reading.update) continue;
      if (!keep_as_written(item, old, writer, comparison, read, failed))
        return failed;
      continue;
    }
    if (EditOutcome resolved = resolve_row(item, source.row_values(), old, reading, read, row);
        !resolved.ok())
      return resolved;
    if (row.refused) {
      refuse(std::move(*row.refused), read);
      continue;
    }
    if (row.changes_nothing) continue;
    if (reading.update) {
      update_with(item, row, old, read);
      continue;
    }
    if (!row.base && !read.holds_an_old_record) {
      std::optional<std::uint64_t> same;
      if (EditOutcome found = old.find(record_fingerprint(row.record), same); !found.ok())
        return found;
      read.holds_an_old_record = same.has_value();
    }
    EditedRow edited{item.line, row.base ? std::optional(*row.base + 1) : item.named_record,
                     row.record};
    const PhoneBookRecord* was = nullptr;
    if (std::optional<std::uint64_t> index = comparison.candidate(edited)) {
      if (EditOutcome found = old.at(*index, was); !found.ok()) return found;
    }
    comparison.add(edited, was);
    if (read.plan) {
      if (EditOutcome planned = plan_row(row, old, *read.plan); !planned.ok()) return planned;
    }
    if (writer == nullptr || read.refused_count > 0) continue;
    if (std::error_code error = writer->add(row.record))
      return edit_failed(EditFailure::write_new, error);
  }
  if (source.error()) return edit_failed(EditFailure::read_input, source.error());
  if (!reading.update) read.changes = comparison.finish();
  return {};
}

}  // namespace pbload::edit
