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

// The longest value a row may carry, far wider than any field of a record (the widest
// holds 185 bytes): a longer one is refused by its first bytes and its length, never held.
inline constexpr std::size_t kLongestValue = 1 << 16;
// Of a value too long, the bytes kept for its refusal: more than a refusal quotes.
inline constexpr std::size_t kKeptOfTooLong = 256;
// The most of one JSON object held while its braces are looked for. A row names each of
// the 8 fields once, each value held by at most kLongestValue bytes (a longer one by its
// first bytes): under 600 KiB with its keys, so an object still open past this is no row.
inline constexpr std::size_t kLongestObject = 1 << 20;

// Why a row, or the whole input, cannot be read, as data: forms/refusal_words.cc words it.
struct TableFault {
  enum class Kind {
    none,
    utf16,                  // the input is UTF-16
    tabs_in_csv,            // CSV whose values are separated by tabs
    semicolons,             // CSV whose values are separated by ';'
    unknown_column,         // the header names name, which is no column
    foreign_header,         // the header names no column; name is its first
    missing_column,         // the header names no column name, which every row needs
    unknown_key,            // a JSON object names name, which is no field
    not_an_object,          // the text is no JSON object
    object_does_not_end,    // a JSON object's braces never close
    object_too_long,        // a JSON object does not close within count bytes; ends the input
    key_twice,              // a JSON object names the field name twice
    not_string_or_integer,  // the value of the JSON key name is neither
    quote_does_not_end,     // a CSV quoted value does not end
    unknown_escape,         // a TSV value (of column name, when known) holds an escape none writes
    value_count,            // count values where a row has expected
    too_long,               // name's value is count bytes long, over kLongestValue; value its first bytes
  };
  Kind kind = Kind::none;
  std::string name;   // a column's name, a header's or a key's, when the fault has one
  std::string value;  // too_long: the value's first bytes
  std::uint64_t count = 0;
  std::uint64_t expected = 0;
  explicit operator bool() const { return kind != Kind::none; }
};

struct TableRow {
  std::uint64_t line = 0;  // where the row starts, counted from 1
  RowValues values;
  TableFault fault;  // why the row cannot be read; values then unset
  // The error is the whole input's (a character set, a header, a column no row may
  // have): said once, and no row follows it.
  bool ends_input = false;
};

// Reads rows one at a time, after a UTF-8 byte-order mark. CSV and TSV may start with a
// header line naming the columns (any order, record and offset optional); without one the
// columns are those pbdump writes. JSON is one object per line, objects spanning lines, or
// an array of them. UTF-16, a ';'-separated CSV, a header or a JSON key naming another
// column end the input with one error.
// A JSON string longer than kLongestValue: where its quote is in its object, and its length.
struct LongString {
  std::size_t offset = 0;
  std::uint64_t bytes = 0;
};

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

  // The next row's bytes, its line end included, when the row is read the way pbdump
  // writes its columns (CSV or TSV past a header naming them all in its order, or none)
  // and ends within kLongestValue bytes; nullopt otherwise. Nothing is passed over: the
  // row is read by next() as ever, or passed over by pass_line().
  std::optional<std::string_view> next_line();
  // Passes over the bytes of the line next_line() gave, as a row read; where it starts.
  std::uint64_t pass_line(std::size_t bytes);

 private:
  // Appends the next block of the file to the text; false at its end or on an error.
  bool read_more();
  // Whether the text holds a byte at at, reading as far as that needs.
  bool has(std::size_t at);
  // Where the line starting at position_ ends (its '\n' or the end of the input), its
  // bytes passed over, not held.
  std::size_t line_end();
  // Where the JSON object at position_ ends (after its '}'); npos when it does not, with
  // object_too_long_ set when it holds more than kLongestObject bytes. Each byte is looked
  // at once, however many blocks the object spans.
  std::size_t object_end();
  // Drops the text rows were read from, so that a large input is never held whole.
  void forget_read_text();
  // Drops the text from from on, the bytes of a long string already looked at; at moves
  // back with it. The bytes dropped.
  std::uint64_t drop_string_bytes(std::size_t from, std::size_t& at);
  bool next_json(TableRow& row);
  // Why the first row, a header or not, lets no row be read; none when rows can be, the
  // columns of a row without a header then set to those pbdump writes.
  TableFault header_problem(const std::vector<std::string>& fields, bool header);
  // Gives row the fault that ends the input.
  bool end_input(TableRow& row, std::uint64_t line, TableFault fault);

  // The values of the next CSV or TSV row, or its fault; false at the end. A value longer
  // than kLongestValue is kept by its first bytes and counted, so a row is never held whole.
  bool next_fields(std::vector<std::string>& fields, TableFault& fault);
  bool next_csv_fields(std::vector<std::string>& fields, TableFault& fault);
  bool next_tsv_fields(std::vector<std::string>& fields, TableFault& fault);
  // Adds c to the row's last value, or counts it once that value is too long.
  void add_byte(std::vector<std::string>& fields, char c);
  // Ends the row's last value, giving fault its length when it is too long.
  void end_value(std::vector<std::string>& fields, TableFault& fault);
  // Starts the row's next value; past kValuesKept, in the place of the last one.
  void start_value(std::vector<std::string>& fields);
  // The column of the row's value at, when the header (or pbdump's order) tells it.
  std::string column_of(std::uint64_t at) const;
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
  bool object_too_long_ = false;
  std::vector<std::size_t> order_;  // the column of each field of a row
  std::uint64_t value_bytes_ = 0;   // of the row's last value, however many were kept
  std::uint64_t values_ = 0;        // of the row, however many were kept
  std::optional<LongString> long_string_;  // the first of the last object's, if it has one
  std::uint64_t dropped_lines_ = 0;        // line ends in the strings' bytes dropped
};

// TSV's backslash escapes undone: \t \n \r \\, \xHH a byte, \uXXXX a character as UTF-8.
// nullopt for an escape pbdump never writes.
std::optional<std::string> unescape_tsv(std::string_view text);

// One JSON object of string and integer values into row, or the reason it cannot be.
// Blanks, tabs and line ends may stand between its parts.
TableFault parse_json_object(std::string_view text, RowValues& row);

// Why text cannot be read as a table at all (UTF-16), or none.
TableFault table_text_problem(std::string_view text);

}  // namespace pbload::forms
