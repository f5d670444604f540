// A terminal on POSIX systems: its width from the kernel, its character set from the locale,
// reached from UTF-8 through iconv.
#include <iconv.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <string>

#include "pbdump/iconv_text.h"
#include "pbdump/terminal.h"
#include "pbdump/utf8_converter.h"

namespace pbload::dump {
namespace {

constexpr std::size_t kDefaultColumns = 80;

// Tries the kernel first, then COLUMNS, then the default, so the result is never 0. A width of 0
// from the kernel counts as unknown.
std::size_t terminal_columns(int descriptor) {
  winsize size{};
  if (::ioctl(descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  std::size_t columns = 0;
  if (const char* text = std::getenv("COLUMNS")) {
    std::string_view value(text);
    // from_chars leaves columns at 0 when the value has no leading digit or overflows, which
    // selects the default; "120x" still gives 120.
    std::from_chars(value.data(), value.data() + value.size(), columns);
  }
  return columns > 0 ? columns : kDefaultColumns;
}

class PosixTerminal : public Terminal {
 public:
  // to_locale is (iconv_t)-1 when the locale's character set is UTF-8 or unknown.
  PosixTerminal(std::FILE* stream, std::size_t columns, iconv_t to_locale)
      : stream_(stream), columns_(columns), to_locale_(to_locale) {}
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;
  ~PosixTerminal() override {
    if (converts()) iconv_close(to_locale_);
  }

  std::size_t columns() const override { return columns_; }

  int write(std::string_view utf8) override {
    if (!converts()) return put(utf8);
    // The conversion appends, so the last write's text has to go first.
    converted_.clear();
    append_through_iconv(to_locale_, utf8, Unconvertible::utf8_character_as_question_mark,
                         converted_);
    return put(converted_);
  }

  int flush() override {
    // Cleared so that an older error is not reported as this one. A failure that leaves errno at 0
    // becomes EIO, because 0 means success to the caller.
    errno = 0;
    if (std::fflush(stream_) != 0) return errno != 0 ? errno : EIO;
    return 0;
  }

 private:
  bool converts() const { return to_locale_ != reinterpret_cast<iconv_t>(-1); }

  // Success may only mean that stdio has buffered the bytes; a later error then shows up in
  // flush().
  int put(std::string_view bytes) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) == bytes.size()) return 0;
    return errno != 0 ? errno : EIO;
  }

  std::FILE* stream_;
  std::size_t columns_;
  iconv_t to_locale_;
  std::string converted_;  // the text of one write in the locale's character set
};

}  // namespace

std::unique_ptr<Terminal> open_terminal(std::FILE* stream) {
  int descriptor = fileno(stream);
  if (descriptor < 0 || ::isatty(descriptor) == 0) return nullptr;
  // Has to come before nl_langinfo, which otherwise describes the "C" locale a program starts in.
  // Only LC_CTYPE changes, so number formatting stays as it was.
  std::setlocale(LC_CTYPE, "");
  std::string codeset = nl_langinfo(CODESET);
  iconv_t to_locale = reinterpret_cast<iconv_t>(-1);
  // When iconv_open fails it returns the same -1 that stands for no conversion, so the text then
  // goes out as unchanged UTF-8.
  if (normalized_encoding_name(codeset) != "UTF8") to_locale = iconv_open(codeset.c_str(), "UTF-8");
  return std::make_unique<PosixTerminal>(stream, terminal_columns(descriptor), to_locale);
}

bool is_platform_help_request(std::string_view) {
  return false;
}

}  // namespace pbload::dump
