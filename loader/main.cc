// pbload's entry point: wires the platform's file services and standard output to run().
#include <cstdio>
#include <span>

#include "loader/driver.h"

int main(int argc, char** argv) {
  auto files = pbload::make_platform_file_services();
  std::span<const char* const> arguments;
  if (argc > 1) arguments = {argv + 1, static_cast<std::size_t>(argc - 1)};
  return pbload::run(*files, stdout, arguments);
}
