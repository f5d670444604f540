// Escaping, quoting and column layout of the four output formats.
#include "forms/output_format.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "forms/display_width.h"
#include "record/phone_book_record.h"

namespace pbload::forms {
namespace {

enum ColumnIndex : std::size_t {
  kRecord,
  kOffset,
  kWide,
  kMid,
  kComposite,
  kShort,
  kKind,
  kFingerprint
};
static_assert(kColumns[kKind].name == kKindCodeSlot.name && kFingerprint + 1 == kColumnCount);

constexpr std::string_view kSeparator = "  ";

// How a terminal narrower than the table takes columns away, once the offset has gone:
// each step narrows one column at most down to its floor.
struct Narrowing {
  ColumnIndex column;
  std::size_t floor;
};

constexpr std::size_t heading_size(ColumnIndex column) {
  return kColumns[column].heading.size();
}

constexpr auto kNarrowings = std::to_array<Narrowing>({
    // Room for most names and streets; the short columns to their headings, and the
    // numbers of a file of unknown size to six and eight digits.
    {kWide, 24},
    {kMid, 14},
    {kComposite, heading_size(kComposite)},
    {kShort, heading_size(kShort)},
    {kRecord, 6},
    {kOffset, 8},
    // The streets before the names.
    {kMid, 10},
    {kWide, 16},
    {kMid, 8},
    // The short columns past their headings; the kind last, whose values are one digit.
    {kComposite, 6},
    {kShort, 4},
    {kKind, 2},
    // The names keep the most room to the end.
    {kMid, 6},
    {kWide, 10},
    {kMid, 4},
    {kWide, 6},
});

std::string hex_escape(unsigned char byte) {
  char escaped[5];
  std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
  return escaped;
}

std::size_t digits(std::uint64_t value) {
  std::size_t count = 1;
  for (; value >= 10; value /= 10) ++count;
  return count;
}

// Columns a cell takes: bytes as they are take one column each.
std::size_t cell_width(std::string_view text, bool utf8) {
  return utf8 ? display_width(text) : text.size();
}

}  // namespace

std::optional<Format> format_named(std::string_view name) {
  if (name == "text") return Format::text;
  if (name == "tsv") return Format::tsv;
  if (name == "csv") return Format::csv;
  if (name == "json") return Format::json;
  if (name == "listing") return Format::listing;
  return std::nullopt;
}

std::size_t table_line_width(const std::array<std::size_t, kColumnCount>& widths) {
  std::size_t total = 0;
  for (std::size_t width : widths) {
    if (width > 0) total += (total > 0 ? kSeparator.size() : 0) + width;
  }
  return total;
}

std::array<std::size_t, kColumnCount> table_widths(const TableSize& size) {
  std::array<std::size_t, kColumnCount> widths{};
  for (std::size_t i = 0; i < kColumnCount; ++i) widths[i] = kColumns[i].width;
  // A fingerprint is for programs reading the table back, never for a person.
  widths[kFingerprint] = 0;
  // The values a number column must show whole: a heading may be cut, a number never.
  std::array<std::size_t, kColumnCount> whole{};
  if (size.last_record) {
    std::uint64_t last = std::max<std::uint64_t>(*size.last_record, 1);
    whole[kRecord] = digits(last);
    whole[kOffset] = digits((last - 1) * kRecordSize);
    widths[kRecord] = std::max(heading_size(kRecord), whole[kRecord]);
    widths[kOffset] = std::max(heading_size(kOffset), whole[kOffset]);
  }
  if (size.terminal_width == 0) return widths;
  std::size_t total = table_line_width(widths);
  // A byte offset is for programs: it is the first to go.
  if (total > size.terminal_width && !size.keep_offset) {
    total -= widths[kOffset] + kSeparator.size();
    widths[kOffset] = 0;
  }
  for (const Narrowing& step : kNarrowings) {
    if (total <= size.terminal_width) break;
    std::size_t& width = widths[step.column];
    std::size_t floor = std::max(step.floor, whole[step.column]);
    std::size_t taken = std::min(total - size.terminal_width, width - std::min(width, floor));
    width -= taken;
    total -= taken;
  }
  return widths;
}

namespace {

// The room the record's columns have on a terminal once the extra columns have theirs,
// which are never narrowed.
TableSize fitted_around(TableSize size, ExtraColumns extra) {
  std::size_t taken = 0;
  if (extra.change) taken += kChangeColumn.width + kSideColumn.width + 2 * kSeparator.size();
  if (extra.repeats) taken += kRepeatsColumn.width + kSeparator.size();
  if (size.terminal_width != 0) size.terminal_width = std::max<std::size_t>(size.terminal_width, taken + 1) - taken;
  return size;
}

}  // namespace

RecordFormatter::RecordFormatter(Format format, Utf8Converter* converter, const TableSize& size,
                                 ExtraColumns extra)
    : format_(format),
      converter_(converter),
      cut_(size.terminal_width != 0),
      // Bytes as they are take one column each: the marker must too.
      cut_marker_(converter != nullptr ? size.cut_marker : kPlainCutMarker),
      widths_(table_widths(fitted_around(size, extra))),
      extra_(extra) {}

namespace {

// The C1 control character (U+0080 to U+009F) that text starts with, as UTF-8, or -1.
int c1_control(std::string_view text) {
  if (text.size() < 2 || text[0] != '\xC2') return -1;
  auto second = static_cast<unsigned char>(text[1]);
  return second >= 0x80 && second <= 0x9F ? second : -1;
}

std::string unicode_escape(int code_point) {
  char escaped[7];
  std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(code_point));
  return escaped;
}

}  // namespace

std::string escape_backslash(std::string_view text) {
  std::string escaped;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    auto byte = static_cast<unsigned char>(c);
    // A C1 control (the 8-bit CSI among them) acts on a terminal as a C0 one does.
    if (int control = c1_control(text.substr(i)); control >= 0) {
      escaped += unicode_escape(control);
      ++i;
      continue;
    }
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
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    auto byte = static_cast<unsigned char>(c);
    if (int control = c1_control(text.substr(i)); control >= 0) {
      quoted += unicode_escape(control);
      ++i;
      continue;
    }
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
        if (byte < 0x20 || byte == 0x7F) {
          quoted += unicode_escape(byte);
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
    case Format::listing:
      break;
  }
  return std::string(text);
}

void RecordFormatter::append_cell(std::string& line, std::string_view value, std::size_t width,
                                  bool last) const {
  bool utf8 = converter_ != nullptr;
  std::size_t shown = cell_width(value, utf8);
  if (cut_ && shown > width) {
    // A wide character that would straddle the marker's column is left out whole.
    std::string_view kept =
        value.substr(0, utf8 ? prefix_within(value, width - 1) : std::min(value.size(), width - 1));
    line.append(kept).append(cut_marker_);
    shown = cell_width(kept, utf8) + 1;
  } else {
    line.append(value);
  }
  // The last column is not padded: no line ends in blanks.
  if (!last && shown < width) line.append(width - shown, ' ');
}

std::vector<RecordFormatter::Cell> RecordFormatter::cells(
    std::array<std::string, kColumnCount> values, const LineNotes& notes, bool header) const {
  std::vector<Cell> line;
  auto add = [&](const Column& column, std::size_t width, std::string value) {
    line.push_back({column.name, width,
                    header ? std::string(format_ == Format::text ? column.heading : column.name)
                           : std::move(value)});
  };
  auto text_value = [&](std::string_view text) {
    return format_ == Format::json ? quote_json(text) : std::string(text);
  };
  if (extra_.change) {
    add(kChangeColumn, kChangeColumn.width, text_value(notes.change));
    add(kSideColumn, kSideColumn.width, text_value(notes.side));
  }
  for (std::size_t i = 0; i <= kKind; ++i) add(kColumns[i], widths_[i], std::move(values[i]));
  if (extra_.repeats) {
    add(kRepeatsColumn, std::max(kRepeatsColumn.heading.size(), widths_[kRecord]),
        std::to_string(notes.repeats));
  }
  add(kColumns[kFingerprint], widths_[kFingerprint], std::move(values[kFingerprint]));
  return line;
}

std::string RecordFormatter::join(const std::vector<Cell>& cells) const {
  std::string line;
  switch (format_) {
    case Format::text: {
      std::size_t last = 0;
      for (std::size_t i = 0; i < cells.size(); ++i) last = cells[i].width > 0 ? i : last;
      for (std::size_t i = 0; i < cells.size(); ++i) {
        if (cells[i].width == 0) continue;  // left out for a narrow terminal; never the record
        if (i > 0) line += kSeparator;
        append_cell(line, cells[i].value, cells[i].width, i == last);
      }
      return line + "\n";
    }
    case Format::tsv:
    case Format::csv: {
      char separator = format_ == Format::tsv ? '\t' : ',';
      for (const Cell& cell : cells) line.append(cell.value) += separator;
      line.pop_back();
      return line + (format_ == Format::csv ? "\r\n" : "\n");
    }
    case Format::listing:  // written by listing_line, never joined
      return line;
    case Format::json:
      line.push_back('{');
      for (std::size_t i = 0; i < cells.size(); ++i)
        line.append(i == 0 ? "\"" : ",\"").append(cells[i].name).append("\":").append(cells[i].value);
      return line + "}\n";
  }
  return line;
}

std::string RecordFormatter::header() const {
  if (format_ == Format::json || format_ == Format::listing) return "";
  return join(cells({}, {}, true));
}

std::string RecordFormatter::line(std::uint64_t number, std::uint64_t offset,
                                  const PhoneBookRecord& record, const LineNotes& notes) {
  RecordTexts texts = read_record(record);
  std::string fingerprint = fingerprint_text(record_fingerprint(record));
  return join(cells({std::to_string(number), std::to_string(offset), field(texts.wide_text),
                     field(texts.mid_text), field(texts.composite_text), field(texts.short_text),
                     std::to_string(texts.kind_code),
                     format_ == Format::json ? quote_json(fingerprint) : fingerprint},
                    notes, false));
}

}  // namespace pbload::forms
