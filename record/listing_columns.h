// The columns of a listing line: where the loader finds each field, and where pbdump puts
// a record's texts back. Depends on nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pbload {

// A field of a line: its first column, counted from 1, and its width in characters.
struct ColumnField {
  std::size_t first_column;
  std::size_t width;
};

inline constexpr ColumnField kWideTextField{1, 46};
inline constexpr ColumnField kShortTextField{56, 9};
inline constexpr ColumnField kMidTextField{65, 21};
inline constexpr ColumnField kNumberTextField{86, 6};
inline constexpr ColumnField kChar92Field{92, 1};
inline constexpr ColumnField kChar93Field{93, 1};
inline constexpr ColumnField kChar94Field{94, 1};
inline constexpr ColumnField kKindLetterField{113, 1};

// The first character of kind_letter that gives each kind_code but 0 (case matters; any
// other character, or none, gives 0).
struct KindLetter {
  char letter;
  std::int32_t kind_code;
};
inline constexpr std::array<KindLetter, 3> kKindLetters{{{'A', 1}, {'1', 2}, {'T', 3}}};

}  // namespace pbload
