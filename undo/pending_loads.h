// The one order in which every program that reads or changes a phone book looks for the
// undo record of an unfinished load, and what it finds there, judged.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "undo/undo_trust.h"

namespace pbload {

// What a program can read of one open phone book.
struct BookReaders {
  // Its attribute, through the open file: not_supported where this view shows none.
  std::function<UndoEvidence(const char* name)> attribute;
  // What stands under a name beside it.
  std::function<UndoEvidence(const std::string& name)> file_beside;
  ReadAt read_at;
};

// The files beside the phone book's real name (undo_file_name, beacon_file_name): empty
// where none can be there (no real name found, or one too long for an ending).
struct BesideNames {
  std::string undo_file;
  std::string beacon;
};

struct FoundRecord {
  UndoEvidence found;
  UndoJudgement judgement;
};

// In the order they are looked at and acted on: the attribute, the beacon, the file beside.
struct PendingLoads {
  bool attributes_seen = true;  // this view of the file shows its attributes
  std::array<FoundRecord, 3> in_order;
  const FoundRecord& attribute() const { return in_order[0]; }
};

// Looks at each in turn, and judges each against the size the ones before leave once taken
// back: that is how a loader acts on them, one after the other.
PendingLoads look_for_pending_loads(const BookReaders& book, std::uint64_t size,
                                    const BesideNames& names);

}  // namespace pbload
