// libFuzzer target: arbitrary bytes through the loader's own per-line path, checked
// against a plain reference of the text rules and the one check of a valid record.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "loader/build_record.h"
#include "loader/source_line.h"
#include "record/record_check.h"
#include "record/record_texts.h"
#include "tests/fake_file_services.h"

namespace {

using namespace pbload;

#define CHECK(condition) \
  if (!(condition)) std::abort()

// The lines the text rules must give, worked out the slow and obvious way.
std::vector<std::string> reference_lines(std::string_view bytes, bool stream) {
  if (stream) {
    bytes = bytes.substr(0, bytes.find(kCtrlZ));
  } else if (!bytes.empty() && bytes.back() == kCtrlZ) {
    bytes.remove_suffix(1);
  }
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\n');
    std::string line(bytes.substr(0, end));
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line.substr(0, kMaxLineLength));
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
  }
  return lines;
}

// The loader's own promise on top of what makes a record valid: no line feed in a text.
void check_loaded_record(const PhoneBookRecord& record) {
  CHECK(pbload::check_record(record).empty());
  for (const RecordSlot* slot : {&kWideTextSlot, &kMidTextSlot, &kShortTextSlot}) {
    CHECK(slot_text(record, *slot).find('\n') == std::string_view::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks how the source arrives: read size and pipe or file.
  const std::size_t read_size = 1 + (data[0] & 0x3f);
  const bool stream = (data[0] & 0x40) != 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  MemorySourceFile file(bytes, read_size, stream);
  std::array<char, 64> block;
  SourceReader reader(file, block);
  SourceLine line;
  PhoneBookRecord record;
  const std::vector<std::string> expected = reference_lines(bytes, stream);
  std::size_t count = 0;
  LineRead read;
  for (; (read = read_source_line(reader, line)) == LineRead::line; ++count) {
    CHECK(count < expected.size());
    CHECK(std::string_view(line.text.data(), line.length) == expected[count]);
    SourceFields fields = extract_fields(line);
    for (std::string_view text :
         {fields.wide_text, fields.short_text, fields.mid_text, fields.number_text, fields.char92,
          fields.char93, fields.char94, fields.kind_letter}) {
      CHECK(text.find('\n') == std::string_view::npos);
      CHECK(text.find('\0') == std::string_view::npos);
      CHECK(text.empty() || text.back() != ' ');
    }
    build_record(fields, record);
    check_loaded_record(record);
  }
  CHECK(read == LineRead::end);
  CHECK(count == expected.size());
  return 0;
}
