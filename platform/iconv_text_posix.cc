// The iconv loop shared by the character sets of the texts and the terminal's.
#include "platform/iconv_text_posix.h"

#include <cerrno>

namespace pbload::posix {

void append_through_iconv(iconv_t descriptor, std::string_view text, Unconvertible unconvertible,
                          std::string& out) {
  iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(text.data());  // iconv does not write its input
  std::size_t in_left = text.size();
  char buffer[256];
  while (in_left > 0) {
    char* converted = buffer;
    std::size_t room = sizeof buffer;
    std::size_t result = iconv(descriptor, &in, &in_left, &converted, &room);
    out.append(buffer, static_cast<std::size_t>(converted - buffer));
    if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    if (unconvertible == Unconvertible::byte_as_fffd) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte with no meaning in the character set
      ++in;
      --in_left;
      continue;
    }
    // A character the target set lacks shows as '?', one column as the character was.
    out += '?';
    do {
      ++in;
      --in_left;
    } while (in_left > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
  }
}

}  // namespace pbload::posix
