// Each likely mistake of a listing line found by its bytes, with what the loader's rules
// make of the line.
#include "pbdump/listing_check.h"

#include <array>
#include <cstdio>
#include <optional>

#include "forms/utf8_text.h"
#include "listing/source_line.h"
#include "record/listing_columns.h"
#include "record/record_texts.h"

namespace pbload::dump {

using namespace forms;

namespace {

std::string_view text_of(const SourceLine& line) {
  return {line.text.data(), line.length};
}

// The field column lies in, or "" for an ignored column.
std::string_view field_at(std::size_t column) {
  for (const ListingField& field : kListingFields) {
    if (column >= field.columns.first_column &&
        column < field.columns.first_column + field.columns.width)
      return field.told_as;
  }
  return "";
}

bool is_white_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Whether a number field is one number as the number rule reads it, and nothing more.
bool is_whole_number(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_white_space(text[i])) ++i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  std::size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i == text.size() && i > digits;
}

void check_byte_order_mark(std::string_view text, std::vector<LineProblem>& problems) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    problems.push_back({1, LineFault::utf8_byte_order_mark, std::string(text.substr(0, 3))});
  } else if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
    problems.push_back({1, LineFault::utf16_byte_order_mark, std::string(text.substr(0, 2))});
  }
}

// What UTF-8 characters do to the columns of a line: each takes more bytes, so more
// columns, than it shows.
struct Utf8Count {
  std::size_t first = std::string_view::npos;  // where the first one starts
  std::size_t characters = 0;
  std::size_t extra_bytes = 0;
};

Utf8Count count_utf8(std::string_view text) {
  Utf8Count count;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = utf8_sequence_length(text.substr(i));
    if (length > 1 && !(i == 0 && text.starts_with("\xEF\xBB\xBF"))) {
      if (count.first == std::string_view::npos) count.first = i;
      ++count.characters;
      count.extra_bytes += length - 1;
    }
    i += length == 0 ? 1 : length;
  }
  return count;
}

LineProblem read_early(std::string_view text, const Utf8Count& count, LineFault fault) {
  std::size_t length = utf8_sequence_length(text.substr(count.first));
  LineProblem problem{count.first + 1, fault, std::string(text.substr(count.first, length))};
  problem.characters = count.characters;
  problem.extra_bytes = count.extra_bytes;
  return problem;
}

// In an 8-bit listing, UTF-8 bytes are a UTF-8 editor's work: the line was laid out in
// characters that take more than one column each.
void check_utf8_in_8bit(std::string_view text, std::vector<LineProblem>& problems) {
  Utf8Count count = count_utf8(text);
  if (count.characters == 0) return;
  problems.push_back(read_early(text, count, LineFault::read_early_in_8bit));
}

// The first byte that is no letter in an 8-bit set, outside the UTF-8 characters named
// already: a listing in another set.
void check_no_letter(std::string_view text, const ListingCharset& charset,
                     std::vector<LineProblem>& problems) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = utf8_sequence_length(text.substr(i));
    auto byte = static_cast<unsigned char>(text[i]);
    if (length <= 1 && charset.no_letter.test(byte)) {
      problems.push_back({i + 1, LineFault::no_letter, std::string(text.substr(i, 1)), {},
                          charset.name});
      return;
    }
    i += length == 0 ? 1 : length;
  }
}

// The cut of a field's edge that falls inside the bytes [start, end), or nullopt.
std::optional<LineFault> cut_edge(std::size_t start, std::size_t end, std::string_view& field) {
  for (const ListingField& listed : kListingFields) {
    std::size_t first = listed.columns.first_column - 1;
    std::size_t past = first + listed.columns.width;
    field = listed.told_as;
    if (start < first && first < end) return LineFault::cut_at_start;
    if (start < past && past < end) return LineFault::cut_at_end;
  }
  return std::nullopt;
}

// In a UTF-8 listing the columns are bytes all the same: a byte that is not UTF-8, a
// character a field's edge cuts, and a line laid out in characters (whose bytes reach past
// the kind letter) are where the columns really shift.
void check_utf8_listing(std::string_view text, std::vector<LineProblem>& problems) {
  bool cut_named = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = utf8_sequence_length(text.substr(i));
    std::string_view field;
    if (length == 0) {
      problems.push_back({i + 1, LineFault::not_utf8, std::string(text.substr(i, 1))});
      return;
    }
    if (std::optional<LineFault> cut = cut_edge(i, i + length, field); cut && !cut_named) {
      cut_named = true;
      problems.push_back({i + 1, *cut, std::string(text.substr(i, length)), field});
    }
    i += length;
  }
  Utf8Count count = count_utf8(text);
  std::size_t kind_column = kKindLetterField.first_column;
  if (count.characters > 0 && text.size() > kind_column &&
      text.size() - count.extra_bytes <= kind_column)
    problems.push_back(read_early(text, count, LineFault::read_early));
}

void check_byte(std::string_view text, char byte, LineFault fault,
                std::vector<LineProblem>& problems) {
  std::size_t at = text.find(byte);
  if (at == std::string_view::npos) return;
  problems.push_back({at + 1, fault, std::string(1, byte), field_at(at + 1)});
}

void check_number(std::string_view number, const PhoneBookRecord& record,
                  std::vector<LineProblem>& problems) {
  if (number.empty() || is_whole_number(number)) return;
  problems.push_back({kNumberTextField.first_column, LineFault::not_a_number, std::string(number),
                      {}, std::string(slot_text(record, kCompositeTextSlot))});
}

bool is_kind_letter(char letter) {
  for (const KindLetter& kind : kKindLetters) {
    if (kind.letter == letter) return true;
  }
  return false;
}

void check_kind_letter(const SourceLine& line, std::string_view letter,
                       const PhoneBookRecord& record, std::vector<LineProblem>& problems) {
  std::size_t column = kKindLetterField.first_column;
  if (line.length == 0) {
    problems.push_back({1, LineFault::empty_line, ""});
  } else if (line.length < column) {
    problems.push_back({line.length, LineFault::ends_before_kind, ""});
  } else if (std::string_view after = text_of(line).substr(column);
             after.find_first_not_of(' ') != std::string_view::npos) {
    std::size_t at = column + after.find_first_not_of(' ');
    LineProblem problem{at + 1, LineFault::text_after_kind, ""};
    problem.kind_code = read_kind_code(record);
    problems.push_back(std::move(problem));
  } else if (!letter.empty() && !is_kind_letter(letter.front())) {
    problems.push_back({column, LineFault::unknown_kind_letter, std::string(letter)});
  }
}

}  // namespace

std::string shown_bytes(std::string_view bytes) {
  std::string shown;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\\') {
      shown += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
  }
  return shown;
}

std::vector<LineProblem> check_listing_line(const SourceLine& line, std::uint64_t line_number,
                                            const PhoneBookRecord& record,
                                            const ListingCharset& charset) {
  std::vector<LineProblem> problems;
  std::string_view text = text_of(line);
  if (line_number == 1) check_byte_order_mark(text, problems);
  if (charset.utf8) {
    check_utf8_listing(text, problems);
  } else {
    check_utf8_in_8bit(text, problems);
    check_no_letter(text, charset, problems);
  }
  check_byte(text, '\t', LineFault::tab, problems);
  check_byte(text, '\0', LineFault::nul, problems);
  SourceFields fields = extract_fields(line);
  check_number(fields.number_text, record, problems);
  check_kind_letter(line, fields.kind_letter, record, problems);
  return problems;
}

}  // namespace pbload::dump
