// Undoing pbdump's own CSV quoting, TSV escapes and JSON strings, row by row.
#include "forms/table_reader.h"

#include <algorithm>
#include <array>
#include <charconv>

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

TableFault fault_of(TableFault::Kind kind, std::string name = {}) {
  TableFault fault;
  fault.kind = kind;
  fault.name = std::move(name);
  return fault;
}

// Values a row keeps at most: enough to tell a row of too many from a header or a row;
// the rest are only counted.
constexpr std::size_t kValuesKept = 64;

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

// long_string, when given, is a string of text held only by its first bytes.
TableFault read_json_object(std::string_view text, RowValues& row, const LongString* long_string) {
  using Kind = TableFault::Kind;
  auto too_long = [&](std::string name) {
    TableFault fault = fault_of(Kind::too_long, std::move(name));
    fault.value = text.substr(long_string->offset + 1, kKeptOfTooLong);
    fault.count = long_string->bytes;
    return fault;
  };
  std::size_t at = 0;
  skip_blanks(text, at);
  if (at >= text.size() || text[at++] != '{') return fault_of(Kind::not_an_object);
  skip_blanks(text, at);
  if (at < text.size() && text[at] == '}') ++at;
  std::array<bool, kColumnCount> seen{};  // a key given twice would keep only its last value
  while (at < text.size() && text[at - 1] != '}') {
    skip_blanks(text, at);
    if (long_string != nullptr && at == long_string->offset) return too_long("");
    std::optional<std::string> key = json_string(text, at);
    skip_blanks(text, at);
    if (!key || at >= text.size() || text[at++] != ':') return fault_of(Kind::not_an_object);
    std::optional<std::size_t> column = column_named(*key);
    if (!column) return fault_of(Kind::unknown_key, *key);
    if (seen[*column]) return fault_of(Kind::key_twice, *key);
    seen[*column] = true;
    skip_blanks(text, at);
    if (long_string != nullptr && at == long_string->offset) return too_long(*key);
    std::optional<std::string> value =
        at < text.size() && text[at] == '"' ? json_string(text, at) : json_integer(text, at);
    if (!value) return fault_of(Kind::not_string_or_integer, *key);
    row[*column] = std::move(*value);
    skip_blanks(text, at);
    if (at >= text.size() || (text[at] != ',' && text[at] != '}'))
      return fault_of(Kind::not_an_object);
    ++at;
  }
  skip_blanks(text, at);
  if (at == 0 || text[at - 1] != '}' || at != text.size()) return fault_of(Kind::not_an_object);
  return {};
}

}  // namespace

TableFault parse_json_object(std::string_view text, RowValues& row) {
  return read_json_object(text, row, nullptr);
}

TableFault table_text_problem(std::string_view text) {
  std::string_view first_line = text.substr(0, text.find('\n'));
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF") ||
      first_line.find('\0') != std::string_view::npos)
    return fault_of(TableFault::Kind::utf16);
  return {};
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

// Strings are passed over whole, so braces in them count for nothing. Of a string longer
// than any value, the first bytes are kept and the rest dropped as the file is read on.
std::size_t TableReader::object_end() {
  int depth = 0;
  std::size_t at = position_;
  bool in_string = false;
  std::size_t string_start = 0;  // its opening quote
  std::uint64_t dropped = 0;     // of the string, not held
  long_string_.reset();
  dropped_lines_ = 0;
  object_too_long_ = false;
  for (;; ++at) {
    // Dropped string bytes moved at back: this counts only what is held.
    if (at - position_ > kLongestObject) {
      object_too_long_ = true;
      break;
    }
    if (in_string && at >= text_.size() && (dropped > 0 || at - string_start > kLongestValue))
      dropped += drop_string_bytes(string_start + 1 + kKeptOfTooLong, at);
    if (!has(at)) break;
    char c = text_[at];
    if (in_string) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        in_string = false;
        const std::uint64_t bytes = at - string_start - 1 + dropped;
        if (bytes > kLongestValue && !long_string_) long_string_ = LongString{string_start - position_, bytes};
      }
    } else if (c == '"') {
      in_string = true;
      string_start = at;
      dropped = 0;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return at + 1;
    }
  }
  return std::string::npos;
}

std::uint64_t TableReader::drop_string_bytes(std::size_t from, std::size_t& at) {
  const std::size_t count = text_.size() - from;
  dropped_lines_ += static_cast<std::uint64_t>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(from), text_.end(), '\n'));
  text_.erase(from);
  at -= count;
  return count;
}

std::size_t TableReader::line_end() {
  for (;;) {
    std::size_t end = text_.find('\n', position_);
    if (end != std::string::npos) return end;
    text_.erase(position_);
    if (!read_more()) return text_.size();
  }
}

void TableReader::forget_read_text() {
  constexpr std::size_t kKeptAtMost = 1 << 16;
  if (position_ < kKeptAtMost) return;
  text_.erase(0, position_);
  position_ = 0;
}

std::string TableReader::column_of(std::uint64_t at) const {
  if (at >= order_.size()) return std::string();
  return std::string(kColumns[order_[static_cast<std::size_t>(at)]].name);
}

void TableReader::add_byte(std::vector<std::string>& fields, char c) {
  ++value_bytes_;
  std::string& value = fields.back();
  if (value_bytes_ <= kLongestValue) {
    value += c;
  } else if (value.size() > kKeptOfTooLong) {
    value.resize(kKeptOfTooLong);
    value.shrink_to_fit();
  }
  // The bytes read are dropped as the value grows, not when the row ends.
  forget_read_text();
}

void TableReader::end_value(std::vector<std::string>& fields, TableFault& fault) {
  if (value_bytes_ > kLongestValue && !fault) {
    fault = fault_of(TableFault::Kind::too_long, column_of(values_));
    fault.value = fields.back();
    fault.count = value_bytes_;
  }
  if (value_bytes_ > kLongestValue) fields.back().clear();
  value_bytes_ = 0;
  ++values_;
}

void TableReader::start_value(std::vector<std::string>& fields) {
  if (fields.size() < kValuesKept)
    fields.emplace_back();
  else
    fields.back().clear();
}

// RFC 4180, as pbdump writes it and as spreadsheets save it: rows end in CR LF or LF, a
// quoted value may hold commas, quotes (doubled) and line ends.
bool TableReader::next_csv_fields(std::vector<std::string>& fields, TableFault& fault) {
  if (!has(position_)) return false;
  ++line_;
  bool quoted = false;
  while (has(position_)) {
    char c = text_[position_++];
    if (quoted) {
      if (c == '"' && has(position_) && text_[position_] == '"') {
        add_byte(fields, '"');
        ++position_;
      } else if (c == '"') {
        quoted = false;
      } else {
        if (c == '\n') ++line_;
        add_byte(fields, c);
      }
    } else if (c == '"' && value_bytes_ == 0) {
      quoted = true;
    } else if (c == ',') {
      end_value(fields, fault);
      start_value(fields);
    } else if (c == '\n') {
      return true;
    } else if (c == '\r' && has(position_) && text_[position_] == '\n') {
      ++position_;
      return true;
    } else {
      add_byte(fields, c);
    }
  }
  if (quoted && !fault) fault = fault_of(TableFault::Kind::quote_does_not_end);
  return true;
}

// A line of values between tabs, each value's escapes undone once it ends.
bool TableReader::next_tsv_fields(std::vector<std::string>& fields, TableFault& fault) {
  if (!has(position_)) return false;
  ++line_;
  auto end_tsv_value = [&] {
    std::optional<std::string> value = unescape_tsv(fields.back());
    if (value_bytes_ <= kLongestValue) {
      // The column is known once the header (or pbdump's order) is: the person can find it.
      if (!value && !fault) fault = fault_of(TableFault::Kind::unknown_escape, column_of(values_));
      fields.back() = value.value_or("");
    }
  };
  while (has(position_)) {
    char c = text_[position_++];
    if (c == '\t') {
      end_tsv_value();
      end_value(fields, fault);
      start_value(fields);
    } else if (c == '\n') {
      break;
    } else if (c == '\r' && (!has(position_) || text_[position_] == '\n')) {
      continue;  // the CR of a CR LF line end
    } else {
      add_byte(fields, c);
    }
  }
  end_tsv_value();
  return true;
}

bool TableReader::next_fields(std::vector<std::string>& fields, TableFault& fault) {
  fields.assign(1, "");
  value_bytes_ = 0;
  values_ = 0;
  const bool read = form_ == TableForm::csv ? next_csv_fields(fields, fault)
                                            : next_tsv_fields(fields, fault);
  if (read) end_value(fields, fault);
  return read;
}

bool TableReader::read_header(const std::vector<std::string>& fields) {
  bool header = false;
  for (const std::string& name : fields) header |= column_named(name).has_value();
  if (!header) return false;
  for (const std::string& name : fields) order_.push_back(column_named(name).value_or(0));
  return true;
}

TableFault TableReader::header_problem(const std::vector<std::string>& fields, bool header) {
  using Kind = TableFault::Kind;
  if (form_ == TableForm::csv && fields.size() == 1 &&
      fields.front().find(';') != std::string::npos)
    return fault_of(Kind::semicolons);
  if (form_ == TableForm::csv && fields.size() == 1 &&
      fields.front().find('\t') != std::string::npos)
    return fault_of(Kind::tabs_in_csv);
  if (!header) {
    if (!is_number(fields.front())) return fault_of(Kind::foreign_header, fields.front());
    // Tables written before the fingerprint column end at kind_code.
    std::size_t columns = fields.size() + 1 == kColumnCount ? kColumnCount - 1 : kColumnCount;
    for (std::size_t i = 0; i < columns; ++i) order_.push_back(i);
    return {};
  }
  for (const std::string& name : fields) {
    if (!column_named(name)) return fault_of(Kind::unknown_column, name);
  }
  // A row names the record it came from, its place and its fingerprint only when it was
  // one (and older tables hold no fingerprint); the texts and the kind make the record.
  for (std::size_t column = 0; column < kColumnCount; ++column) {
    std::string_view name = kColumns[column].name;
    bool optional = name == "record" || name == "offset" || name == "fingerprint";
    if (!optional && std::find(order_.begin(), order_.end(), column) == order_.end())
      return fault_of(Kind::missing_column, std::string(name));
  }
  return {};
}

void TableReader::fill(TableRow& row, const std::vector<std::string>& fields) const {
  // A row a person added by hand may stop before a last fingerprint column: it has none.
  bool without_fingerprint = values_ + 1 == order_.size() &&
                             kColumns[order_.back()].name == "fingerprint";
  if (values_ != order_.size() && !without_fingerprint) {
    row.fault = fault_of(TableFault::Kind::value_count);
    row.fault.count = values_;
    row.fault.expected = order_.size();
    return;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) row.values[order_[i]] = fields[i];
}

bool TableReader::end_input(TableRow& row, std::uint64_t line, TableFault fault) {
  ended_ = true;
  row.line = line;
  row.fault = std::move(fault);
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
  if (object_too_long_) {
    // Its end cannot be known without holding it: no later row could be told apart.
    TableFault fault = fault_of(TableFault::Kind::object_too_long);
    fault.count = kLongestObject;
    return end_input(row, row.line, std::move(fault));
  }
  if (end == std::string::npos) {
    // Not an object, or one that never ends: the rest of its line is passed over.
    row.fault = fault_of(text_[position_] == '{' ? TableFault::Kind::object_does_not_end
                                                 : TableFault::Kind::not_an_object);
    end = line_end();
  }
  std::string_view object = std::string_view(text_).substr(position_, end - position_);
  line_ += static_cast<std::uint64_t>(std::count(object.begin(), object.end(), '\n')) +
           (row.fault ? 0 : dropped_lines_);
  position_ = end;
  if (row.fault) return true;
  row.fault = read_json_object(object, row.values, long_string_ ? &*long_string_ : nullptr);
  if (row.fault.kind == TableFault::Kind::unknown_key)
    return end_input(row, row.line, std::move(row.fault));
  return true;
}

std::optional<std::string_view> TableReader::next_line() {
  if (form_ == TableForm::json || !started_ || ended_ || order_.size() != kColumnCount)
    return std::nullopt;
  for (std::size_t i = 0; i < order_.size(); ++i) {
    if (order_[i] != i) return std::nullopt;
  }
  forget_read_text();
  std::size_t searched = position_;
  for (;;) {
    std::size_t end = text_.find('\n', searched);
    if (end != std::string::npos)
      return std::string_view(text_).substr(position_, end + 1 - position_);
    searched = text_.size();
    if (searched - position_ > kLongestValue || !read_more()) return std::nullopt;
  }
}

std::uint64_t TableReader::pass_line(std::size_t bytes) {
  position_ += bytes;
  return ++line_;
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
    if (TableFault problem = table_text_problem(text_)) return end_input(row, 1, problem);
  }
  if (form_ == TableForm::json) {
    started_ = true;
    return next_json(row);
  }
  std::vector<std::string> fields;
  for (;;) {
    std::uint64_t first_line = line_ + 1;
    TableFault fault;
    if (!next_fields(fields, fault)) return false;
    if (values_ == 1 && fields.front().empty() && !fault) continue;  // a blank line
    if (!started_) {
      started_ = true;
      bool header = read_header(fields);
      if (TableFault problem = header_problem(fields, header)) return end_input(row, first_line, problem);
      if (header) continue;
    }
    row.line = first_line;
    row.fault = std::move(fault);
    if (!row.fault) fill(row, fields);
    return true;
  }
}

}  // namespace pbload::forms
