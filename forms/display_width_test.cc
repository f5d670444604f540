// Terminal columns of UTF-8 text: wide characters, combining marks, and where a cut falls.
#include "forms/display_width.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace pbload::forms {
namespace {

struct WidthCase {
  const char* name;
  std::string text;
  std::size_t columns;
};

const WidthCase kWidthCases[] = {
    {"Ascii", "Jo Smith", 8},
    {"Latin1", "J\xc3\xb6rg", 4},
    {"CombiningDiaeresis", "Jo\xcc\x88rg", 4},
    {"TwoCombiningMarks", "e\xcc\x81\xcc\xa3", 1},
    {"Kanji", "\xe5\xb1\xb1\xe7\x94\xb0", 4},
    {"Hangul", "\xea\xb9\x80", 2},
    {"FullwidthA", "\xef\xbc\xa1", 2},
    {"Emoji", "\xf0\x9f\x98\x80", 2},
    {"ZeroWidthSpace",
     "a\xe2\x80\x8b"
     "b",
     2},
    {"Ellipsis", "\xe2\x80\xa6", 1},
    {"NotUtf8", "\xff\xfe", 2},  // a stray byte is one column, as its U+FFFD would be
};

TEST(DisplayWidth, CountsWideCharactersTwiceAndMarksNever) {
  for (const WidthCase& c : kWidthCases) EXPECT_EQ(display_width(c.text), c.columns) << c.name;
}

TEST(DisplayWidth, ACutNeverSplitsACharacterNorLeavesItsMarks) {
  struct CutCase {
    std::string text;
    std::size_t columns;
    std::string kept;
  };
  const std::string kanji = "\xe5\xb1\xb1";
  const CutCase cases[] = {
      {"abcdef", 3, "abc"},
      {kanji + kanji + kanji, 3, kanji},  // a wide character that would straddle stays out
      {kanji + kanji + kanji, 4, kanji + kanji},
      {"Jo\xcc\x88rg", 2, "Jo\xcc\x88"},  // the mark goes with its letter
      {"Jo\xcc\x88rg", 0, ""},
      {"ab", 10, "ab"},
  };
  for (const CutCase& c : cases) {
    EXPECT_EQ(c.text.substr(0, prefix_within(c.text, c.columns)), c.kept) << c.text;
  }
}

TEST(DisplayWidth, EachRangeEdge) {
  const std::pair<char32_t, std::size_t> edges[] = {
      {0x02FF, 1},  {0x0300, 0},  {0x036F, 0},   {0x0370, 1},  {0x10FF, 1},  {0x1100, 2},
      {0x115F, 2},  {0x1160, 1},  {0x4DBF, 2},   {0x4DC0, 1},  {0x4E00, 2},  {0xD7A3, 2},
      {0xD7A4, 1},  {0xFF60, 2},  {0xFF61, 1},   {0x1F600, 2}, {0x20000, 2}, {0x3FFFD, 2},
      {0x3FFFE, 1}, {0xE0001, 0}, {0x10FFFF, 1},
  };
  for (const auto& [code_point, columns] : edges) {
    EXPECT_EQ(code_point_width(code_point), columns)
        << std::hex << static_cast<std::uint32_t>(code_point);
  }
}

}  // namespace
}  // namespace pbload::forms
