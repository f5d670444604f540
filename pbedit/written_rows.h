// Rows a table holds as they were written, known by their bytes without being read: the
// fast way past the rows a person left alone. Such a row is its record unchanged, which
// resolve_row() finds of it the plain way, reading and comparing it field by field; the
// rows fuzzer holds the two ways to the same verdict.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "forms/output_format.h"
#include "forms/record_source.h"
#include "pbedit/row_base.h"
#include "pbedit/rows_read.h"
#include "record/record_fingerprint.h"

namespace pbload::edit {

// The number a row starts with, before its first comma or tab; nullopt when it starts
// otherwise (quoted, empty, too long for a number).
std::optional<std::uint64_t> leading_number(std::string_view line);

// The table an editor session wrote: a hash of each record's line (8 bytes a record), so
// that a line is known for its record's by its hash alone.
class WrittenLines final : public forms::WrittenRows {
 public:
  // The next record's line as written, its line end included.
  void add(std::string_view line);
  std::optional<std::uint64_t> record_of(std::string_view line) override;

 private:
  std::vector<Fingerprint> hashes_;
};

// A table of old's records as pbdump writes them in form, its texts through converter
// (nullptr for raw bytes), as RowAgainstBase reads them: a line is compared with its
// record written again.
class RewrittenRows final : public forms::WrittenRows {
 public:
  RewrittenRows(forms::TableForm form, forms::Utf8Converter* converter, OldRecords& old)
      : formatter_(format_of(form), converter), old_(old) {}
  std::optional<std::uint64_t> record_of(std::string_view line) override;

 private:
  forms::RecordFormatter formatter_;
  OldRecords& old_;
};

}  // namespace pbload::edit
