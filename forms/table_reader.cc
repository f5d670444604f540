// Undoing pbdump's own CSV quoting, TSV escapes and JSON strings, row by row.
#include "forms/table_reader.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "forms/refusal_words.h"
#include "forms/utf8_text.h"

namespace pbload::forms {
namespace {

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
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (pairs[i] == letter) return pairs[i + 1];
  }
  return std::nullopt;
}

bool is_json_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void skip_blanks(std::string_view text, std::size_t& at) {
  while (at < text.size() && is_json_blank(text[at])) ++at;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The words of every error that ends the input, in one place.
std::string column_list() {
  std::string names;
  for (const Column& column : kColumns)
    names += (names.empty() ? "" : ", ") + std::string(column.name);
  return names;
}
std::string utf16_error() {
  return "is UTF-16, which no table is read in: save it as UTF-8 (iconv -f UTF-16 -t UTF-8)";
}
std::string tab_error() {
  return "its values are separated by tabs: it is TSV, not CSV; read it with --from=tsv";
}
std::string semicolon_error() {
  return "its values are separated by ';', as a spreadsheet saves CSV where ',' is the "
         "decimal comma: save it again with ',' between the values, or with tabs and read "
         "it with --from=tsv";
}
std::string unknown_header_error(const std::string& name) {
  return "the header names " + shown(name) + ", which is no column of a record (" + column_list() +
         "): remove or rename that column, then read it again";
}
std::string foreign_header_error(const std::vector<std::string>& fields) {
  return "the header names none of the columns pbdump writes (" + shown(fields.front()) +
         " is none of " + column_list() + "): name its columns so, as pbdump writes them";
}
std::string missing_column_error(std::string_view name) {
  return "the header names no " + std::string(name) +
         " column, which every row needs: add it (pbdump writes " + column_list() +
         "), then read it again";
}
std::string unknown_key_error(const std::string& key) {
  return "names " + shown(key) + ", which is no field of a record (" + column_list() +
         "): remove it from every object, then read it again";
}

// Whether a text reads as a record number, as a row without a header starts.
bool is_number(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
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
    if (std::optional<char> escaped = one_letter_escape(text[at], kJsonEscapes)) {
      value += *escaped;
      continue;
    }
    switch (text[at]) {
      case 'u': {
        std::optional<unsigned> unit = hex_value(text.substr(at + 1, 4));
        if (!unit || text.size() < at + 5) return std::nullopt;
        at += 4;
        char32_t code_point = *unit;
        if (code_point >= 0xD800 && code_point < 0xDC00 && text.substr(at + 1, 2) == "\\u") {
          std::optional<unsigned> low = hex_value(text.substr(at + 3, 4));
          if (!low || *low < 0xDC00 || *low >= 0xE000) return std::nullopt;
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

namespace {

// A JSON object's error, and the key no column has when that is the error.
struct JsonObjectError {
  std::string error;
  std::string unknown_key;
};

JsonObjectError read_json_object(std::string_view text, RowValues& row) {
  std::size_t at = 0;
  skip_blanks(text, at);
  if (at >= text.size() || text[at++] != '{') return {"is not a JSON object", ""};
  skip_blanks(text, at);
  if (at < text.size() && text[at] == '}') ++at;
  std::array<bool, kColumnCount> seen{};  // a key given twice would keep only its last value
  while (at < text.size() && text[at - 1] != '}') {
    skip_blanks(text, at);
    std::optional<std::string> key = json_string(text, at);
    skip_blanks(text, at);
    if (!key || at >= text.size() || text[at++] != ':') return {"is not a JSON object", ""};
    std::optional<std::size_t> column = column_named(*key);
    if (!column) return {"names no field of a record: " + shown(*key), *key};
    if (seen[*column]) return {"names the field " + *key + " twice", ""};
    seen[*column] = true;
    skip_blanks(text, at);
    std::optional<std::string> value =
        at < text.size() && text[at] == '"' ? json_string(text, at) : json_integer(text, at);
    if (!value) return {*key + " is not a JSON string or integer", ""};
    row[*column] = std::move(*value);
    skip_blanks(text, at);
    if (at >= text.size() || (text[at] != ',' && text[at] != '}'))
      return {"is not a JSON object", ""};
    ++at;
  }
  skip_blanks(text, at);
  if (at == 0 || text[at - 1] != '}' || at != text.size()) return {"is not a JSON object", ""};
  return {};
}

}  // namespace

std::string parse_json_object(std::string_view text, RowValues& row) {
  return read_json_object(text, row).error;
}

std::string table_text_problem(std::string_view text) {
  std::string_view first_line = text.substr(0, text.find('\n'));
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF") ||
      first_line.find('\0') != std::string_view::npos)
    return utf16_error();
  return "";
}

TableReader::TableReader(TableForm form, std::string_view text) : form_(form), text_(text) {}

TableReader::TableReader(TableForm form, RecordFileReader& file) : form_(form), file_(&file) {}

bool TableReader::read_more() {
  constexpr std::size_t kBlock = 1 << 16;
  if (file_ == nullptr || error_) return false;
  const std::size_t old_size = text_.size();
  text_.resize(old_size + kBlock);
  std::size_t count = 0;
  error_ = file_->read(std::as_writable_bytes(std::span(text_).subspan(old_size)), count);
  text_.resize(old_size + count);
  if (count < kBlock) file_ = nullptr;  // a short read comes only at the end
  return count > 0;
}

bool TableReader::has(std::size_t at) {
  while (at >= text_.size()) {
    if (!read_more()) return false;
  }
  return true;
}

std::size_t TableReader::line_end() {
  for (std::size_t from = position_;;) {
    std::size_t end = text_.find('\n', from);
    if (end != std::string::npos) return end;
    from = text_.size();
    if (!read_more()) return text_.size();
  }
}

// Strings are passed over whole, so braces in them count for nothing.
std::size_t TableReader::object_end() {
  int depth = 0;
  std::size_t at = position_;
  bool in_string = false;
  for (; has(at); ++at) {
    char c = text_[at];
    if (in_string) {
      if (c == '\\')
        ++at;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return at + 1;
    }
  }
  return std::string::npos;
}

void TableReader::forget_read_text() {
  constexpr std::size_t kKeptAtMost = 1 << 16;
  if (position_ < kKeptAtMost) return;
  text_.erase(0, position_);
  position_ = 0;
}

bool TableReader::next_line(std::string_view& line) {
  if (!has(position_)) return false;
  std::size_t end = line_end();
  line = std::string_view(text_).substr(position_, end - position_);
  if (line.ends_with('\r')) line.remove_suffix(1);
  position_ = end + 1;
  ++line_;
  return true;
}

// RFC 4180, as pbdump writes it and as spreadsheets save it: rows end in CR LF or LF, a
// quoted value may hold commas, quotes (doubled) and line ends.
bool TableReader::next_csv_fields(std::vector<std::string>& fields, std::string& error) {
  if (!has(position_)) return false;
  ++line_;
  fields.assign(1, "");
  bool quoted = false;
  while (has(position_)) {
    char c = text_[position_++];
    if (quoted) {
      if (c == '"' && has(position_) && text_[position_] == '"') {
        fields.back() += '"';
        ++position_;
      } else if (c == '"') {
        quoted = false;
      } else {
        if (c == '\n') ++line_;
        fields.back() += c;
      }
    } else if (c == '"' && fields.back().empty()) {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '\n') {
      return true;
    } else if (c == '\r' && has(position_) && text_[position_] == '\n') {
      ++position_;
      return true;
    } else {
      fields.back() += c;
    }
  }
  if (quoted) error = "a quoted value does not end";
  return true;
}

bool TableReader::next_fields(std::vector<std::string>& fields, std::string& error) {
  if (form_ == TableForm::csv) return next_csv_fields(fields, error);
  std::string_view line;
  if (!next_line(line)) return false;
  fields.clear();
  for (std::size_t begin = 0;;) {
    std::size_t tab = line.find('\t', begin);
    std::string_view raw = line.substr(begin, tab == std::string_view::npos ? tab : tab - begin);
    std::optional<std::string> value = unescape_tsv(raw);
    if (!value && error.empty()) {
      // The column is known once the header (or pbdump's order) is: the person can find it.
      const std::size_t at = fields.size();
      const std::string where = at < order_.size() ? "its " + std::string(kColumns[order_[at]].name) + " " : "";
      error = where + "holds a backslash escape pbdump never writes (\\t, \\n, \\r, \\\\, \\xHH "
              "and \\uHHHH are what it writes; a backslash itself is \\\\)";
    }
    fields.push_back(value.value_or(""));
    if (tab == std::string_view::npos) break;
    begin = tab + 1;
  }
  return true;
}

bool TableReader::read_header(const std::vector<std::string>& fields) {
  bool header = false;
  for (const std::string& name : fields) header |= column_named(name).has_value();
  if (!header) return false;
  for (const std::string& name : fields) order_.push_back(column_named(name).value_or(0));
  return true;
}

std::string TableReader::header_problem(const std::vector<std::string>& fields, bool header) {
  if (form_ == TableForm::csv && fields.size() == 1 &&
      fields.front().find(';') != std::string::npos)
    return semicolon_error();
  if (form_ == TableForm::csv && fields.size() == 1 &&
      fields.front().find('\t') != std::string::npos)
    return tab_error();
  if (!header) {
    if (!is_number(fields.front())) return foreign_header_error(fields);
    // Tables written before the fingerprint column end at kind_code.
    std::size_t columns = fields.size() + 1 == kColumnCount ? kColumnCount - 1 : kColumnCount;
    for (std::size_t i = 0; i < columns; ++i) order_.push_back(i);
    return "";
  }
  for (const std::string& name : fields) {
    if (!column_named(name)) return unknown_header_error(name);
  }
  // A row names the record it came from, its place and its fingerprint only when it was
  // one (and older tables hold no fingerprint); the texts and the kind make the record.
  for (std::size_t column = 0; column < kColumnCount; ++column) {
    std::string_view name = kColumns[column].name;
    bool optional = name == "record" || name == "offset" || name == "fingerprint";
    if (!optional && std::find(order_.begin(), order_.end(), column) == order_.end())
      return missing_column_error(kColumns[column].name);
  }
  return "";
}

void TableReader::fill(TableRow& row, const std::vector<std::string>& fields) const {
  // A row a person added by hand may stop before a last fingerprint column: it has none.
  bool without_fingerprint = fields.size() + 1 == order_.size() &&
                             kColumns[order_.back()].name == "fingerprint";
  if (fields.size() != order_.size() && !without_fingerprint) {
    row.error = "holds " + std::to_string(fields.size()) + " values where a row has " +
                std::to_string(order_.size());
    return;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) row.values[order_[i]] = fields[i];
}

bool TableReader::end_input(TableRow& row, std::uint64_t line, std::string error) {
  ended_ = true;
  row.line = line;
  row.error = std::move(error);
  row.ends_input = true;
  return true;
}

// One object at a time, wherever its lines end; the brackets and commas of an array
// around them are passed over.
bool TableReader::next_json(TableRow& row) {
  while (has(position_) && (is_json_blank(text_[position_]) ||
                            std::string_view("[],").find(text_[position_]) != std::string_view::npos)) {
    if (text_[position_++] == '\n') ++line_;
  }
  if (!has(position_)) return false;
  row.line = line_ + 1;
  std::size_t end = text_[position_] == '{' ? object_end() : std::string::npos;
  if (end == std::string::npos) {
    // Not an object, or one that never ends: the rest of its line is passed over.
    row.error =
        text_[position_] == '{' ? "holds an object that does not end" : "is not a JSON object";
    end = std::min(line_end(), text_.size());
  }
  std::string_view object = std::string_view(text_).substr(position_, end - position_);
  line_ += static_cast<std::uint64_t>(std::count(object.begin(), object.end(), '\n'));
  position_ = end;
  if (!row.error.empty()) return true;
  JsonObjectError read = read_json_object(object, row.values);
  if (!read.unknown_key.empty())
    return end_input(row, row.line, unknown_key_error(read.unknown_key));
  row.error = read.error;
  return true;
}

bool TableReader::next(TableRow& row) {
  row = TableRow{};
  if (ended_) return false;
  forget_read_text();
  if (!first_block_checked_ && has(0)) {
    first_block_checked_ = true;
    // The first block tells a byte-order mark and UTF-16 apart.
    if (has(kByteOrderMark.size()) && text_.starts_with(kByteOrderMark))
      position_ = kByteOrderMark.size();
    if (std::string problem = table_text_problem(text_); !problem.empty())
      return end_input(row, 1, problem);
  }
  if (form_ == TableForm::json) {
    started_ = true;
    return next_json(row);
  }
  std::vector<std::string> fields;
  for (;;) {
    std::uint64_t first_line = line_ + 1;
    std::string error;
    if (!next_fields(fields, error)) return false;
    if (fields.size() == 1 && fields.front().empty() && error.empty()) continue;  // a blank line
    if (!started_) {
      started_ = true;
      bool header = read_header(fields);
      if (std::string problem = header_problem(fields, header); !problem.empty())
        return end_input(row, first_line, problem);
      if (header) continue;
    }
    row.line = first_line;
    row.error = error;
    if (row.error.empty()) fill(row, fields);
    return true;
  }
}

}  // namespace pbload::forms
