// The attribute first: where a view shows it, it is the home of every record this view
// writes. Then the beacon, which tells a view without attributes of one there. Then a file
// beside, the home where no attributes are kept, and what an earlier version left.
#include "undo/pending_loads.h"

namespace pbload {

PendingLoads look_for_pending_loads(const BookReaders& book, std::uint64_t size,
                                    const BesideNames& names) {
  PendingLoads pending;
  UndoEvidence attribute = book.attribute(kUndoAttributeName);
  pending.attributes_seen = !is_not_supported(attribute.error);
  UndoEvidence beacon;
  beacon.place = UndoPlace::beacon;
  if (!names.beacon.empty()) {
    beacon = book.file_beside(names.beacon);
    beacon.place = UndoPlace::beacon;
  }
  UndoEvidence undo_file;
  undo_file.place = UndoPlace::file_beside;
  if (!names.undo_file.empty()) undo_file = book.file_beside(names.undo_file);

  BookFacts facts{size};
  const UndoEvidence* found[] = {&attribute, &beacon, &undo_file};
  for (std::size_t i = 0; i < pending.in_order.size(); ++i) {
    UndoJudgement judged =
        judge_undo_record(*found[i], facts, book.read_at, pending.attributes_seen);
    if (judged.verdict == UndoVerdict::take_back) facts.size = judged.record.size_at_open;
    pending.in_order[i] = {*found[i], judged};
  }
  return pending;
}

}  // namespace pbload
