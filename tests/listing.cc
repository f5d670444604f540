// Test listings and the records they must become, through the loader's own line reader.
#include "tests/listing.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "listing/build_record.h"
#include "listing/source_line.h"
#include "undo/undo_record.h"
#include "tests/fake_file_services.h"

namespace pbload::testing {
namespace {

// first_column counts from 1 and string positions from 0, hence the subtraction. As many
// characters are replaced as value has, so later columns stay in place; an empty value leaves the
// blanks.
void place(std::string& line, ColumnField field, const std::string& value) {
  line.replace(field.first_column - 1, value.size(), value);
}

}  // namespace

std::string listing_line(const Entry& entry) {
  // Just long enough for a one-letter kind to land on the last character without lengthening the
  // line.
  std::string line(kKindLetterField.first_column, ' ');
  place(line, kWideTextField, entry.wide_text);
  place(line, kShortTextField, entry.short_text);
  place(line, kMidTextField, entry.mid_text);
  place(line, kNumberTextField, entry.number_text);
  place(line, kChar92Field, entry.char92);
  place(line, kChar93Field, entry.char93);
  place(line, kChar94Field, entry.char94);
  place(line, kKindLetterField, entry.kind_letter);
  return line;
}

// index must not be negative, since index % 4 picks the kind letter from the array: 7002 gives 2,
// so "T". The short text keeps at most 8 digits, and the number text is back at 0 when index is
// 999999.
Entry numbered_entry(int index) {
  // Built with append: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string.
  std::string n = std::to_string(index);
  static constexpr const char* kKinds[] = {"A", "1", "T", "x"};
  Entry entry;
  entry.wide_text = std::string("Name ").append(n);
  entry.short_text = std::string("S").append(n.substr(0, 8));
  entry.mid_text = std::string("Street ").append(n);
  entry.number_text = std::to_string(index % 999999);
  entry.char92 = "B";
  entry.char93 = "A";
  entry.char94 = "C";
  entry.kind_letter = kKinds[index % 4];
  return entry;
}

std::string numbered_listing(int lines, int first) {
  std::string listing;
  for (int i = first; i < first + lines; ++i) listing += listing_line(numbered_entry(i)) + "\n";
  return listing;
}

std::string every_byte_value() {
  std::string bytes;
  // The line feed, value 10, comes once a round: 10 bytes stand before the first, 255 between one
  // and the next, and 245 after the last with no line feed behind them.
  for (int round = 0; round < 3; ++round) {
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  }
  return bytes;
}

std::string nuls_in_every_column() {
  std::string listing;
  for (std::size_t column = 0; column < 120; ++column) {
    std::string line = listing_line(numbered_entry(static_cast<int>(column)));
    // The laid-out line ends at the kind letter; the padding gives the last rounds a character to
    // overwrite beyond it.
    line.resize(120, 'x');
    line[column] = '\0';
    listing += line + "\n";
  }
  return listing;
}

std::string records_for(const std::string& listing) {
  MemorySourceFile file(listing, listing.size() + 1);
  std::array<char, 4096> block;
  SourceReader reader(file, block);
  SourceLine line;
  std::string records;
  PhoneBookRecord record;
  while (read_source_line(reader, line) == LineRead::line) {
    build_record(extract_fields(line), record);
    // The explicit length keeps zero bytes inside a record, where a plain C string would end.
    records.append(reinterpret_cast<const char*>(record.bytes.data()), kRecordSize);
  }
  return records;
}

namespace {

UndoRecord undo_record_of(std::uint64_t size_at_open, std::uint64_t file_number,
                          const std::string& phone_book) {
  std::string_view first;
  // substr throws when its start lies past the end, so a size at or beyond the end of the book
  // leaves first empty instead.
  if (size_at_open < phone_book.size()) {
    first =
        std::string_view(phone_book).substr(static_cast<std::size_t>(size_at_open), kRecordSize);
  }
  return make_undo_record(size_at_open, file_number, std::as_bytes(std::span(first)));
}

template <class Bytes>
std::string as_text(const Bytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

std::string undo_record_bytes(std::uint64_t size_at_open, std::uint64_t file_number,
                              const std::string& phone_book) {
  return as_text(encode_undo_record(undo_record_of(size_at_open, file_number, phone_book)));
}

std::string attribute_undo_record_bytes(std::uint64_t size_at_open, const std::string& phone_book) {
  return as_text(encode_attribute_undo_record(undo_record_of(size_at_open, 0, phone_book)));
}

std::string older_undo_record_bytes(int version, std::uint64_t size_at_open,
                                    std::uint64_t file_number, const std::string& phone_book) {
  // The length is given because the heading ends in two NULs, which a string made from the bare
  // literal would lose.
  std::string bytes = version == 2 ? std::string("pbload undo 2\n\0\0", 16)
                                   : std::string("pbload undo 1\n\0\0", 16);
  std::vector<std::uint64_t> numbers = {size_at_open, file_number};
  if (version == 2) {
    std::string_view first =
        std::string_view(phone_book)
            .substr(std::min(static_cast<std::size_t>(size_at_open), phone_book.size()),
                    kRecordSize);
    numbers.push_back(record_fingerprint(std::as_bytes(std::span(first))));
  }
  for (std::uint64_t value : numbers) {
    // Lowest byte first: 0x0102 becomes 02 01 and then six zero bytes.
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(value >> (8 * i));
  }
  // The checksum covers the heading and the numbers, so it is taken before its own four bytes are
  // added. Version 1 comes to 36 bytes in all, version 2 to 44.
  std::uint32_t crc = crc32(std::as_bytes(std::span(bytes.data(), bytes.size())));
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(crc >> (8 * i));
  return bytes;
}

}  // namespace pbload::testing
