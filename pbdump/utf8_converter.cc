// iconv with the state reset per text and undefined bytes replaced, never dropped.
#include "pbdump/utf8_converter.h"

#include <cerrno>

namespace pbload::dump {

std::optional<Utf8Converter> Utf8Converter::open(const std::string& encoding) {
  iconv_t descriptor = iconv_open("UTF-8", encoding.c_str());
  if (descriptor == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  return Utf8Converter(Descriptor(descriptor));
}

void Utf8Converter::append(std::string_view text, std::string& out) {
  iconv(descriptor_.get(), nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(text.data());  // iconv does not write its input
  std::size_t in_left = text.size();
  char buffer[256];
  while (in_left > 0) {
    char* converted = buffer;
    std::size_t room = sizeof buffer;
    std::size_t result = iconv(descriptor_.get(), &in, &in_left, &converted, &room);
    out.append(buffer, static_cast<std::size_t>(converted - buffer));
    if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte with no meaning in the character set
      ++in;
      --in_left;
    }
  }
}

}  // namespace pbload::dump
