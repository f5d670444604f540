// The console room: standard output as a terminal (its width, its character set), output
// kept binary, and the platform's own way of asking for help. Defined once per platform.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>

namespace pbload {

class Console {
 public:
  virtual ~Console() = default;
  // The window's width in columns, or 0 when the system does not say.
  virtual std::size_t window_columns() const = 0;
  // Whether the terminal shows every character of utf8 as itself, none as the '?' that
  // stands for one it cannot show.
  virtual bool shows(std::string_view utf8) const = 0;
  // Writes UTF-8 text as the terminal shows it.
  virtual std::error_code write(std::string_view utf8) = 0;
  // Passes on what write() holds back.
  virtual std::error_code flush() = 0;
};

// The console stream writes to, or nullptr when it writes to a file or a pipe.
std::unique_ptr<Console> open_console(std::FILE* stream);

// Whether stream writes to a terminal (a console on Windows), without opening it as one.
bool is_terminal(std::FILE* stream);

// Whether an argument asks for the help the platform's own way ("/?" on Windows).
bool is_platform_help_request(std::string_view argument);

// Output bytes as they are: no line-end translation where the C runtime would add some.
void use_binary_output(std::FILE* stream);

}  // namespace pbload
