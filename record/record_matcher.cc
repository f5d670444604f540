// The matcher's levels (see the header). Recursion is bounded by kMaxDepth, and each level
// costs a sort of the records it has left, so no input makes it quadratic.
#include "record/record_matcher.h"

#include <algorithm>
#include <array>

namespace pbload {
namespace {

// Records are counted in 64 bits everywhere; a book that fits in memory fits a size_t.
Fingerprint at(std::span<const Fingerprint> fingerprints, std::uint64_t index) {
  return fingerprints[static_cast<std::size_t>(index)];
}

constexpr std::size_t kMaxDepth = 4;
constexpr std::uint64_t kNewSide = std::uint64_t{1} << 63;

// A record of either side while anchors are looked for: its fingerprint, then its index
// with the top bit set on the new side.
struct Entry {
  Fingerprint fingerprint;
  std::uint64_t place;
  bool operator<(const Entry& other) const {
    return fingerprint != other.fingerprint ? fingerprint < other.fingerprint : place < other.place;
  }
};

struct Anchor {
  std::uint64_t old_index;
  std::uint64_t new_index;
};

class Matcher {
 public:
  Matcher(std::span<const Fingerprint> old_records, std::span<const Fingerprint> new_records)
      : old_(old_records), new_(new_records) {}

  std::vector<MatchRun> run() {
    match(0, old_.size(), 0, new_.size(), 0);
    return std::move(runs_);
  }

 private:
  void emit(MatchKind kind, std::uint64_t old_first, std::uint64_t new_first, std::uint64_t count) {
    if (count == 0) return;
    if (!runs_.empty()) {
      MatchRun& last = runs_.back();
      bool takes_old = kind != MatchKind::added;
      bool takes_new = kind != MatchKind::removed;
      if (last.kind == kind && last.old_first + (takes_old ? last.count : 0) == old_first &&
          last.new_first + (takes_new ? last.count : 0) == new_first) {
        last.count += count;
        return;
      }
    }
    runs_.push_back({kind, old_first, new_first, count});
  }

  // [old_begin, old_end) against [new_begin, new_end).
  void match(std::uint64_t old_begin, std::uint64_t old_end, std::uint64_t new_begin,
             std::uint64_t new_end, std::size_t depth) {
    std::uint64_t head = 0;
    while (old_begin + head < old_end && new_begin + head < new_end &&
           at(old_, old_begin + head) == at(new_, new_begin + head))
      ++head;
    emit(MatchKind::same, old_begin, new_begin, head);
    old_begin += head;
    new_begin += head;
    std::uint64_t tail = 0;
    while (old_end - tail > old_begin && new_end - tail > new_begin &&
           at(old_, old_end - tail - 1) == at(new_, new_end - tail - 1))
      ++tail;
    old_end -= tail;
    new_end -= tail;
    if (old_begin == old_end || new_begin == new_end || depth >= kMaxDepth ||
        !match_by_anchors(old_begin, old_end, new_begin, new_end, depth))
      pair_by_position(old_begin, old_end, new_begin, new_end);
    emit(MatchKind::same, old_end, new_end, tail);
  }

  void pair_by_position(std::uint64_t old_begin, std::uint64_t old_end, std::uint64_t new_begin,
                        std::uint64_t new_end) {
    std::uint64_t paired = std::min(old_end - old_begin, new_end - new_begin);
    emit(MatchKind::changed, old_begin, new_begin, paired);
    emit(MatchKind::removed, old_begin + paired, new_begin + paired, old_end - old_begin - paired);
    emit(MatchKind::added, old_begin + paired, new_begin + paired, new_end - new_begin - paired);
  }

  // False when no fingerprint is found as often on each side: the caller pairs by position.
  bool match_by_anchors(std::uint64_t old_begin, std::uint64_t old_end, std::uint64_t new_begin,
                        std::uint64_t new_end, std::size_t depth) {
    std::vector<Anchor>& anchors = anchors_[depth];
    find_anchors(old_begin, old_end, new_begin, new_end, anchors);
    if (anchors.empty()) return false;
    std::uint64_t old_at = old_begin;
    std::uint64_t new_at = new_begin;
    for (const Anchor& anchor : anchors) {
      match(old_at, anchor.old_index, new_at, anchor.new_index, depth + 1);
      emit(MatchKind::same, anchor.old_index, anchor.new_index, 1);
      old_at = anchor.old_index + 1;
      new_at = anchor.new_index + 1;
    }
    match(old_at, old_end, new_at, new_end, depth + 1);
    return true;
  }

  // The fingerprints found as many times on each side, their copies paired in order, as
  // pairs in old order, cut to the longest chain whose new indexes rise too (patience
  // sorting).
  void find_anchors(std::uint64_t old_begin, std::uint64_t old_end, std::uint64_t new_begin,
                    std::uint64_t new_end, std::vector<Anchor>& anchors) {
    entries_.clear();
    for (std::uint64_t i = old_begin; i < old_end; ++i) entries_.push_back({at(old_, i), i});
    for (std::uint64_t i = new_begin; i < new_end; ++i)
      entries_.push_back({at(new_, i), i | kNewSide});
    std::sort(entries_.begin(), entries_.end());
    anchors.clear();
    for (std::size_t i = 0; i < entries_.size();) {
      std::size_t end = i + 1;
      while (end < entries_.size() && entries_[end].fingerprint == entries_[i].fingerprint) ++end;
      // Sorted by place, the old ones come first. A record found as often on each side (a
      // book loaded twice holds no record once) pairs its copies in order: an edit of other
      // records moves none of them past another.
      std::size_t old_count = i;
      while (old_count < end && (entries_[old_count].place & kNewSide) == 0) ++old_count;
      old_count -= i;
      if (2 * old_count == end - i) {
        for (std::size_t k = 0; k < old_count; ++k)
          anchors.push_back({entries_[i + k].place, entries_[i + old_count + k].place & ~kNewSide});
      }
      i = end;
    }
    std::sort(anchors.begin(), anchors.end(),
              [](const Anchor& a, const Anchor& b) { return a.old_index < b.old_index; });
    keep_rising_chain(anchors);
  }

  // The longest subsequence of anchors whose new indexes rise, in O(a log a).
  void keep_rising_chain(std::vector<Anchor>& anchors) {
    tops_.clear();
    previous_.assign(anchors.size(), SIZE_MAX);
    for (std::size_t i = 0; i < anchors.size(); ++i) {
      auto place = std::lower_bound(
          tops_.begin(), tops_.end(), anchors[i].new_index,
          [&](std::size_t top, std::uint64_t value) { return anchors[top].new_index < value; });
      if (place != tops_.begin()) previous_[i] = *(place - 1);
      if (place == tops_.end()) {
        tops_.push_back(i);
      } else {
        *place = i;
      }
    }
    std::vector<Anchor> chain(tops_.size());
    std::size_t at = tops_.empty() ? SIZE_MAX : tops_.back();
    for (std::size_t k = chain.size(); k-- > 0; at = previous_[at]) chain[k] = anchors[at];
    anchors = std::move(chain);
  }

  std::span<const Fingerprint> old_;
  std::span<const Fingerprint> new_;
  std::vector<MatchRun> runs_;
  // Scratch, reused: one anchor list per level, since a level walks its own while the
  // next level finds its anchors.
  std::array<std::vector<Anchor>, kMaxDepth> anchors_;
  std::vector<Entry> entries_;
  std::vector<std::size_t> tops_;
  std::vector<std::size_t> previous_;
};

}  // namespace

std::vector<MatchRun> match_records(std::span<const Fingerprint> old_records,
                                    std::span<const Fingerprint> new_records) {
  return Matcher(old_records, new_records).run();
}

MatchCounts count_matches(std::span<const MatchRun> runs) {
  MatchCounts counts;
  for (const MatchRun& run : runs) {
    switch (run.kind) {
      case MatchKind::same:
        counts.same += run.count;
        break;
      case MatchKind::changed:
        counts.changed += run.count;
        break;
      case MatchKind::removed:
        counts.removed += run.count;
        break;
      case MatchKind::added:
        counts.added += run.count;
        break;
    }
  }
  return counts;
}

}  // namespace pbload
