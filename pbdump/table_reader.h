// Rows of pbdump's own CSV, TSV and JSON lines read back: each row's values by column.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pbdump/output_format.h"

namespace pbload::dump {

enum class TableForm { csv, tsv, json };

// One row's values in the order of kColumns; a column the row does not name is nullopt.
// Texts are as written (UTF-8 unless the output was raw), their quoting and escapes undone.
using RowValues = std::array<std::optional<std::string>, kColumnCount>;

struct TableRow {
  std::uint64_t line = 0;  // where the row starts, counted from 1
  RowValues values;
  std::string error;  // why the row cannot be read, naming its field; values then unset
};

// Reads rows one at a time from the whole text. CSV and TSV may start with a header line
// naming the columns (any order, record and offset optional); without one the columns are
// those pbdump writes. A header naming an unknown column makes every row an error.
class TableReader {
 public:
  TableReader(TableForm form, std::string_view text) : form_(form), text_(text) {}

  // The next row; false at the end of the text.
  bool next(TableRow& row);

 private:
  // The raw values of the next CSV or TSV row, or an error; false at the end.
  bool next_fields(std::vector<std::string>& fields, std::string& error);
  bool next_line(std::string_view& line);
  bool next_csv_fields(std::vector<std::string>& fields, std::string& error);
  // Takes a first row of column names as the header; false when it is a row of values.
  bool read_header(const std::vector<std::string>& fields);
  void fill(TableRow& row, const std::vector<std::string>& fields) const;

  TableForm form_;
  std::string_view text_;
  std::size_t position_ = 0;
  std::uint64_t line_ = 0;  // lines begun so far
  bool started_ = false;
  std::vector<std::size_t> order_;  // the column of each field of a row
  std::string header_error_;
};

// TSV's backslash escapes undone: \t \n \r \\, \xHH a byte, \uXXXX a character as UTF-8.
// nullopt for an escape pbdump never writes.
std::optional<std::string> unescape_tsv(std::string_view text);

// One JSON object of string and integer values into row, or the reason it cannot be.
std::string parse_json_object(std::string_view text, RowValues& row);

}  // namespace pbload::dump
