// Google Benchmark of the per-line path over an in-memory source:
// read_source_line, the eight fields and build_record.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "loader/phone_book_record.h"
#include "loader/source_line.h"
#include "platform/fake_file_services.h"

namespace {

using namespace pbload;

std::string listing(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    std::string line(113, ' ');
    std::string name = "Castellan, Ines " + std::to_string(i);
    line.replace(0, name.size(), name);
    line.replace(55, 4, "0301");
    line.replace(64, 14, "12 Linden Walk");
    line.replace(85, 6, "000120");
    line.replace(91, 3, "YXZ");
    line[112] = "A1Tx"[i % 4];
    text += line + (i % 2 != 0 ? "\r\n" : "\n");
  }
  return text;
}

void PerLine(benchmark::State& state) {
  constexpr int kLines = 10000;
  const std::string source = listing(kLines);
  static std::array<char, 256 * 1024> block;
  SourceLine line;
  static std::array<PhoneBookRecord, 880> records;
  for (auto _ : state) {
    MemorySourceFile file(source, block.size());
    SourceReader reader(file, block);
    std::size_t slot = 0;
    while (read_source_line(reader, line).got_text) {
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
