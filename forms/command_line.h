// getopt_long over a program's arguments, each usage error in getopt's own words: the one
// reading of a command line that pbdump and pbedit share. Long options take values from
// kFirstLongOption on, past any character, so that getopt_long's optopt tells a long option
// from a short one when it reports an error.
#pragma once

#include <getopt.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pbload::forms {

inline constexpr int kFirstLongOption = 256;

struct CommandLine {
  const char* program;
  const char* short_options;             // starting with ':', so getopt says nothing itself
  std::span<const option> long_options;  // ending in an entry of zeros
};

// Reads arguments (without the program's name): each option goes to apply, with the value
// getopt_long gives it and its argument ("" for none), until apply returns a usage error;
// the other arguments go to operands. A usage error, or "".
std::string read_command_line(const CommandLine& line, std::span<const char* const> arguments,
                              const std::function<std::string(int, std::string_view)>& apply,
                              std::vector<std::string>& operands);

}  // namespace pbload::forms
