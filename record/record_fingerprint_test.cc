// The fingerprint is written into tables that later releases read back: its values are
// pinned here (computed apart from this code, from the definition), so that no change to
// its code changes them.
#include "record/record_fingerprint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace pbload {
namespace {

Fingerprint of_text(std::string_view text) {
  return fingerprint_of(std::as_bytes(std::span(text.data(), text.size())));
}

PhoneBookRecord record_with_name(std::string_view name) {
  PhoneBookRecord record;
  std::memcpy(record.bytes.data() + kWideTextSlot.offset, name.data(), name.size());
  record.bytes[kKindCodeSlot.offset] = std::byte{1};
  return record;
}

struct Pinned {
  const char* name;
  Fingerprint value;
  const char* text;
};

TEST(RecordFingerprint, KeepsItsPinnedValues) {
  const Pinned pinned[] = {
      {"empty", of_text(""), "9ca066f1a4ab2eea"},
      {"one byte", of_text("a"), "049603088011f1b2"},
      {"a word and a tail", of_text("0123456789"), "ab0325429dac1f49"},
      {"a zero record", record_fingerprint(PhoneBookRecord{}), "d668c29ad898d443"},
      {"a named record", record_fingerprint(record_with_name("Amberly, Hugo")), "14d2e674f97d32ac"},
  };
  for (const Pinned& row : pinned) {
    EXPECT_EQ(fingerprint_text(row.value), row.text) << row.name;
    EXPECT_EQ(fingerprint_named(row.text), row.value) << row.name;
  }
}

TEST(RecordFingerprint, TellsRecordsApartByAnyByte) {
  PhoneBookRecord base = record_with_name("Amberly, Hugo");
  const Fingerprint original = record_fingerprint(base);
  for (std::size_t at : {std::size_t{0}, kWideTextSlot.offset + 12, kKindCodeSlot.offset, kRecordSize - 1}) {
    PhoneBookRecord changed = base;
    changed.bytes[at] ^= std::byte{0x01};
    EXPECT_NE(record_fingerprint(changed), original) << "byte " << at;
  }
  // Zero padding of the tail does not make a shorter input the same as a longer one.
  EXPECT_NE(of_text(std::string_view("ab\0", 3)), of_text("ab"));
}

TEST(RecordFingerprint, ReadsOnlySixteenHexDigits) {
  EXPECT_EQ(fingerprint_named("00000000000000FF"), Fingerprint{0xff});
  EXPECT_EQ(fingerprint_text(0xff), "00000000000000ff");
  for (const char* wrong : {"", "ff", "00000000000000fff", "000000000000000g", " 00000000000000f"})
    EXPECT_FALSE(fingerprint_named(wrong).has_value()) << wrong;
}

}  // namespace
}  // namespace pbload
