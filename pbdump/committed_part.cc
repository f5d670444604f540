// Finding the undo record in or beside a phone-book file and deciding whether to believe it.
#include "pbdump/committed_part.h"

#include "forms/quoted_name.h"
#include "platform/lock_file.h"
#include "protocol/book_lock.h"
#include "undo/pending_loads.h"

namespace pbload::dump {

using namespace forms;

namespace {

// What was found, and the size it was judged against.
struct Look {
  PendingLoads pending;
  std::uint64_t size = 0;
  bool operator==(const Look& other) const {
    if (size != other.size || pending.attributes_seen != other.pending.attributes_seen) {
      return false;
    }
    for (std::size_t i = 0; i < pending.in_order.size(); ++i) {
      if (pending.in_order[i].found != other.pending.in_order[i].found) return false;
    }
    return true;
  }
};

std::error_code look(const RecordFileReader& file, const BesideNames& names, Look& out) {
  FileFacts facts;
  if (std::error_code error = file.facts(facts)) return error;
  const BookReaders readers{
      [&file](const char* name) { return file.read_undo_attribute(name); },
      [&file](const std::string& name) { return file.read_undo_file(name); },
      [&file](std::uint64_t offset, std::span<std::byte> into, std::size_t& count) {
        return file.read_at(offset, into, count);
      }};
  out.size = facts.size;
  out.pending = look_for_pending_loads(readers, facts.size, names);
  return {};
}

// The names beside the file where a loader would look: beside its real name, else beside
// the name given; none for standard input whose name is not known.
BesideNames beside_names(const std::string& file_name, const RecordFileReader& file,
                         bool standard_input) {
  std::string real_name;
  if (file.find_real_name(real_name)) {
    if (standard_input) return {};
    real_name = file_name;
  }
  return {undo_file_name(real_name), beacon_file_name(real_name)};
}

// "pbload, process 4242 on host there", or what a file that is no whole lock says.
std::string holder_words(const LockSeen& seen) {
  if (!seen.readable) return "a run that had not yet written it";
  const LockHolder& holder = seen.holder;
  return (holder.program.empty() ? std::string("a run") : holder.program) + ", process " +
         std::to_string(holder.process.pid) + " on host " +
         (holder.process.host.empty() ? std::string("?") : holder.process.host);
}

}  // namespace

void find_lock(const std::string& file_name, const RecordFileReader& file, CommittedPart& part) {
  std::string real_name;
  if (file.find_real_name(real_name)) real_name = file_name;
  const std::string name = real_name + std::string(kLockFileEnding);
  std::unique_ptr<LockFileServices> services = make_platform_lock_file_services();
  // As a loader judges it first: a file no loader could have made is neither read nor watched.
  const LockNameOwner owner = services->lock_name_owner(name.c_str(), real_name);
  if (!owner.regular || !owner.owner_may_write) {
    part.lock_name = quoted_name(name);
    part.lock_planted = true;
    part.lock_holder = owner.regular
                           ? "a file of user " + owner.owner_name + ", who may not write it"
                           : "not a regular file (its owner " + owner.owner_name + ")";
    return;
  }
  LockSeen seen = judge_lock_file(*services, name);
  if (seen.liveness == LockLiveness::none) return;
  part.lock_name = quoted_name(name);
  part.lock_live = seen.liveness == LockLiveness::live;
  part.lock_holder = holder_words(seen);
}

std::error_code find_committed_part(const std::string& file_name, const RecordFileReader& file,
                                    CommittedPart& part, bool standard_input) {
  part = CommittedPart{};
  FileFacts facts;
  if (std::error_code error = file.facts(facts)) return error;
  if (!facts.regular) {
    part.through_pipe = standard_input;
    return {};
  }
  const BesideNames names = beside_names(file_name, file, standard_input);
  part.append_only = file.append_only();

  // Two looks that agree, records and size alike: a load that began or ended in between,
  // or appended while the records were judged, makes them differ. Loads take
  // milliseconds; a reader that never sees two agreeing looks gives up.
  Look first, second;
  bool consistent = false;
  for (int attempt = 0; attempt < 1000 && !consistent; ++attempt) {
    if (std::error_code error = look(file, names, first)) return error;
    if (std::error_code error = look(file, names, second)) return error;
    consistent = first == second;
  }
  if (!consistent) return std::make_error_code(std::errc::resource_unavailable_try_again);

  part.size = first.size;
  // As pbdump names the file everywhere: quoted for the shell, for the commands the words give.
  const std::string shown_name = quoted_name(file_name);
  for (const FoundRecord& record : first.pending.in_order) {
    const UndoJudgement& judged = record.judgement;
    if (judged.holds_no_load()) continue;
    const std::string& beside =
        record.found.place == UndoPlace::beacon ? names.beacon : names.undo_file;
    part.undo_name = undo_record_words(record.found, shown_name, beside);
    part.distrust = undo_distrust_words(judged, record.found, shown_name);
    // A beacon whose copy proves its load: the committed part is known, though only a
    // view with attributes can take the load back.
    const bool proved = judged.verdict == UndoVerdict::take_back ||
                        (judged.verdict == UndoVerdict::pending_unseen && judged.record_known &&
                         judged.record.size_at_open <= first.size);
    if (!proved) {
      part.undo = CommittedPart::Undo::untrusted;
      part.size = first.size;
      part.pending_bytes = 0;
      return {};
    }
    part.undo = judged.verdict == UndoVerdict::take_back ? CommittedPart::Undo::trusted
                                                         : CommittedPart::Undo::unseen;
    part.size = judged.record.size_at_open;
    part.pending_bytes = first.size - part.size;
  }
  return {};
}

}  // namespace pbload::dump
