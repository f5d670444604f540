// Standard output when it is a terminal (a console on Windows): its width, and UTF-8 text
// shown in the terminal's own character set. Defined once per platform.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string_view>

namespace pbload::dump {

class Terminal {
 public:
  virtual ~Terminal() = default;
  // The columns a line may take.
  virtual std::size_t columns() const = 0;
  // Writes UTF-8 text as the terminal shows it; 0, or an errno value when it failed.
  virtual int write(std::string_view utf8) = 0;
  // Passes on what write() holds back; 0 or an errno value.
  virtual int flush() = 0;
};

// The terminal stream writes to, or nullptr when it writes to a file or a pipe.
std::unique_ptr<Terminal> open_terminal(std::FILE* stream);

// Whether an argument asks for the help the platform's own way ("/?" on Windows).
bool is_platform_help_request(std::string_view argument);

}  // namespace pbload::dump
