// Two sequences of records aligned by their fingerprints: which records the newer one keeps,
// which it changed in place, which it lost and which it gained. Records match by position
// where one book only appended to the other, and by fingerprint where an edit moved them, so
// that a removal never makes every later record "changed".
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "record/record_fingerprint.h"

namespace pbload {

enum class MatchKind : std::uint8_t {
  same,     // the old records are the new ones, byte for byte
  changed,  // the old records' places hold other records in the new book
  removed,  // old records the new book lacks
  added,    // new records the old book lacks
};

// count records of one kind, from old_first in the old sequence and new_first in the new.
// A removed run takes no new records (new_first is where they would be); an added run no old.
struct MatchRun {
  MatchKind kind = MatchKind::same;
  std::uint64_t old_first = 0;
  std::uint64_t new_first = 0;
  std::uint64_t count = 0;

  bool operator==(const MatchRun&) const = default;
};

// The runs, in the order of both sequences, neighbours of one kind joined. Every old and new
// record is in exactly one run. Time O(n log n) whatever the records, memory a few words a
// record: equal prefixes and suffixes first, then fingerprints found as many times in each
// side as anchors, copies paired in order (their longest common order kept), the gaps between anchors matched the same way
// a few levels deep, and what no level matches paired by position as changed.
std::vector<MatchRun> match_records(std::span<const Fingerprint> old_records,
                                    std::span<const Fingerprint> new_records);

struct MatchCounts {
  std::uint64_t same = 0;
  std::uint64_t changed = 0;
  std::uint64_t removed = 0;
  std::uint64_t added = 0;

  bool operator==(const MatchCounts&) const = default;
};

MatchCounts count_matches(std::span<const MatchRun> runs);

}  // namespace pbload
