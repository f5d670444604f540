// pbdump --duplicates and the blocks --check names: which records repeat an earlier one,
// found by fingerprint (or, for near duplicates, by a key of the texts folded to small
// letters without blanks), in one pass and a table of 16 bytes a distinct record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pbdump/text_search.h"
#include "record/phone_book_record.h"
#include "record/record_fingerprint.h"

namespace pbload::dump {

// The number of the first record seen with each key: open addressing, doubled at half full.
class FirstSeen {
 public:
  // The first number seen with key, or 0 when number is the first (and is kept for it).
  // number counts from 1.
  std::uint64_t first_with(std::uint64_t key, std::uint64_t number);
  // Keeps no more than keys keys: past them, keys are only looked up.
  void keep_at_most(std::size_t keys) { limit_ = keys; }
  bool full() const { return used_ >= limit_; }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint64_t number = 0;  // 0: empty
  };
  void grow();

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::size_t limit_ = SIZE_MAX;
};

class DuplicateFinder {
 public:
  // Exact: records whose bytes equal an earlier one's. Near: records whose texts differ
  // from an earlier one's only in case or blanks, of the same kind, and that are no exact
  // duplicate of any. folder reads the texts in the book's character set.
  static DuplicateFinder exact();
  static DuplicateFinder near(TextSearch folder);

  // The number of the record this one repeats, or 0; every record is to be shown once,
  // in the book's order.
  std::uint64_t repeats(std::uint64_t number, const PhoneBookRecord& record);
  // Past records distinct records, later ones are compared with those only.
  void keep_at_most(std::size_t records) { bytes_.keep_at_most(records); }
  bool full() const { return bytes_.full(); }

 private:
  explicit DuplicateFinder(std::optional<TextSearch> folder) : folder_(std::move(folder)) {}
  std::uint64_t near_key(const PhoneBookRecord& record);

  std::optional<TextSearch> folder_;  // only for near duplicates
  FirstSeen bytes_;
  FirstSeen texts_;
};

// Under --check: runs of records that each repeat the record after the one the previous
// repeats, as a listing loaded twice gives, and the lone duplicates.
class RepeatBlocks {
 public:
  // --check keeps its memory bounded (64 MiB of table): a book of more distinct records
  // than this has the later ones compared with the first ones only.
  static constexpr std::size_t kDistinctKept = 2'000'000;

  RepeatBlocks() { finder_.keep_at_most(kDistinctKept); }

  struct Block {
    std::uint64_t first = 0;  // the records of the block
    std::uint64_t last = 0;
    std::uint64_t repeated_first = 0;  // the records they repeat
  };

  void add(std::uint64_t number, const PhoneBookRecord& record);
  // The blocks of two records or more, once every record is added.
  std::vector<Block> blocks();
  // The duplicates in no block.
  std::uint64_t lone() const { return lone_; }
  // Whether kDistinctKept was reached.
  bool full() const { return finder_.full(); }

 private:
  void close_run();
  // Whether number repeats the record after the one the run's last record repeats: that
  // record's fingerprint, not the first record of its kind, decides, for a listing that
  // holds a line twice repeats that line at its own place when loaded again.
  bool continues_run(std::uint64_t number, Fingerprint print) const;

  DuplicateFinder finder_ = DuplicateFinder::exact();
  // Every record's fingerprint, from the first added, up to kDistinctKept of them.
  std::vector<Fingerprint> prints_;
  std::uint64_t first_added_ = 0;
  Block run_{};
  std::vector<Block> blocks_;
  std::uint64_t lone_ = 0;
};

}  // namespace pbload::dump
