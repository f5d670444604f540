// --grep's matching: either case, accented letters of the book's character set, a text
// given as UTF-8 or in the book's bytes, and each text searched on its own.
#include "pbdump/text_search.h"

#include <gtest/gtest.h>

#include <array>

#include "tests/pbdump_cases.h"

namespace pbload::dump {

using namespace forms;

namespace {

// The texts are wide_text, mid_text, composite_text and short_text.
struct SearchCase {
  const char* wanted;
  const char* encoding;
  std::array<std::string_view, 4> texts;
  bool matches;
};

const SearchCase kSearchCases[] = {
    {"smith", "Windows-1252", {"Jo SMITH", "", "", ""}, true},
    {"SMITH", "Windows-1252", {"", "smithy lane", "", ""}, true},
    {"42-a", "Windows-1252", {"", "", "42-AB", ""}, true},
    {"s1", "Windows-1252", {"", "", "", "S1"}, true},
    {"smith", "Windows-1252", {"Jo Smyth", "", "", ""}, false},
    // Accents fold within the book's set: 0xDC is U+00DC, 0xFC U+00FC.
    {"m\xC3\xBCller", "Windows-1252", {"M\xDCLLER", "", "", ""}, true},
    {"M\xC3\x9C", "Windows-1252", {"m\xFC", "", "", ""}, true},
    {"muller", "Windows-1252", {"M\xDCLLER", "", "", ""}, false},
    {"\xC5\xA1", "Windows-1252", {"\x8A", "", "", ""}, true},  // S with caron, 0x8A
    {"\xC3\xBF", "Windows-1252", {"\x9F", "", "", ""}, true},  // Y with diaeresis, 0x9F
    {"m\xFC", "Windows-1252", {"M\xDC", "", "", ""}, true},    // given in the book's bytes
    {"\xC3\xA7", "CP850", {"\x80", "", "", ""}, true},         // C with cedilla, 0x80 in CP850
    {"\xD0\xB8\xD0\xB2", "UTF-8", {"\xD0\x98\xD0\x92\xD0\x90\xD0\x9D", "", "", ""}, true},
    {"\xC3\xA9", "raw", {"\xC3\x89", "", "", ""}, false},  // raw folds ASCII only
    {"jo", "raw", {"JO", "", "", ""}, true},
    // A text is not found across two fields.
    {"smithlane", "Windows-1252", {"Jo Smith", "Lane", "", ""}, false},
};

TEST(TextSearch, FindsTheTextInEitherCaseInTheBooksCharacterSet) {
  for (const SearchCase& c : kSearchCases) {
    std::optional<TextSearch> search = TextSearch::open(c.wanted, c.encoding);
    if (!search && testing::kBuiltInCharsetsOnly) continue;
    ASSERT_TRUE(search) << c.encoding;
    RecordTexts texts{c.texts[0], c.texts[1], c.texts[2], c.texts[3], 0};
    EXPECT_EQ(search->matches(texts), c.matches) << c.wanted << " in " << c.texts[0];
  }
  EXPECT_FALSE(TextSearch::open("x", "NO-SUCH-SET").has_value());
}

TEST(TextSearch, SmallLettersOfLatinGreekAndCyrillic) {
  const std::pair<char32_t, char32_t> kPairs[] = {
      {U'A', U'a'},           {U'a', U'a'},           {U'\u00C9', U'\u00E9'},
      {U'\u00D7', U'\u00D7'}, {U'\u00DF', U'\u00DF'}, {U'\u0100', U'\u0101'},
      {U'\u0101', U'\u0101'}, {U'\u0141', U'\u0142'}, {U'\u0178', U'\u00FF'},
      {U'\u017D', U'\u017E'}, {U'\u0394', U'\u03B4'}, {U'\u0401', U'\u0451'},
      {U'\u042F', U'\u044F'}, {U'1', U'1'},
  };
  for (const auto& [letter, small] : kPairs) {
    EXPECT_EQ(small_letter(letter), small) << static_cast<std::uint32_t>(letter);
  }
}

}  // namespace
}  // namespace pbload::dump
