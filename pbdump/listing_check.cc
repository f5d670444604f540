// Each likely mistake of a listing line found by its bytes, and worded with what the
// loader's rules make of the line.
#include "pbdump/listing_check.h"

#include <array>
#include <cstdio>

#include "listing/source_line.h"
#include "pbdump/utf8_text.h"
#include "record/listing_columns.h"
#include "record/record_texts.h"

namespace pbload::dump {
namespace {

std::string_view text_of(const SourceLine& line) {
  return {line.text.data(), line.length};
}

// The field column lies in, or "an ignored column".
std::string_view field_at(std::size_t column) {
  for (const ListingField& field : kListingFields) {
    if (column >= field.columns.first_column &&
        column < field.columns.first_column + field.columns.width)
      return field.told_as;
  }
  return "an ignored column";
}

std::string quoted(std::string_view bytes) {
  return "'" + shown_bytes(bytes) + "'";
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
    problems.push_back({1,
                        "a UTF-8 byte-order mark: the load keeps its 3 bytes at the start "
                        "of wide_text, and every other field is read 3 columns early"});
  } else if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
    problems.push_back({1,
                        "a UTF-16 byte-order mark: the file is UTF-16, which the load reads "
                        "byte by byte, a NUL in every other column"});
  }
}

void check_utf8(std::string_view text, std::vector<LineProblem>& problems) {
  std::size_t first = std::string_view::npos;
  std::size_t characters = 0;
  std::size_t extra_bytes = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = utf8_sequence_length(text.substr(i));
    if (length > 1 && !(i == 0 && text.starts_with("\xEF\xBB\xBF"))) {
      if (first == std::string_view::npos) first = i;
      ++characters;
      extra_bytes += length - 1;
    }
    i += length == 0 ? 1 : length;
  }
  if (characters == 0) return;
  std::size_t length = utf8_sequence_length(text.substr(first));
  problems.push_back(
      {first + 1, "bytes " + shown_bytes(text.substr(first, length)) +
                      " form a UTF-8 character; the line's " + std::to_string(characters) +
                      " such characters take " + std::to_string(extra_bytes) +
                      " more columns than they show, so the fields after them are read early"});
}

void check_byte(std::string_view text, char byte, std::string_view what,
                std::vector<LineProblem>& problems) {
  std::size_t at = text.find(byte);
  if (at == std::string_view::npos) return;
  problems.push_back({at + 1, std::string(what) + " in " + std::string(field_at(at + 1)) +
                                  (byte == '\0' ? ": the load ends the field there"
                                                : ": it is one column, however wide it shows")});
}

void check_number(std::string_view number, const PhoneBookRecord& record,
                  std::vector<LineProblem>& problems) {
  if (number.empty() || is_whole_number(number)) return;
  problems.push_back(
      {kNumberTextField.first_column, "number_text " + quoted(number) +
                                          " is not a number: the load makes "
                                          "composite_text " +
                                          quoted(slot_text(record, kCompositeTextSlot))});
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
    problems.push_back({1, "an empty line: the load makes a record of empty texts"});
  } else if (line.length < column) {
    problems.push_back({line.length, "the line ends before the kind letter's column " +
                                         std::to_string(column) + ": the load gives kind_code 0"});
  } else if (std::string_view after = text_of(line).substr(column);
             after.find_first_not_of(' ') != std::string_view::npos) {
    std::size_t at = column + after.find_first_not_of(' ');
    problems.push_back({at + 1, "text after the kind letter's column " + std::to_string(column) +
                                    ", which the load ignores: the line's columns may have "
                                    "shifted (the load gives kind_code " +
                                    std::to_string(read_kind_code(record)) + ")"});
  } else if (!letter.empty() && !is_kind_letter(letter.front())) {
    std::string known;
    for (const KindLetter& kind : kKindLetters) {
      if (!known.empty()) known += ", ";
      known += kind.letter;
    }
    problems.push_back({column, "kind letter " + quoted(letter) + " is none of " + known +
                                    ": the load gives kind_code 0"});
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
                                            const PhoneBookRecord& record) {
  std::vector<LineProblem> problems;
  std::string_view text = text_of(line);
  if (line_number == 1) check_byte_order_mark(text, problems);
  check_utf8(text, problems);
  check_byte(text, '\t', "a tab", problems);
  check_byte(text, '\0', "a NUL byte", problems);
  SourceFields fields = extract_fields(line);
  check_number(fields.number_text, record, problems);
  check_kind_letter(line, fields.kind_letter, record, problems);
  return problems;
}

}  // namespace pbload::dump
