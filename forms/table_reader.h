// Rows of pbdump's own CSV, TSV and JSON lines read back: each row's values by column.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "forms/output_format.h"
#include "platform/record_file_reader.h"

namespace pbload::forms {

enum class TableForm { csv, tsv, json };

// One row's values in the order of kColumns; a column the row does not name is nullopt.
// Texts are as written (UTF-8 unless the output was raw), their quoting and escapes undone.
using RowValues = std::array<std::optional<std::string>, kColumnCount>;

struct TableRow {
  std::uint64_t line = 0;  // where the row starts, counted from 1
  RowValues values;
  std::string error;  // why the row cannot be read, naming its field; values then unset
  // The error is the whole input's (a character set, a header, a column no row may
  // have): said once, and no row follows it.
  bool ends_input = false;
};

// Reads rows one at a time, after a UTF-8 byte-order mark. CSV and TSV may start with a
// header line naming the columns (any order, record and offset optional); without one the
// columns are those pbdump writes. JSON is one object per line, objects spanning lines, or
// an array of them. UTF-16, a ';'-separated CSV, a header or a JSON key naming another
// column end the input with one error.
class TableReader {
 public:
  // Rows of the whole of text.
  TableReader(TableForm form, std::string_view text);
  // Rows of file, read a block at a time: no more of it is held than a block and a row.
  TableReader(TableForm form, RecordFileReader& file);

  // The next row; false at the end of the text, after an error that ends the input, or
  // when the file could not be read (error()).
  bool next(TableRow& row);
  std::error_code error() const { return error_; }

 private:
  // Appends the next block of the file to the text; false at its end or on an error.
  bool read_more();
  // Whether the text holds a byte at at, reading as far as that needs.
  bool has(std::size_t at);
  // Where the line starting at position_ ends (its '\n' or the end of the input).
  std::size_t line_end();
  // Where the JSON object at position_ ends (after its '}'); npos when it does not. Each
  // byte is looked at once, however many blocks the object spans.
  std::size_t object_end();
  // Drops the text rows were read from, so that a large input is never held whole.
  void forget_read_text();
  bool next_json(TableRow& row);
  // Why the first row, a header or not, lets no row be read; "" when rows can be, the
  // columns of a row without a header then set to those pbdump writes.
  std::string header_problem(const std::vector<std::string>& fields, bool header);
  // Gives row the error that ends the input.
  bool end_input(TableRow& row, std::uint64_t line, std::string error);

  // The raw values of the next CSV or TSV row, or an error; false at the end.
  bool next_fields(std::vector<std::string>& fields, std::string& error);
  bool next_line(std::string_view& line);
  bool next_csv_fields(std::vector<std::string>& fields, std::string& error);
  // Takes a first row naming any column as the header; false when it names none.
  bool read_header(const std::vector<std::string>& fields);
  void fill(TableRow& row, const std::vector<std::string>& fields) const;

  TableForm form_;
  RecordFileReader* file_ = nullptr;  // nullptr: the text is all there is
  std::string text_;
  std::error_code error_;
  std::size_t position_ = 0;
  std::uint64_t line_ = 0;  // lines begun so far
  bool started_ = false;
  bool first_block_checked_ = false;
  bool ended_ = false;
  std::vector<std::size_t> order_;  // the column of each field of a row
};

// TSV's backslash escapes undone: \t \n \r \\, \xHH a byte, \uXXXX a character as UTF-8.
// nullopt for an escape pbdump never writes.
std::optional<std::string> unescape_tsv(std::string_view text);

// One JSON object of string and integer values into row, or the reason it cannot be.
// Blanks, tabs and line ends may stand between its parts.
std::string parse_json_object(std::string_view text, RowValues& row);

// Why text cannot be read as a table at all ("is UTF-16..."), or "".
std::string table_text_problem(std::string_view text);

}  // namespace pbload::forms
