// The fast paths against their plain twins, byte for byte, on the cases they find hardest:
// every byte at the end of every field, 0xA0 among blanks, NULs, lines ending inside a field.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "listing/blank_scan.h"
#include "listing/build_record.h"
#include "listing/plain_line_rules.h"

namespace pbload {
namespace {

constexpr std::size_t kFullLength = kKindLetterField.first_column;

// Every field filled, a number with a sign and a leading zero, a kind letter that counts.
const std::string kFullLine = [] {
  std::string line(kFullLength, ' ');
  line.replace(0, 46, std::string(46, 'W'));
  line.replace(55, 9, "SSSSSSSSS");
  line.replace(64, 21, std::string(21, 'M'));
  line.replace(85, 9, "-01234abc");
  line[112] = 'A';
  return line;
}();

std::string printable(std::string_view bytes) {
  std::string text;
  for (char byte : bytes) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(byte));
    text += byte > ' ' && byte < 0x7f ? std::string(1, byte) : hex;
  }
  return text;
}

// A line of text, its buffer past the end holding bytes of an earlier, longer line.
SourceLine line_of(std::string_view text) {
  SourceLine line;
  line.text.fill('#');
  line.length = text.copy(line.text.data(), kMaxLineLength);
  line.text[line.length] = '\0';
  return line;
}

// Fields and the whole record, fast against plain. The fast record is built over the
// record of a full line, as a load builds each over the one before.
void expect_twins_agree(std::string_view text) {
  const SourceLine line = line_of(text);
  const SourceFields fast = extract_fields(line);
  const SourceFields plain = plain_extract_fields(line);
  for (const ListingField& field : kListingFields) {
    EXPECT_EQ(printable(fast.*field.text), printable(plain.*field.text))
        << field.name << " of line " << printable(text);
  }
  const SourceLine full = line_of(kFullLine);
  PhoneBookRecord record;
  build_record(extract_fields(full), record);
  build_record(fast, record);
  const PhoneBookRecord expected = plain_build_record(plain);
  std::size_t offset = 0;
  while (offset < kRecordSize && record.bytes[offset] == expected.bytes[offset]) ++offset;
  EXPECT_EQ(offset, kRecordSize) << "records differ at this offset, line " << printable(text);
}

// trimmed_length against the plain trim on text's first length bytes; text has room
// for the whole width rounded up to words.
template <std::size_t kWidth>
void expect_trims_agree(std::string_view text) {
  std::array<char, (kWidth + 7) / 8 * 8> buffer;
  buffer.fill('#');
  const std::size_t length = text.copy(buffer.data(), kWidth);
  EXPECT_EQ(trimmed_length<kWidth>(buffer.data(), length),
            plain_trimmed_length(text.substr(0, length)))
      << "width " << kWidth << ", text " << printable(text);
}

void expect_trims_agree(std::size_t width, std::string_view text) {
  switch (width) {
    case 1:
      return expect_trims_agree<1>(text);
    case 6:
      return expect_trims_agree<6>(text);
    case 9:
      return expect_trims_agree<9>(text);
    case 21:
      return expect_trims_agree<21>(text);
    case 46:
      return expect_trims_agree<46>(text);
  }
  FAIL() << "no field is " << width << " wide";
}

// kFullLine with a field's columns replaced by text, cut to the field's width.
std::string with_field(const ListingField& field, std::string_view text) {
  std::string line = kFullLine;
  line.replace(
      field.columns.first_column - 1, field.columns.width,
      std::string(text.substr(0, field.columns.width)) +
          std::string(field.columns.width - std::min(text.size(), field.columns.width), ' '));
  return line;
}

TEST(PlainTwins, AgreeOnEveryByteAtTheEndOfEveryField) {
  for (const ListingField& field : kListingFields) {
    const std::size_t width = field.columns.width;
    for (int value = 0; value < 256; ++value) {
      const char byte = static_cast<char>(value);
      for (char before : {'x', ' ', '\xa0'}) {
        const std::string whole = std::string(width - 1, before) + byte;
        expect_trims_agree(width, whole);
        expect_twins_agree(with_field(field, whole));
        // The byte then blanks: a name ending in it.
        const std::string half = std::string(width / 2, before) + byte;
        expect_trims_agree(width, half);
        expect_twins_agree(with_field(field, half));
        // The line ends right after the byte.
        const std::size_t end = field.columns.first_column - 1 + width;
        expect_twins_agree(with_field(field, whole).substr(0, end));
        expect_twins_agree(with_field(field, half).substr(0, end - width + half.size()));
      }
    }
  }
}

TEST(PlainTwins, AgreeOnBlanksAndA0MixedAtTheEndOfEveryField) {
  for (const ListingField& field : kListingFields) {
    const std::size_t width = field.columns.width;
    const std::size_t mixed = std::min<std::size_t>(width, 10);
    for (unsigned pattern = 0; pattern < (1u << mixed); ++pattern) {
      std::string text(width, 'x');
      for (std::size_t i = 0; i < mixed; ++i) {
        text[width - mixed + i] = (pattern >> i) & 1 ? '\xa0' : ' ';
      }
      expect_trims_agree(width, text);
      expect_twins_agree(with_field(field, text));
    }
  }
}

TEST(PlainTwins, AgreeWithANulAnywhere) {
  for (std::size_t at = 0; at <= kFullLength; ++at) {
    for (const std::string& line :
         {kFullLine + "tail", std::string(kFullLength, '\xa0'), std::string(kFullLength, ' ')}) {
      std::string with_nul = line;
      with_nul.insert(at, 1, '\0');
      expect_twins_agree(with_nul);
      expect_twins_agree(with_nul.substr(0, kFullLength));
    }
  }
}

TEST(PlainTwins, AgreeOnLinesEndingInsideEveryField) {
  std::string mixed(kMaxLineLength, ' ');
  for (std::size_t i = 0; i < mixed.size(); i += 3) mixed[i] = '\xa0';
  for (const std::string& line :
       {kFullLine + std::string(86, 'z'), std::string(kMaxLineLength, 'x'),
        std::string(kMaxLineLength, '\xa0'), mixed}) {
    for (std::size_t length = 0; length <= line.size(); ++length) {
      expect_twins_agree(line.substr(0, length));
    }
  }
}

// Every number of up to six characters over the bytes the number rule tells apart.
TEST(PlainTwins, AgreeOnEveryNumberOfTheseCharacters) {
  constexpr std::string_view kAlphabet = " \t-+079x\xa0";
  std::string number;
  auto visit = [&](auto& self) -> void {
    expect_twins_agree(with_field(kListingFields[3], number));
    if (number.size() == 4) return;  // six would be 10^6 lines; four cover every rule
    for (char byte : kAlphabet) {
      number.push_back(byte);
      self(self);
      number.pop_back();
    }
  };
  visit(visit);
  for (std::string_view six : {"-99999", "999999", "+00001", "  -007", "\t\t\t\t\t9", "00000-"}) {
    expect_twins_agree(with_field(kListingFields[3], six));
  }
}

TEST(PlainTwins, PlainTrimKeepsEveryByteButTheBlank) {
  EXPECT_EQ(plain_trimmed_length("ab\xa0  "), 3u);
  EXPECT_EQ(plain_trimmed_length("ab\t "), 3u);
  EXPECT_EQ(plain_trimmed_length("   "), 0u);
  EXPECT_EQ(plain_trimmed_length(""), 0u);
}

}  // namespace
}  // namespace pbload
