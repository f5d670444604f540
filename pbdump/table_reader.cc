// Undoing pbdump's own CSV quoting, TSV escapes and JSON strings, row by row.
#include "pbdump/table_reader.h"

#include <charconv>

#include "pbdump/utf8_text.h"

namespace pbload::dump {
namespace {

// Reads a table in CSV, TSV or JSON lines back into rows of optional strings, one per column.
// TableReader::next is called until it returns false; a row that cannot be read still comes back
// as true, with its reason in row.error. For CSV and TSV, next_fields splits and unescapes a row,
// the first row is tried as a header, and order_ then tells fill which column each value belongs
// to. For JSON, each line goes to parse_json_object, where the keys name the columns. position_
// and line_ move forward through the text across calls.
std::optional<std::size_t> column_named(std::string_view name) {
  for (std::size_t i = 0; i < kColumnCount; ++i) {
    if (kColumns[i].name == name) return i;
  }
  return std::nullopt;
}

std::optional<unsigned> hex_value(std::string_view digits) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The escapes of one letter each format knows, as pairs of the letter and what it stands for.
constexpr std::string_view kJsonEscapes = "\"\"\\\\//b\bf\fn\nr\rt\t";
constexpr std::string_view kTsvEscapes = "t\tn\nr\r\\\\";

std::optional<char> one_letter_escape(char letter, std::string_view pairs) {
  // Steps by two, so that a letter is compared with the first of each pair and not with a
  // character some escape stands for.
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (pairs[i] == letter) return pairs[i + 1];
  }
  return std::nullopt;
}

void skip_blanks(std::string_view text, std::size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
}

// A JSON string starting at text[at], its quote included; at moves past it.
std::optional<std::string> json_string(std::string_view text, std::size_t& at) {
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  std::string value;
  for (++at; at < text.size(); ++at) {
    char c = text[at];
    if (c == '"') {
      ++at;
      return value;
    }
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      value += c;
      continue;
    }
    if (++at >= text.size()) return std::nullopt;
    // Handles the escapes of one letter; what is left for the switch is u with its four digits.
    if (std::optional<char> escaped = one_letter_escape(text[at], kJsonEscapes)) {
      value += *escaped;
      continue;
    }
    switch (text[at]) {
      case 'u': {
        std::optional<unsigned> unit = hex_value(text.substr(at + 1, 4));
        if (!unit || text.size() < at + 5) return std::nullopt;
        // at now stands on the last digit, and the loop's own step moves past it.
        at += 4;
        char32_t code_point = *unit;
        if (code_point >= 0xD800 && code_point < 0xDC00 && text.substr(at + 1, 2) == "\\u") {
          std::optional<unsigned> low = hex_value(text.substr(at + 3, 4));
          if (!low || *low < 0xDC00 || *low >= 0xE000) return std::nullopt;
          // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200, which is
          // 0x1F600. The low half needs no length check, as fewer than four digits cannot reach
          // 0xDC00.
          code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
          at += 6;
        } else if (code_point >= 0xD800 && code_point < 0xE000) {
          return std::nullopt;  // a surrogate without its other half
        }
        append_utf8(code_point, value);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

// A JSON integer at text[at], as its digits.
std::optional<std::string> json_integer(std::string_view text, std::size_t& at) {
  // Stops at the first character that is no digit: of 1.5 it takes 1, and parse_json_object then
  // refuses the point, where it wants a comma or a brace.
  std::size_t begin = at;
  if (at < text.size() && text[at] == '-') ++at;
  std::size_t digits = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  if (at == digits) return std::nullopt;
  return std::string(text.substr(begin, at - begin));
}

}  // namespace

std::optional<std::string> unescape_tsv(std::string_view text) {
  std::string value;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      value += text[i];
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    if (std::optional<char> escaped = one_letter_escape(text[i], kTsvEscapes)) {
      value += *escaped;
      continue;
    }
    switch (text[i]) {
      case 'x': {
        std::optional<unsigned> byte = hex_value(text.substr(i + 1, 2));
        if (!byte || text.size() < i + 3) return std::nullopt;
        value += static_cast<char>(*byte);
        i += 2;
        break;
      }
      case 'u': {
        std::optional<unsigned> code_point = hex_value(text.substr(i + 1, 4));
        if (!code_point || text.size() < i + 5) return std::nullopt;
        append_utf8(*code_point, value);
        i += 4;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return value;
}

// Returns "" or the reason the line is refused; row may by then hold the values read before the
// fault. Keys may come in any order, and a column without a key stays unset.
std::string parse_json_object(std::string_view text, RowValues& row) {
  std::size_t at = 0;
  skip_blanks(text, at);
  if (at >= text.size() || text[at++] != '{') return "is not a JSON object";
  skip_blanks(text, at);
  if (at < text.size() && text[at] == '}') ++at;
  // text[at - 1] is the character just consumed: the opening brace or a blank at first, later the
  // comma or closing brace after a value. After a comma another key has to follow, so
  // {"record":1,} is refused.
  while (at < text.size() && text[at - 1] != '}') {
    skip_blanks(text, at);
    std::optional<std::string> key = json_string(text, at);
    skip_blanks(text, at);
    if (!key || at >= text.size() || text[at++] != ':') return "is not a JSON object";
    std::optional<std::size_t> column = column_named(*key);
    if (!column) return "names no field of a record: '" + *key + "'";
    skip_blanks(text, at);
    std::optional<std::string> value =
        at < text.size() && text[at] == '"' ? json_string(text, at) : json_integer(text, at);
    if (!value) return *key + " is not a JSON string or integer";
    // A key given twice keeps its last value. Strings and integers are both held as text.
    row[*column] = std::move(*value);
    skip_blanks(text, at);
    if (at >= text.size() || (text[at] != ',' && text[at] != '}')) return "is not a JSON object";
    ++at;
  }
  skip_blanks(text, at);
  if (at == 0 || text[at - 1] != '}' || at != text.size()) return "is not a JSON object";
  return "";
}

bool TableReader::next_line(std::string_view& line) {
  if (position_ >= text_.size()) return false;
  std::size_t end = text_.find('\n', position_);
  if (end == std::string_view::npos) end = text_.size();
  line = text_.substr(position_, end - position_);
  if (line.ends_with('\r')) line.remove_suffix(1);
  // May land one past the end when the last line has no line feed; the test at the top then ends
  // the reading.
  position_ = end + 1;
  ++line_;
  return true;
}

// RFC 4180, as pbdump writes it and as spreadsheets save it: rows end in CR LF or LF, a
// quoted value may hold commas, quotes (doubled) and line ends.
bool TableReader::next_csv_fields(std::vector<std::string>& fields, std::string& error) {
  if (position_ >= text_.size()) return false;
  ++line_;
  fields.assign(1, "");
  bool quoted = false;
  while (position_ < text_.size()) {
    char c = text_[position_++];
    if (quoted) {
      // Looks one character ahead, because a quote within a quoted value either begins a doubled
      // pair or closes the value: "a""b" reads as a"b.
      if (c == '"' && position_ < text_.size() && text_[position_] == '"') {
        fields.back() += '"';
        ++position_;
      } else if (c == '"') {
        quoted = false;
      } else {
        // Keeps line_ at the file's own count when a value spans lines.
        if (c == '\n') ++line_;
        fields.back() += c;
      }
    } else if (c == '"' && fields.back().empty()) {
      // A quote opens quoting just where the value is still empty; later in an unquoted value it
      // is an ordinary character, so 5"x stays as it is.
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '\n') {
      return true;
    } else if (c == '\r' && position_ < text_.size() && text_[position_] == '\n') {
      ++position_;
      return true;
    } else {
      fields.back() += c;
    }
  }
  // The text ran out inside the quotes, so this row has taken in all that followed the opening
  // quote. It is still returned, for next to report.
  if (quoted) error = "a quoted value does not end";
  return true;
}

bool TableReader::next_fields(std::vector<std::string>& fields, std::string& error) {
  if (form_ == TableForm::csv) return next_csv_fields(fields, error);
  std::string_view line;
  if (!next_line(line)) return false;
  fields.clear();
  for (std::size_t begin = 0;;) {
    // Split before unescaping: a tab within a value is written as \t, and undoing that first would
    // cut the value in two.
    std::size_t tab = line.find('\t', begin);
    std::string_view raw = line.substr(begin, tab == std::string_view::npos ? tab : tab - begin);
    std::optional<std::string> value = unescape_tsv(raw);
    if (!value) error = "holds a backslash escape pbdump never writes";
    // An empty value stands in for a broken one, so the values after it keep their places.
    fields.push_back(value.value_or(""));
    if (tab == std::string_view::npos) break;
    begin = tab + 1;
  }
  return true;
}

bool TableReader::read_header(const std::vector<std::string>& fields) {
  // The first name alone decides: a row whose first value names no column counts as data, as does
  // one that begins with a record number.
  if (fields.empty() || !column_named(fields.front())) return false;
  for (const std::string& name : fields) {
    std::optional<std::size_t> column = column_named(name);
    if (!column) header_error_ = "the header names no field of a record: '" + name + "'";
    // For an unknown name 0 just fills the place: header_error_ is set by then, and next does not
    // call fill while it is.
    order_.push_back(column.value_or(0));
  }
  return true;
}

void TableReader::fill(TableRow& row, const std::vector<std::string>& fields) const {
  if (fields.size() != order_.size()) {
    row.error = "holds " + std::to_string(fields.size()) + " values where a row has " +
                std::to_string(order_.size());
    return;
  }
  // With the header kind_code,wide_text, order_ is 6, 2, so the first value goes to column 6 and
  // the second to column 2.
  for (std::size_t i = 0; i < fields.size(); ++i) row.values[order_[i]] = fields[i];
}

bool TableReader::next(TableRow& row) {
  row = TableRow{};
  std::vector<std::string> fields;
  for (;;) {
    if (form_ == TableForm::json) {
      std::string_view line;
      if (!next_line(line)) return false;
      if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
      row.line = line_;
      row.error = parse_json_object(line, row.values);
      return true;
    }
    // Taken before reading, since a quoted CSV value may carry line_ past the line the row began
    // on.
    std::uint64_t first_line = line_ + 1;
    std::string error;
    if (!next_fields(fields, error)) return false;
    // Skipped before the header test, so blank lines at the top do not pass for the first row.
    if (fields.size() == 1 && fields.front().empty() && error.empty()) continue;  // a blank line
    if (!started_) {
      started_ = true;
      bool header = read_header(fields);
      if (!header)
        for (std::size_t i = 0; i < kColumnCount; ++i) order_.push_back(i);
      // A good header gives no row of its own. One with an unknown name falls through and is
      // returned with its error, as are the rows after it.
      if (header && header_error_.empty()) continue;
    }
    row.line = first_line;
    row.error = !header_error_.empty() ? header_error_ : error;
    if (row.error.empty()) fill(row, fields);
    return true;
  }
}

}  // namespace pbload::dump
