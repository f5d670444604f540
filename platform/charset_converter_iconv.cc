// The system's character sets through iconv, its state reset per text and undefined bytes
// replaced, never dropped.
#include <iconv.h>

#include "platform/charset_converter.h"
#include "platform/iconv_text_posix.h"

namespace pbload {
namespace {

using posix::append_through_iconv;
using posix::Unconvertible;

// Converts text of a named character set to UTF-8 by wrapping one iconv descriptor, which the
// object owns from construction until iconv_close. Copying is deleted because a copy would close
// the same descriptor a second time.
class IconvCharacterSet : public SystemCharacterSet {
 public:
  explicit IconvCharacterSet(iconv_t descriptor) : descriptor_(descriptor) {}
  IconvCharacterSet(const IconvCharacterSet&) = delete;
  IconvCharacterSet& operator=(const IconvCharacterSet&) = delete;
  ~IconvCharacterSet() override { iconv_close(descriptor_); }

  void append(std::string_view text, std::string& out) override {
    append_through_iconv(descriptor_, text, Unconvertible::byte_as_fffd, out);
  }

 private:
  iconv_t descriptor_;
};

}  // namespace

std::unique_ptr<SystemCharacterSet> open_system_character_set(const std::string& name) {
  iconv_t descriptor = iconv_open("UTF-8", name.c_str());
  // iconv_open reports failure as (iconv_t)-1, not as null. The check comes before an object
  // exists, so the destructor never gets an invalid descriptor to close.
  if (descriptor == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return std::make_unique<IconvCharacterSet>(descriptor);
}

}  // namespace pbload
