// Rows a table holds as they were written, known by their bytes without being read: the
// fast way past the rows a person left alone. Such a row is its record unchanged, which
// resolve_row() finds of it the plain way, reading and comparing it field by field; the
// rows fuzzer holds the two ways to the same verdict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forms/output_format.h"
#include "forms/record_source.h"
#include "pbedit/keyed_hash.h"
#include "pbedit/row_base.h"
#include "pbedit/rows_read.h"

namespace pbload::edit {

// The number a row starts with, before its first comma or tab; nullopt when it starts
// otherwise (quoted, empty, too long for a number).
std::optional<std::uint64_t> leading_number(std::string_view line);

// The table an editor session wrote: a hash of each record's line (8 bytes a record), so
// that a line is known for its record's by its hash alone; keyed, so that no line is made
// to hash as another.
class WrittenLines final : public forms::WrittenRows {
 public:
  // The next record's line as written, its line end included.
  void add(std::string_view line);
  std::optional<std::uint64_t> record_of(std::string_view line) override;

 private:
  KeyedHash hash_;
  std::vector<std::uint64_t> hashes_;
};

// A table of old's records as pbdump writes them in form, its texts through the character
// set encoding names (as RowAgainstBase reads them): a line is compared with its record
// written again. The records are written a window at a time ahead of the rows, the window
// shared among up to kMostWriters cores.
class RewrittenRows final : public forms::WrittenRows {
 public:
  RewrittenRows(forms::TableForm form, std::string encoding, const OldRecords& old)
      : form_(form), encoding_(std::move(encoding)), old_(old) {}
  std::optional<std::uint64_t> record_of(std::string_view line) override;

 private:
  static constexpr std::uint64_t kWindow = 8192;        // records, about 1 MB of lines
  static constexpr std::uint64_t kWrittenByOne = 1024;  // at least, by each core
  static constexpr std::size_t kMostWriters = 8;

  // The lines of records [first, first + kWindow), each without its line end; a record
  // that could not be read is left empty, for the plain way to say why.
  void write_window(std::uint64_t first);
  // Lines [begin, end) of the window, by one writer.
  void write_lines(std::uint64_t begin, std::uint64_t end);

  forms::TableForm form_;
  std::string encoding_;
  const OldRecords& old_;
  std::uint64_t first_ = UINT64_MAX;  // the window's first record, from 0
  std::uint64_t rows_since_window_ = 0;  // asked of since the window was written
  std::vector<std::string> lines_;
};

}  // namespace pbload::edit
