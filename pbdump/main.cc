// pbdump's entry point: wires the standard streams to run_pbdump().
#include <cstdio>
#include <memory>
#include <span>

#include "pbdump/dump.h"
#include "platform/console.h"

// Hands run_pbdump the arguments after the program's name; stdout's 64 KiB buffer is static
// because the C library still flushes it after main returns, and is set before run_pbdump writes.
int main(int argc, char** argv) {
  pbload::use_binary_output(stdout);
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  std::span<const char* const> arguments;
  if (argc > 1) arguments = {argv + 1, static_cast<std::size_t>(argc - 1)};
  std::unique_ptr<pbload::Console> console = pbload::open_console(stdout);
  return pbload::dump::run_pbdump(arguments, stdout, stderr, console.get());
}
