// Duplicates found as the records stream past: nothing but a table of keys is held.
#include "pbdump/duplicate_finder.h"

#include "record/record_fingerprint.h"
#include "record/record_texts.h"

namespace pbload::dump {
namespace {

// A power of two, which doubling preserves, so the size minus one works as a mask that can reach
// each slot.
constexpr std::size_t kFirstSlots = 1024;

bool is_blank(char32_t c) {
  return c == ' ' || c == '\t' || c == 0xA0 || c == 0x2007 || c == 0x202F || c == 0x3000;
}

}  // namespace

// Probing ends at the key or at an empty slot. An empty one is certain, for the table grows before
// it would pass half full: with 1024 slots, a call that finds 512 used doubles them first.
std::uint64_t FirstSeen::first_with(std::uint64_t key, std::uint64_t number) {
  const bool may_keep = !full();
  if (may_keep && 2 * (used_ + 1) > slots_.size()) grow();
  // Only a bound of zero leaves the table without slots here; the mask below would then wrap
  // round.
  if (slots_.empty()) return 0;
  std::size_t mask = slots_.size() - 1;
  // Keys are hashes already: their low bits spread well.
  for (std::size_t at = static_cast<std::size_t>(key) & mask;; at = (at + 1) & mask) {
    Slot& slot = slots_[at];
    if (slot.number == 0) {
      if (!may_keep) return 0;
      slot = {key, number};
      ++used_;
      return 0;
    }
    if (slot.key == key) return slot.number;
  }
}

void FirstSeen::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? kFirstSlots : 2 * old.size(), Slot{});
  std::size_t mask = slots_.size() - 1;
  // A key's place depends on the mask, so the old slots are put in anew; their keys are distinct
  // and need no comparing.
  for (const Slot& slot : old) {
    if (slot.number == 0) continue;
    std::size_t at = static_cast<std::size_t>(slot.key) & mask;
    while (slots_[at].number != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

DuplicateFinder DuplicateFinder::exact() {
  return DuplicateFinder(std::nullopt);
}

DuplicateFinder DuplicateFinder::near(TextSearch folder) {
  return DuplicateFinder(std::move(folder));
}

std::uint64_t DuplicateFinder::near_key(const PhoneBookRecord& record) {
  RecordTexts texts = read_record(record);
  std::u32string key;
  for (std::string_view text :
       {texts.wide_text, texts.mid_text, texts.composite_text, texts.short_text}) {
    for (char32_t c : folder_->folded(text)) {
      if (!is_blank(c)) key += c;
    }
    key += char32_t{0};  // the texts' bounds, so that no letter moves from one to the next
  }
  key += static_cast<char32_t>(texts.kind_code);
  return fingerprint_of(std::as_bytes(std::span(key.data(), key.size())));
}

std::uint64_t DuplicateFinder::repeats(std::uint64_t number, const PhoneBookRecord& record) {
  std::uint64_t same_bytes = bytes_.first_with(record_fingerprint(record), number);
  if (!folder_) return same_bytes;
  std::uint64_t same_texts = texts_.first_with(near_key(record), number);
  // An exact repeat gives 0 in near mode, even though its folded texts match an earlier record
  // too.
  return same_bytes != 0 ? 0 : same_texts;
}

void RepeatBlocks::add(std::uint64_t number, const PhoneBookRecord& record) {
  const Fingerprint print = record_fingerprint(record);
  if (first_added_ == 0) first_added_ = number;
  // Keeps prints_[i] the fingerprint of record first_added_ + i, which continues_run relies on;
  // after a gap in the numbers nothing more is kept.
  if (prints_.size() < kDistinctKept && number - first_added_ == prints_.size())
    prints_.push_back(print);
  std::uint64_t repeated = finder_.repeats(number, record);
  if (repeated == 0) {
    close_run();
    return;
  }
  if (!continues_run(number, print)) {
    close_run();
    run_ = {number, number, repeated};
    return;
  }
  run_.last = number;
}

bool RepeatBlocks::continues_run(std::uint64_t number, Fingerprint print) const {
  if (run_.first == 0 || number != run_.last + 1) return false;
  // With a run from 101 that repeats 1, record 105 must equal record 5. Of three equal records 1
  // to 3, the third would have to repeat 2, which lies in the run itself, so it starts a new run.
  const std::uint64_t expected = run_.repeated_first + (number - run_.first);
  if (expected >= run_.first) return false;  // a block repeats records before it
  const std::uint64_t at = expected - first_added_;
  return at < prints_.size() && prints_[static_cast<std::size_t>(at)] == print;
}

void RepeatBlocks::close_run() {
  if (run_.first == 0) return;
  if (run_.last > run_.first) {
    blocks_.push_back(run_);
  } else {
    ++lone_;
  }
  run_ = {};
}

// The last run is still open until this closes it, so lone() is complete only after this call.
std::vector<RepeatBlocks::Block> RepeatBlocks::blocks() {
  close_run();
  return blocks_;
}

}  // namespace pbload::dump
