// The console room on Windows: the window's width, text written as UTF-16 with
// WriteConsoleW (so names show right whatever the console's code page), binary output.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/console.h"

namespace pbload {
namespace {

// Shows UTF-8 text on a Windows console by gathering it as UTF-16 in held_ and handing it over in
// blocks. write() converts and appends, and calls flush() itself once this many units are held. A
// shorter rest waits, so the caller has to end with flush(): the destructor writes nothing.
// open_console and is_terminal tell a console from a file or pipe by whether GetConsoleMode
// accepts the handle.
constexpr std::size_t kHeldCharacters = 16384;

class Win32Console : public Console {
 public:
  Win32Console(HANDLE console, std::size_t columns) : console_(console), columns_(columns) {}

  std::size_t window_columns() const override { return columns_; }
  // WriteConsoleW shows every character.
  bool shows(std::string_view) const override { return true; }

  std::error_code write(std::string_view utf8) override {
    // MultiByteToWideChar fails on a length of 0, which would turn an empty text into an error.
    if (utf8.empty()) return {};
    int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (length <= 0) return std::make_error_code(std::errc::illegal_byte_sequence);
    std::size_t held = held_.size();
    held_.resize(held + static_cast<std::size_t>(length));
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &held_[held],
                        length);
    return held_.size() >= kHeldCharacters ? flush() : std::error_code{};
  }

  std::error_code flush() override {
    std::size_t done = 0;
    while (done < held_.size()) {
      DWORD written = 0;
      // With 40000 units held, the chunks are 16384, 16384 and 7232. done moves by what the
      // console took, so a partial write resumes where it stopped.
      auto chunk = static_cast<DWORD>(std::min<std::size_t>(held_.size() - done, kHeldCharacters));
      if (!WriteConsoleW(console_, held_.data() + done, chunk, &written, nullptr) || written == 0)
        return std::make_error_code(std::errc::io_error);
      done += written;
    }
    held_.clear();
    return {};
  }

 private:
  HANDLE console_;
  std::size_t columns_;
  std::wstring held_;
};

}  // namespace

std::unique_ptr<Console> open_console(std::FILE* stream) {
  auto console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) return nullptr;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  std::size_t window = 0;
  // Both edges lie inside the window, hence the + 1: Left 0 and Right 119 make 120 columns.
  if (GetConsoleScreenBufferInfo(console, &info) && info.srWindow.Right > info.srWindow.Left)
    window = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
  return std::make_unique<Win32Console>(console, window);
}

bool is_terminal(std::FILE* stream) {
  auto console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode);
}

bool is_platform_help_request(std::string_view argument) {
  return argument == "/?";
}

void use_binary_output(std::FILE* stream) {
  _setmode(_fileno(stream), _O_BINARY);
}

}  // namespace pbload
