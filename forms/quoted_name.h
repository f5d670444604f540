// File names in messages, quoted the way the shell reads them back, so that a newline or an
// escape code in a name never reaches the terminal raw.
#pragma once

#include <string>
#include <string_view>

namespace pbload::forms {

// name as it is when it holds only letters, digits and "%+,-./:=@^_" (and valid UTF-8
// letters past ASCII); else in single quotes ("..." when it holds a ' and nothing the
// shell expands there), a control character or a byte that is no UTF-8 as $'\n' or
// $'\033', and the empty name as ''.
std::string quoted_name(std::string_view name);

}  // namespace pbload::forms
