// Writes the benchmarks' realistic source listing of N lines to standard output:
// make_listing [LINES] (default 1,000,000).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/listing_generator.h"

int main(int argc, char** argv) {
  long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
  pbload::bench::Random random;
  std::string line;
  for (long i = 0; i < lines; ++i) {
    line.clear();
    pbload::bench::append_listing_line(random, i, line);
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
