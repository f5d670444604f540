// Source lines in the fixed columns, made from named field values, for tests.
#pragma once

#include <cstdint>
#include <string>

#include "record/phone_book_record.h"

namespace pbload::testing {

struct Entry {
  std::string wide_text{};
  std::string short_text{};
  std::string mid_text{};
  std::string number_text{};
  std::string char92{};
  std::string char93{};
  std::string char94{};
  std::string kind_letter{};
};

// The entry laid out in its columns, blank-padded to column 113, without a line end.
std::string listing_line(const Entry& entry);

// An entry whose texts are unique to index, for telling records apart.
Entry numbered_entry(int index);

// numbered_entry lines first to first + lines - 1, each ending in a line feed.
std::string numbered_listing(int lines, int first = 0);

// Three rounds of every byte value 0 to 255: lines of every byte, wherever they end.
std::string every_byte_value();

// 120 lines, each with a NUL in another column, the first 120 columns included.
std::string nuls_in_every_column();

// The records for every line of a listing, concatenated.
std::string records_for(const std::string& listing);

// An undo record as a load beginning at size_at_open of the phone book file_number, which
// now holds phone_book, writes it: its fingerprints are of the record there (zero if none).
// In the attribute file_number is 0.
std::string undo_record_bytes(std::uint64_t size_at_open, std::uint64_t file_number,
                              const std::string& phone_book);
// The same record as a load writes it into the attribute now (version 4, no file number).
std::string attribute_undo_record_bytes(std::uint64_t size_at_open, const std::string& phone_book);

// The same as earlier versions wrote it beside the phone book: version 2 with one
// fingerprint of the whole record, version 1 with none.
std::string older_undo_record_bytes(int version, std::uint64_t size_at_open,
                                    std::uint64_t file_number, const std::string& phone_book);

}  // namespace pbload::testing
