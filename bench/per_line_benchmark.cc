// Google Benchmark of the per-line path over the realistic listing, in memory:
// read_source_line, the eight fields and build_record.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "bench/listing_generator.h"
#include "listing/build_record.h"
#include "loader/record_batch.h"
#include "listing/source_line.h"
#include "tests/fake_file_services.h"

namespace {

using namespace pbload;

std::string listing(int lines) {
  bench::Random random;
  std::string text;
  for (int i = 0; i < lines; ++i) bench::append_listing_line(random, i, text);
  return text;
}

void PerLine(benchmark::State& state) {
  constexpr int kLines = 100000;  // 11 MB: the source is not all in cache either
  const std::string source = listing(kLines);
  static std::array<char, 256 * 1024> block;
  SourceLine line;
  static std::array<PhoneBookRecord, kRecordsPerBatch> records;
  for (auto _ : state) {
    MemorySourceFile file(source, block.size());
    SourceReader reader(file, block);
    std::size_t slot = 0;
    while (read_source_line(reader, line) == LineRead::line) {
      build_record(extract_fields(line), records[slot]);
      slot = slot + 1 == records.size() ? 0 : slot + 1;
    }
    benchmark::DoNotOptimize(records.data());
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLines * kRecordSize));
}
BENCHMARK(PerLine);

}  // namespace

BENCHMARK_MAIN();
