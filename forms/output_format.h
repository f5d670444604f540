// The output formats of pbdump: an aligned text table, TSV, CSV and JSON lines (a listing
// is written by listing_line.h).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forms/utf8_converter.h"
#include "record/record_fingerprint.h"
#include "record/record_texts.h"

namespace pbload::forms {

enum class Format { text, tsv, csv, json, listing };

// The names format_named knows, for messages.
inline constexpr std::string_view kFormatNames = "text, tsv, csv, json or listing";

// nullopt for a name that is none of kFormatNames.
std::optional<Format> format_named(std::string_view name);

// One column of a line: its name (the machine formats' header and key), its heading in
// the text table, and its width in the full text table.
struct Column {
  std::string_view name;
  std::string_view heading;
  std::size_t width;  // the last column is not padded; for the numbers, when the file is unknown
};

// A text column is as wide as its longest text, or its heading when that is longer.
constexpr Column text_column(const RecordSlot& slot, std::string_view heading) {
  return {slot.name, heading, std::max(heading.size(), slot.max_text_length)};
}

// The columns of a line: record, offset, the four texts, kind_code and the fingerprint of
// the record's bytes, which only the machine formats hold (a row names by it the record it
// came from). The table's headings are short, so that no column is wider for its heading
// than for its values.
inline constexpr auto kColumns =
    std::to_array<Column>({{"record", "#", 8},
                           {"offset", "offset", 12},
                           text_column(kWideTextSlot, "wide"),
                           text_column(kMidTextSlot, "mid"),
                           text_column(kCompositeTextSlot, "composite"),
                           text_column(kShortTextSlot, "short"),
                           {kKindCodeSlot.name, "kind", 4},
                           {"fingerprint", "fingerprint", kFingerprintDigits}});
inline constexpr std::size_t kColumnCount = kColumns.size();

// What ends a text cut short: an ellipsis where the terminal shows one, else a character
// other than the '?' that stands for one it cannot show.
inline constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026
inline constexpr std::string_view kPlainCutMarker = "~";

// What the text table is sized to: the file and the screen.
struct TableSize {
  // The largest record number the table may show (its offsets follow), or nullopt when the
  // file is unknown (standard input): the numbers then get kColumns' widths.
  std::optional<std::uint64_t> last_record;
  std::size_t terminal_width = 0;  // the columns the table must fit, or 0 for its full width
  bool keep_offset = false;  // whether the offset column stays when the terminal is too narrow
  std::string_view cut_marker = kEllipsis;  // ends a text cut short, when texts are UTF-8
};

// Columns a question adds to a line, in every format but the listing: before the record,
// how it changed and on which side of a comparison it is; after its kind, the number of
// the record it repeats.
struct ExtraColumns {
  bool change = false;  // "change" (added, removed, changed) and "side" (old, new)
  bool repeats = false;
};
inline constexpr Column kChangeColumn{"change", "change", 7};
inline constexpr Column kSideColumn{"side", "side", 4};
inline constexpr Column kRepeatsColumn{"repeats", "repeats", 8};

// The extra columns' values of one line.
struct LineNotes {
  std::string_view change;
  std::string_view side;
  std::uint64_t repeats = 0;
};

// Formats records one line each. Texts go through converter when there is one, and
// their bytes pass unchanged when there is none.
class RecordFormatter {
 public:
  RecordFormatter(Format format, Utf8Converter* converter, const TableSize& size = {},
                  ExtraColumns extra = {});

  // The header line, or nothing for JSON lines.
  std::string header() const;
  // One record's line, with its line end. number counts from 1; offset is in bytes.
  std::string line(std::uint64_t number, std::uint64_t offset, const PhoneBookRecord& record,
                   const LineNotes& notes = {});

 private:
  // One value of a line, with its column's name (a JSON key) and its width in the text
  // table (0 for a column the table leaves out).
  struct Cell {
    std::string_view name;
    std::size_t width;
    std::string value;
  };

  // text converted (or not), then escaped or quoted for the format.
  std::string field(std::string_view text);
  // The record's values with the extra columns around them.
  std::vector<Cell> cells(std::array<std::string, kColumnCount> values, const LineNotes& notes,
                          bool header) const;
  // The values of one line, separated and ended as the format wants.
  std::string join(const std::vector<Cell>& cells) const;
  // A text table cell: value padded to width, or cut with a marker on a terminal; the
  // last cell is not padded.
  void append_cell(std::string& line, std::string_view value, std::size_t width, bool last) const;

  Format format_;
  Utf8Converter* converter_;
  bool cut_ = false;  // whether cells wider than their column are cut (on a terminal)
  std::string_view cut_marker_;
  std::array<std::size_t, kColumnCount> widths_{};
  ExtraColumns extra_;
};

// The widths, in terminal columns, of the text table's columns; 0 for a column left out,
// as the fingerprint always is.
// The numbers are as wide as the largest the file holds (or their heading); the texts as
// their longest possible value. On a narrower terminal the offset goes first (unless
// kept), then the columns narrow step by step down to a floor, the names keeping the
// most room; a number is never cut, and below the floor lines are wider.
std::array<std::size_t, kColumnCount> table_widths(const TableSize& size);

// The columns a text table line of these widths takes.
std::size_t table_line_width(const std::array<std::size_t, kColumnCount>& widths);

// Backslash escapes for text and TSV: \t \n \r \\, \xHH for other C0 control bytes and
// DEL, and \uHHHH for the C1 control characters (U+0080 to U+009F, as UTF-8).
std::string escape_backslash(std::string_view text);
// RFC 4180: quoted, quotes doubled, when the text holds a comma, quote, CR or LF.
std::string quote_csv(std::string_view text);
// A JSON string with its quotes, every control character escaped; text must be UTF-8.
std::string quote_json(std::string_view text);

}  // namespace pbload::forms
