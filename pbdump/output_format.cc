// Escaping, quoting and column layout of the four output formats.
#include "pbdump/output_format.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace pbload::dump {
namespace {

// Turns one record into one line of text, TSV, CSV or JSON. RecordFormatter::line passes the four
// texts through field, which converts a text if there is a converter and then escapes or quotes
// it, and writes the numbers as digits; join then pads or separates the seven values. header sends
// the column names through the same join, so in the text format they stand over their values.
// kColumns sets names, widths and order, and line must list its values in that order.
struct Column {
  std::string_view name;
  std::size_t width;  // for the text format; the last column is not padded
};

// A text column is as wide as its longest text, or its name when that is longer.
constexpr Column text_column(const RecordSlot& slot) {
  return {slot.name, std::max(slot.name.size(), slot.max_text_length)};
}

// Widths are minimums: 8 holds record numbers up to 99999999, and a longer one pushes the rest of
// its line to the right. kind_code can have width 0 because join leaves the last value unpadded.
constexpr std::array<Column, 7> kColumns{{{"record", 8},
                                          {"offset", 12},
                                          text_column(kWideTextSlot),
                                          text_column(kMidTextSlot),
                                          text_column(kCompositeTextSlot),
                                          text_column(kShortTextSlot),
                                          {"kind_code", 0}}};

std::string hex_escape(unsigned char byte) {
  // Room for the backslash, the x, two digits and the closing NUL: 0x1B gives \x1B.
  char escaped[5];
  std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
  return escaped;
}

// Characters as a terminal shows them: UTF-8 continuation bytes add no column.
std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  // A continuation byte has 10 as its top two bits, so an e with an acute accent, stored as C3 A9,
  // counts 1 for C3 and 0 for A9.
  for (char c : text) width += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 1;
  return width;
}

void append_padded(std::string& line, std::string_view text, std::size_t width) {
  line += text;
  std::size_t shown = display_width(text);
  if (shown < width) line.append(width - shown, ' ');
}

}  // namespace

std::optional<Format> format_named(std::string_view name) {
  if (name == "text") return Format::text;
  if (name == "tsv") return Format::tsv;
  if (name == "csv") return Format::csv;
  if (name == "json") return Format::json;
  return std::nullopt;
}

std::string escape_backslash(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    // Unsigned, or bytes from 0x80 up could compare as negative and pass for control bytes below
    // 0x20.
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\t':
        escaped += "\\t";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\\':
        escaped += "\\\\";
        break;
      default:
        escaped += byte < 0x20 || byte == 0x7F ? hex_escape(byte) : std::string(1, c);
    }
  }
  return escaped;
}

std::string quote_csv(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + '"';
}

std::string quote_json(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (byte < 0x20) {
          char escaped[7];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
          quoted += escaped;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + '"';
}

std::string RecordFormatter::field(std::string_view text) {
  std::string converted;
  if (converter_ != nullptr) {
    // Conversion comes first, so that the escaping works on the bytes that are printed. text then
    // points into converted, which has to live until the return.
    converter_->append(text, converted);
    text = converted;
  }
  switch (format_) {
    case Format::text:
    case Format::tsv:
      return escape_backslash(text);
    case Format::csv:
      return quote_csv(text);
    case Format::json:
      return quote_json(text);
  }
  return std::string(text);
}

std::string RecordFormatter::join(const std::array<std::string, 7>& values) const {
  std::string line;
  switch (format_) {
    case Format::text:
      // The last value is left to the return below, so a line does not end in padding.
      for (std::size_t i = 0; i + 1 < values.size(); ++i) {
        append_padded(line, values[i], kColumns[i].width);
        line += "  ";
      }
      return line + values.back() + "\n";
    case Format::tsv:
    case Format::csv: {
      char separator = format_ == Format::tsv ? '\t' : ',';
      for (const std::string& value : values) line.append(value) += separator;
      // The loop puts a separator after each value; the one after the last has to go before the
      // line end.
      line.pop_back();
      return line + (format_ == Format::csv ? "\r\n" : "\n");
    }
    case Format::json:
      line.push_back('{');
      for (std::size_t i = 0; i < values.size(); ++i) {
        // field has already quoted the texts, and the numbers are bare digits, so the values go in
        // as they are.
        line.append(i == 0 ? "\"" : ",\"").append(kColumns[i].name).append("\":").append(values[i]);
      }
      return line + "}\n";
  }
  return line;
}

std::string RecordFormatter::header() const {
  if (format_ == Format::json) return "";
  std::array<std::string, 7> names;
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = std::string(kColumns[i].name);
  return join(names);
}

std::string RecordFormatter::line(std::uint64_t number, std::uint64_t offset,
                                  const RecordTexts& texts) {
  return join({std::to_string(number), std::to_string(offset), field(texts.wide_text),
               field(texts.mid_text), field(texts.composite_text), field(texts.short_text),
               std::to_string(texts.kind_code)});
}

}  // namespace pbload::dump
