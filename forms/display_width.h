// How many terminal columns UTF-8 text takes: wide (East Asian) characters two, combining
// marks and other zero-width characters none, every other character one.
#pragma once

#include <cstddef>
#include <string_view>

namespace pbload::forms {

// 0, 1 or 2: the columns code_point takes on a terminal.
std::size_t code_point_width(char32_t code_point);

// The columns valid UTF-8 text takes.
std::size_t display_width(std::string_view utf8);

// The bytes of utf8's longest beginning that takes at most columns columns, marks that
// follow its last character included; never a part of a character.
std::size_t prefix_within(std::string_view utf8, std::size_t columns);

}  // namespace pbload::forms
