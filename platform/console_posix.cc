// The console room on POSIX systems: the terminal's width from the kernel, its character
// set from the locale, reached from UTF-8 through iconv; output is always binary.
#include <iconv.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <string>

#include "platform/charset_converter.h"
#include "platform/console.h"
#include "platform/iconv_text_posix.h"

namespace pbload {
namespace {

using posix::append_through_iconv;
using posix::Unconvertible;

// Writes UTF-8 text to a terminal stream, converting it to the locale's character set where that
// is not UTF-8. open_console chooses the path once: it hands the object an iconv descriptor, or
// (iconv_t)-1 to pass text through unchanged, and write() and shows() ask converts() which of the
// two holds. Text goes through the stdio buffer of the caller's stream, which is not closed here,
// so flush() is needed to push it out.
std::size_t window_columns(int descriptor) {
  winsize size{};
  if (::ioctl(descriptor, TIOCGWINSZ, &size) == 0) return size.ws_col;
  return 0;
}

class PosixConsole : public Console {
 public:
  // to_locale is (iconv_t)-1 when the locale's character set is UTF-8 or unknown.
  PosixConsole(std::FILE* stream, std::size_t columns, iconv_t to_locale)
      : stream_(stream), columns_(columns), to_locale_(to_locale) {}
  PosixConsole(const PosixConsole&) = delete;
  PosixConsole& operator=(const PosixConsole&) = delete;
  ~PosixConsole() override {
    if (converts()) iconv_close(to_locale_);
  }

  std::size_t window_columns() const override { return columns_; }
  bool shows(std::string_view utf8) const override {
    if (!converts()) return true;
    std::string shown;
    append_through_iconv(to_locale_, utf8, Unconvertible::utf8_character_as_question_mark, shown);
    return std::count(shown.begin(), shown.end(), '?') == std::count(utf8.begin(), utf8.end(), '?');
  }

  std::error_code write(std::string_view utf8) override {
    if (!converts()) return put(utf8);
    converted_.clear();
    append_through_iconv(to_locale_, utf8, Unconvertible::utf8_character_as_question_mark,
                         converted_);
    return put(converted_);
  }

  std::error_code flush() override {
    errno = 0;
    if (std::fflush(stream_) != 0) return last_error();
    return {};
  }

 private:
  bool converts() const { return to_locale_ != reinterpret_cast<iconv_t>(-1); }

  static std::error_code last_error() {
    // errno may still be 0 after a failed call. EIO then stands in, since a code of 0 would read
    // as success.
    return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
  }

  std::error_code put(std::string_view bytes) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) == bytes.size()) return {};
    return last_error();
  }

  std::FILE* stream_;
  std::size_t columns_;
  iconv_t to_locale_;
  std::string converted_;  // the text of one write in the locale's character set
};

}  // namespace

std::unique_ptr<Console> open_console(std::FILE* stream) {
  int descriptor = fileno(stream);
  if (descriptor < 0 || ::isatty(descriptor) == 0) return nullptr;
  // Must come before nl_langinfo, which reports on the current locale: that is "C" until this call
  // adopts the environment's.
  std::setlocale(LC_CTYPE, "");
  std::string codeset = nl_langinfo(CODESET);
  iconv_t to_locale = reinterpret_cast<iconv_t>(-1);
  // A failed iconv_open returns the same (iconv_t)-1, so an unknown character set gets the text as
  // UTF-8.
  if (normalized_encoding_name(codeset) != "UTF8") to_locale = iconv_open(codeset.c_str(), "UTF-8");
  return std::make_unique<PosixConsole>(stream, window_columns(descriptor), to_locale);
}

bool is_terminal(std::FILE* stream) {
  int descriptor = fileno(stream);
  return descriptor >= 0 && ::isatty(descriptor) != 0;
}

bool is_platform_help_request(std::string_view) {
  return false;
}

void use_binary_output(std::FILE*) {}

}  // namespace pbload
