// The system's character sets through iconv, its state reset per text and undefined bytes
// replaced, never dropped.
#include <iconv.h>

#include <cerrno>

#include "pbdump/utf8_converter.h"

namespace pbload::dump {
namespace {

class IconvCharacterSet : public SystemCharacterSet {
 public:
  explicit IconvCharacterSet(iconv_t descriptor) : descriptor_(descriptor) {}
  IconvCharacterSet(const IconvCharacterSet&) = delete;
  IconvCharacterSet& operator=(const IconvCharacterSet&) = delete;
  ~IconvCharacterSet() override { iconv_close(descriptor_); }

  void append(std::string_view text, std::string& out) override {
    iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text.data());  // iconv does not write its input
    std::size_t in_left = text.size();
    char buffer[256];
    while (in_left > 0) {
      char* converted = buffer;
      std::size_t room = sizeof buffer;
      std::size_t result = iconv(descriptor_, &in, &in_left, &converted, &room);
      out.append(buffer, static_cast<std::size_t>(converted - buffer));
      if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
        out += "\xEF\xBF\xBD";  // U+FFFD for a byte with no meaning in the character set
        ++in;
        --in_left;
      }
    }
  }

 private:
  iconv_t descriptor_;
};

}  // namespace

std::unique_ptr<SystemCharacterSet> open_system_character_set(const std::string& name) {
  iconv_t descriptor = iconv_open("UTF-8", name.c_str());
  if (descriptor == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return std::make_unique<IconvCharacterSet>(descriptor);
}

}  // namespace pbload::dump
