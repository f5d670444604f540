// libFuzzer target: arbitrary bytes through the loader's own per-line path, checked
// against a plain reference of the text rules, against the plain twin of every fast path
// byte for byte, and against the one check of a valid record.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "listing/blank_scan.h"
#include "listing/build_record.h"
#include "listing/plain_line_rules.h"
#include "listing/source_line.h"
#include "record/record_check.h"
#include "record/record_texts.h"
#include "tests/fake_file_services.h"
#include "listing/plain_line_rules.h"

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

std::array<std::string_view, kListingFields.size()> texts_of(const SourceFields& fields) {
  std::array<std::string_view, kListingFields.size()> texts;
  for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = fields.*kListingFields[i].text;
  return texts;
}

// The word-wise blank scan against the plain trim on one field's columns: as far as the
// line reaches, and the whole width of the buffer, stale bytes past the line included.
template <ColumnField kField>
void check_trim(const SourceLine& line) {
  const std::size_t start = kField.first_column - 1;
  const char* text = line.text.data() + start;
  for (std::size_t length :
       {line.length > start ? std::min(kField.width, line.length - start) : 0, kField.width}) {
    CHECK(trimmed_length<kField.width>(text, length) == plain_trimmed_length({text, length}));
  }
}

// Every fast path of one line against its plain twin. record holds the previous line's
// record, as it does in a load; the plain twin builds from a zeroed one.
void check_against_plain_twins(const SourceLine& line, const SourceFields& fields,
                               const PhoneBookRecord& record) {
  check_trim<kWideTextField>(line);
  check_trim<kShortTextField>(line);
  check_trim<kMidTextField>(line);
  check_trim<kNumberTextField>(line);
  check_trim<kChar92Field>(line);
  check_trim<kChar93Field>(line);
  check_trim<kChar94Field>(line);
  check_trim<kKindLetterField>(line);

  const SourceFields plain = plain_extract_fields(line);
  const std::string_view buffer(line.text.data(), line.text.size());
  for (std::size_t i = 0; i < 8; ++i) {
    const std::string_view text = texts_of(fields)[i];
    CHECK(text == texts_of(plain)[i]);
    // The fast paths read a word at a field's data(), so every field must point into the line.
    CHECK(text.data() >= buffer.data() && text.data() + 8 <= buffer.data() + buffer.size());
  }
  CHECK(record.bytes == plain_build_record(plain).bytes);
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
    for (std::string_view text : texts_of(fields)) {
      CHECK(text.find('\n') == std::string_view::npos);
      CHECK(text.find('\0') == std::string_view::npos);
      CHECK(text.empty() || text.back() != ' ');
    }
    build_record(fields, record);
    check_loaded_record(record);
    check_against_plain_twins(line, fields, record);
  }
  CHECK(read == LineRead::end);
  CHECK(count == expected.size());
  return 0;
}
