// Texts from a legacy single-byte character set to UTF-8, through the C library's iconv.
#pragma once

#include <iconv.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pbload::dump {

class Utf8Converter {
 public:
  // nullopt when iconv knows no character set of that name.
  static std::optional<Utf8Converter> open(const std::string& encoding);

  // Appends text converted to UTF-8 to out. A byte the character set leaves undefined
  // becomes U+FFFD, so the result is always valid UTF-8.
  void append(std::string_view text, std::string& out);

 private:
  struct Closer {
    void operator()(iconv_t descriptor) const { iconv_close(descriptor); }
  };
  using Descriptor = std::unique_ptr<std::remove_pointer_t<iconv_t>, Closer>;

  explicit Utf8Converter(Descriptor descriptor) : descriptor_(std::move(descriptor)) {}

  Descriptor descriptor_;
};

}  // namespace pbload::dump
