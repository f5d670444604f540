// pbdump --sort: the selected records' keys, sorted in the person's collation. Only keys are
// held, never records: the records are read again in the new order.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "forms/output_format.h"
#include "forms/utf8_converter.h"
#include "pbdump/record_selection.h"
#include "record/phone_book_record.h"

namespace pbload::dump {

class SortedRecords {
 public:
  struct Entry {
    std::uint64_t number = 0;
    std::uint64_t repeats = 0;  // the record's --duplicates column
    std::uint64_t text = 0;     // where its texts start in texts_, each ending in a NUL
    // The first bytes of its collation key (strxfrm of each text, a 0 between them),
    // zero-padded; complete when the whole key fits.
    std::array<unsigned char, 32> prefix{};
    bool complete = false;
  };

  // The fields in the order they decide; texts are read through converter, or as their
  // bytes when there is none.
  SortedRecords(std::vector<TextField> fields, Utf8Converter* converter)
      : fields_(std::move(fields)), converter_(converter) {}

  // The collation the locale names (LC_ALL, LC_COLLATE, LANG), taken once before add():
  // false when the system has no such locale, and the texts then go in code point order.
  static bool take_collation_from_environment();

  // Room for at most count entries at once, so that no growth holds two copies of them.
  void reserve(std::uint64_t count) { entries_.reserve(static_cast<std::size_t>(count)); }
  void add(std::uint64_t number, const PhoneBookRecord& record, std::uint64_t repeats);
  // Equal keys keep the book's order.
  void sort();
  std::span<const Entry> entries() const { return entries_; }

 private:
  bool before(const Entry& a, const Entry& b) const;

  std::vector<TextField> fields_;
  Utf8Converter* converter_;
  std::vector<Entry> entries_;
  std::string texts_;    // every entry's texts, back to back
  std::string scratch_;  // one text converted
  std::string key_;      // one key, reused
};

}  // namespace pbload::dump
