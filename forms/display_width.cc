// Terminal columns of characters, from two tables of ranges (after Unicode's combining
// and East Asian Wide properties, the ranges a terminal's wcwidth commonly follows).
#include "forms/display_width.h"

#include <algorithm>
#include <array>

#include "forms/utf8_text.h"

namespace pbload::forms {
namespace {

// Both ends belong to the range, so a single character has first equal to last.
struct Range {
  char32_t first;
  char32_t last;
};

// Combining marks, joiners and other characters that take no column.
constexpr auto kZeroWidth = std::to_array<Range>({
    {0x0300, 0x036F},   {0x0483, 0x0489},   {0x0591, 0x05BD},   {0x05BF, 0x05BF},
    {0x05C1, 0x05C2},   {0x05C4, 0x05C5},   {0x05C7, 0x05C7},   {0x0610, 0x061A},
    {0x064B, 0x065F},   {0x0670, 0x0670},   {0x06D6, 0x06DC},   {0x06DF, 0x06E4},
    {0x06E7, 0x06E8},   {0x06EA, 0x06ED},   {0x0711, 0x0711},   {0x0730, 0x074A},
    {0x07A6, 0x07B0},   {0x0901, 0x0902},   {0x093C, 0x093C},   {0x0941, 0x0948},
    {0x094D, 0x094D},   {0x0951, 0x0954},   {0x0962, 0x0963},   {0x0981, 0x0981},
    {0x09BC, 0x09BC},   {0x09C1, 0x09C4},   {0x09CD, 0x09CD},   {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A},   {0x0E47, 0x0E4E},   {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x20D0, 0x20FF},
    {0x302A, 0x302D},   {0x3099, 0x309A},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF},   {0x1D167, 0x1D169}, {0x1D173, 0x1D182}, {0xE0001, 0xE007F},
    {0xE0100, 0xE01EF},
});

// Characters a terminal shows two columns wide.
constexpr auto kWide = std::to_array<Range>({
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x2E80, 0x303E},   {0x3041, 0x3247},   {0x3250, 0x4DBF},   {0x4E00, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x18AFF},
    {0x1B000, 0x1B2FF}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
});

template <std::size_t N>
constexpr bool sorted(const std::array<Range, N>& ranges) {
  // is_sorted calls this with the later range as a, so the check fails when a range ends before
  // its predecessor begins.
  return std::is_sorted(ranges.begin(), ranges.end(),
                        [](const Range& a, const Range& b) { return a.last < b.first; });
}
// The binary search in in() needs ascending tables; a range put in the wrong place stops the build
// here.
static_assert(sorted(kZeroWidth) && sorted(kWide));

template <std::size_t N>
bool in(const std::array<Range, N>& ranges, char32_t code_point) {
  // Finds the first range that starts past code_point, which leaves the one before it as the only
  // candidate. For U+0370 in kZeroWidth that candidate is 0300-036F, whose last is too small, so
  // the answer is false.
  auto after = std::upper_bound(ranges.begin(), ranges.end(), code_point,
                                [](char32_t c, const Range& range) { return c < range.first; });
  // Below the first range there is no predecessor, so begin() must be ruled out before std::prev.
  return after != ranges.begin() && code_point <= std::prev(after)->last;
}

// The length of the character text starts with: a byte that starts none counts as one.
std::size_t character_length(std::string_view text) {
  // Never 0, so the loops that step by this length always advance, even over malformed bytes.
  return std::max<std::size_t>(1, utf8_sequence_length(text));
}

std::size_t first_character_width(std::string_view text) {
  std::size_t length = utf8_sequence_length(text);
  return length == 0 ? 1 : code_point_width(utf8_code_point(text.substr(0, length)));
}

}  // namespace

std::size_t code_point_width(char32_t code_point) {
  // Must come before the wide table, since the two overlap: U+3099 lies in 3099-309A here and in
  // 3041-3247 there, and has to count 0. Characters in neither table, control characters included,
  // count 1.
  if (in(kZeroWidth, code_point)) return 0;
  return in(kWide, code_point) ? 2 : 1;
}

std::size_t display_width(std::string_view utf8) {
  std::size_t columns = 0;
  // "Jo", U+0308, "rg" is six bytes but adds 1+1+0+1+1 = 4 columns.
  for (std::size_t i = 0; i < utf8.size(); i += character_length(utf8.substr(i)))
    columns += first_character_width(utf8.substr(i));
  return columns;
}

std::size_t prefix_within(std::string_view utf8, std::size_t columns) {
  std::size_t used = 0;
  std::size_t end = 0;
  while (end < utf8.size()) {
    std::size_t width = first_character_width(utf8.substr(end));
    // A mark of width 0 passes even when the columns are used up, which keeps it with its letter.
    // A wide character that would straddle the limit stays out: three kanji cut to 3 columns give
    // 3 bytes and 2 columns, so a caller that aligns text must pad.
    if (used + width > columns) break;
    used += width;
    end += character_length(utf8.substr(end));
  }
  return end;
}

}  // namespace pbload::forms
