// pbedit's entry point: wires the platform's file services and the standard streams to
// run_pbedit().
#include <cstdio>
#include <span>

#include "pbedit/edit.h"

int main(int argc, char** argv) {
  auto files = pbload::make_platform_file_services();
  std::span<const char* const> arguments;
  if (argc > 1) arguments = {argv + 1, static_cast<std::size_t>(argc - 1)};
  return pbload::edit::run_pbedit(arguments, *files, stdout, stderr);
}
