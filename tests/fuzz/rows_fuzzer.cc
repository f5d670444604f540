// libFuzzer target: a small book's table as pbedit writes it, edited by the input's bytes,
// read against the book three ways: the plain way (every row parsed, built and compared
// field by field), with the rows the session wrote known by their lines' hashes, and with
// each line compared with its record written again. All three give the same verdict: the
// same refusals, the same changes and the same new book, byte for byte.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "forms/book_encoder.h"
#include "forms/book_encoding.h"
#include "forms/output_format.h"
#include "forms/record_source.h"
#include "forms/utf8_converter.h"
#include "pbedit/row_base.h"
#include "pbedit/rows_read.h"
#include "pbedit/written_rows.h"
#include "record/record_texts.h"

namespace {

using namespace pbload;
using namespace pbload::edit;

#define CHECK(condition) \
  if (!(condition)) std::abort()

// The input's bytes, taken one at a time; zeros once they are used up.
struct Bytes {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t next() { return at < size ? data[at++] : 0; }
  bool left() const { return at < size; }
};

// Texts of the sorts a book holds: letters, a comma, a quote, a line end, a byte above
// 0x7F, a blank at the end, digits a spreadsheet would read as a number.
constexpr const char* kPieces[] = {"Ada", ",", "\"", "\n", "\r", "\t", "\xE9", "0", "12", " ",
                                   "-", "1.50", "=", "\\", "St"};

void put_text(PhoneBookRecord& record, const RecordSlot& slot, Bytes& in) {
  std::string text;
  for (std::uint8_t count = in.next() % 5; count > 0; --count)
    text += kPieces[in.next() % std::size(kPieces)];
  text = text.substr(0, slot.max_text_length);
  std::memcpy(record.bytes.data() + slot.offset, text.data(), text.size());
}

PhoneBookRecord made_record(Bytes& in) {
  PhoneBookRecord record{};
  put_text(record, kWideTextSlot, in);
  put_text(record, kMidTextSlot, in);
  put_text(record, kShortTextSlot, in);
  const std::string composite = std::to_string(in.next() % 40) + "-" + std::string(in.next() % 3, 'X');
  std::memcpy(record.bytes.data() + kCompositeTextSlot.offset, composite.data(), composite.size());
  record.bytes[kKindCodeSlot.offset] = static_cast<std::byte>(in.next() % 3);
  if (in.next() % 8 == 0) record.bytes[kRecordSize - 1] = std::byte{1};  // no listing line
  return record;
}

// The edits a person, an editor or a spreadsheet makes: a byte changed, added or taken
// out, a line end made CR LF or LF, a line doubled, dropped or moved up, a byte-order mark.
void edit_table(std::string& table, Bytes& in) {
  for (std::uint8_t count = in.next() % 6; count > 0 && !table.empty(); --count) {
    const std::size_t at = (std::size_t{in.next()} << 8 | in.next()) % table.size();
    const char byte = kPieces[in.next() % std::size(kPieces)][0];
    switch (in.next() % 8) {
      case 0: table[at] = byte; break;
      case 1: table.insert(at, 1, byte); break;
      case 2: table.erase(at, 1); break;
      case 3: {
        const std::size_t end = table.find('\n', at);
        if (end != std::string::npos && (end == 0 || table[end - 1] != '\r')) table.insert(end, 1, '\r');
        break;
      }
      case 4: {
        const std::size_t end = table.find("\r\n", at);
        if (end != std::string::npos) table.erase(end, 1);
        break;
      }
      case 5: {
        const std::size_t start = table.rfind('\n', at);
        const std::size_t end = table.find('\n', at);
        if (start != std::string::npos && end != std::string::npos)
          table.insert(end + 1, table.substr(start + 1, end - start));
        break;
      }
      case 6: {  // the line moved after the table's first, as a sort by a column would
        const std::size_t start = table.rfind('\n', at);
        const std::size_t end = table.find('\n', at);
        const std::size_t first = table.find('\n');
        if (start != std::string::npos && end != std::string::npos && start > first) {
          const std::string line = table.substr(start + 1, end - start);
          table.erase(start + 1, end - start);
          table.insert(first + 1, line);
        }
        break;
      }
      default: table.insert(0, "\xEF\xBB\xBF"); break;
    }
  }
}

struct Verdict {
  std::vector<std::string> refused;
  std::uint64_t refused_count = 0, rows = 0, unchecked = 0;
  bool holds_an_old_record = false, failed = false;
  std::uint64_t changed = 0, added = 0, removed = 0, number_changes = 0;
  bool reordered = false;
  std::string new_book;  // while the plan holds it
  bool operator==(const Verdict&) const = default;
};

enum class Way { plain, hashes, rewritten };

Verdict read_table(const std::string& path, forms::TableForm form, const std::string& encoding,
                   const std::vector<PhoneBookRecord>& book, WrittenLines& lines, Way way) {
  std::optional<forms::BookEncoder> encoder = forms::BookEncoder::open(encoding);
  std::optional<forms::Utf8Converter> converter = forms::Utf8Converter::open(encoding);
  CHECK(encoder.has_value());
  RecordFileReader file;
  CHECK(!file.open(path));
  forms::TableRecords rows(form, file, *encoder);
  OldRecords old(book.size(), [&](std::uint64_t first, std::span<PhoneBookRecord> into,
                                  std::size_t& count) {
    count = 0;
    for (std::uint64_t i = first; i < book.size() && count < into.size(); ++i) into[count++] = book[i];
    return EditOutcome{};
  });
  // As --from writes a base again: in the converter its rows are compared through.
  RewrittenRows rewritten(form, encoding, old);
  if (way == Way::hashes) rows.take_written_rows(lines);
  if (way == Way::rewritten) rows.take_written_rows(rewritten);
  RowAgainstBase against(form, converter ? &*converter : nullptr, *encoder);
  RowsRead read;
  read.plan.emplace();
  Verdict verdict;
  verdict.failed = !read_rows(rows, old, nullptr, read, {&against, false}).ok();
  for (const RefusedRow& row : read.refused)
    verdict.refused.push_back(std::to_string(row.line) + " " + row.field + " " + row.reason + " " +
                              std::to_string(static_cast<int>(row.kind)) + " " + row.was + row.now);
  verdict.refused_count = read.refused_count;
  verdict.rows = read.rows;
  verdict.unchecked = read.unchecked;
  verdict.holds_an_old_record = read.holds_an_old_record;
  verdict.changed = read.changes.changed;
  verdict.added = read.changes.added;
  verdict.removed = read.changes.removed;
  verdict.reordered = read.changes.reordered;
  verdict.number_changes = read.changes.number_change_count;
  if (read.plan->holds()) {
    auto add = [&](const PhoneBookRecord& record) {
      verdict.new_book.append(reinterpret_cast<const char*>(record.bytes.data()), kRecordSize);
      return EditOutcome{};
    };
    (void)read.plan->write(
        [&](std::uint64_t first, std::uint64_t end) {
          for (std::uint64_t i = first; i < end; ++i) add(book[i]);
          return EditOutcome{};
        },
        add);
  }
  return verdict;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The form, the set and the edits first, so that short inputs edit too; the book after.
  constexpr std::size_t kEditBytes = 31;
  Bytes head{data, std::min(size, kEditBytes + 1)};
  Bytes in{data + head.size, size - head.size};
  const std::uint8_t how = head.next();
  const forms::TableForm form = how % 2 == 0 ? forms::TableForm::csv : forms::TableForm::tsv;
  const std::string encoding = (how / 2) % 3 == 0 ? "Windows-1252" : (how / 2) % 3 == 1 ? "UTF-8" : "raw";
  std::vector<PhoneBookRecord> book;
  for (std::uint8_t count = in.next() % 5; count > 0; --count) book.push_back(made_record(in));

  // The table as an editor session writes it, and its lines' hashes.
  std::optional<forms::Utf8Converter> converter = forms::Utf8Converter::open(encoding);
  forms::RecordFormatter formatter(form == forms::TableForm::tsv ? forms::Format::tsv : forms::Format::csv,
                                   forms::is_raw_encoding(encoding) ? nullptr : &*converter);
  WrittenLines lines;
  std::string table = formatter.header();
  for (std::size_t i = 0; i < book.size(); ++i) {
    const std::string line = formatter.line(i + 1, i * kRecordSize, book[i]);
    lines.add(line);
    table += line;
  }
  edit_table(table, head);

  static const std::string path = "/tmp/rows_fuzzer." + std::to_string(getpid());
  std::FILE* out = std::fopen(path.c_str(), "wb");
  CHECK(out != nullptr);
  CHECK(std::fwrite(table.data(), 1, table.size(), out) == table.size());
  CHECK(std::fclose(out) == 0);
  const Verdict plain = read_table(path, form, encoding, book, lines, Way::plain);
  CHECK(read_table(path, form, encoding, book, lines, Way::hashes) == plain);
  CHECK(read_table(path, form, encoding, book, lines, Way::rewritten) == plain);
  std::remove(path.c_str());
  return 0;
}
