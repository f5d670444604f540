// Materializes crash states in real folders and runs the real pbload over them.
#include "tests/crash_reboot.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <map>
#include <set>
#include <span>
#include <stdexcept>

#include "tests/listing.h"
#include "protocol/book_lock.h"
#include "undo/undo_record.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;

// The name a run uses inside its own folder. CrashLayout::phone_book is the model's name for the
// same file and may carry a folder in front.
const std::string kPhoneBook = "PHONEBK";
const std::string kUndoRecord = undo_file_name("PHONEBK");
const std::string kEmptySource = "pbload-empty-source.txt";
// A lock file the power cut left torn is judged by the run's own lease: a short one here.
const std::string kShortLease = "PBLOAD_LEASE_SECONDS=0.02";

// Gives bytes back untouched unless they decode as an intact record that names from and has the
// sectors proof, so materialize can pass it the content of any file, torn records included.
std::string renumbered(const std::string& bytes, std::uint64_t from, std::uint64_t to) {
  DecodedUndoRecord decoded = decode_undo_record(std::as_bytes(std::span(bytes)));
  if (decoded.shape != UndoRecordShape::intact || decoded.record.file_number != from ||
      decoded.record.proof != FirstRecordProof::sectors) {
    return bytes;
  }
  decoded.record.file_number = to;
  UndoRecordBytes encoded = encode_undo_record(decoded.record);
  return std::string(reinterpret_cast<const char*>(encoded.data()), encoded.size());
}

// The names of the layout's folders below root, as the model writes them.
std::set<std::string> names_in(const fs::path& root, const CrashLayout& layout) {
  std::set<std::string> names;
  // Without folders the names are plain. With folders only their contents count, so an entry lying
  // directly in root is not listed.
  if (layout.folders.empty()) {
    for (const auto& entry : fs::directory_iterator(root)) names.insert(entry.path().filename());
  }
  for (const std::string& folder : layout.folders) {
    for (const auto& entry : fs::directory_iterator(root / folder))
      names.insert(folder + "/" + entry.path().filename().string());
  }
  return names;
}

// The undo file, the beacon and the lock file of a run the power cut ended: what a recovery
// removes.
bool is_undo_record_name(const std::string& name) {
  return name.ends_with(kUndoFileEnding) || name.ends_with(kBeaconEnding) ||
         name.ends_with(kLockFileEnding);
}

std::string names_of(const FolderState& state) {
  std::string names = "{";
  for (const auto& [name, content] : state) {
    // A length above 1 means an entry already follows the brace: files A of 3 bytes and B of 0
    // give "{A 3 bytes, B 0 bytes}".
    names +=
        (names.size() > 1 ? ", " : "") + name + " " + std::to_string(content.size()) + " bytes";
  }
  return names + "}";
}

}  // namespace

std::vector<std::string> without_attributes() {
  return {"LD_PRELOAD=" IO_FAULT_LIBRARY, "IO_FAULT_NO_ATTRIBUTES=1", kInterposedRunSanitizer};
}

void materialize(const FolderState& state, const fs::path& root, std::uint64_t recorded_inode,
                 const CrashLayout& layout) {
  // The order matters: a link or file may lie in one of these folders, an attribute needs its file
  // to exist, and the phone book's inode is known only once it is written.
  for (const std::string& folder : layout.folders) fs::create_directories(root / folder);
  for (const auto& [name, target] : layout.links) fs::create_symlink(target, root / name);
  for (const auto& [name, content] : state) {
    if (file_of_attribute_key(name).empty()) write_file(root / name, content);
  }
  for (const auto& [name, content] : state) {
    std::string file = file_of_attribute_key(name);
    if (file.empty()) continue;
    // Flags of 0 create or replace the attribute. A state that holds an attribute without its file
    // fails here and throws.
    if (::setxattr((root / file).c_str(), kUndoAttributeName, content.data(), content.size(), 0)) {
      throw std::runtime_error("cannot set the undo attribute of " + file);
    }
  }
  struct stat phone_book {};
  // Without a phone book there is no new inode to name, so the records keep recorded_inode.
  if (::stat((root / layout.phone_book).c_str(), &phone_book) != 0) return;
  // Every intact undo record in a file, under whatever name (a hard link of one too), names
  // the phone book's new inode.
  for (const auto& [name, content] : state) {
    if (!file_of_attribute_key(name).empty()) continue;
    std::string undo = renumbered(content, recorded_inode, phone_book.st_ino);
    if (undo != content) write_file(root / name, undo);
  }
}

namespace {

// The layout's load through a view without attributes. Returns the records it committed
// ("" when it was refused), or sets problem.
std::string load_blind(const fs::path& folder, const CrashLayout& layout, std::string& problem) {
  // This source is removed again whether the load commits or is refused, because recover compares
  // the folder's names with those it noted before this call.
  const std::string source = "pbload-blind-source.txt";
  write_file(folder / source, layout.blind_listing);
  // Deleting the beacon stands in for a reader that ignores it. A state without one is fine, since
  // remove only returns false then.
  if (layout.blind_ignores_beacon) fs::remove(folder / beacon_file_name(kPhoneBook));
  std::vector<std::string> environment = without_attributes();
  environment.push_back(kShortLease);
  environment.push_back(kRepeatedRunSanitizer);
  ChildResult run = run_pbload({source}, {.directory = folder, .environment = environment});
  fs::remove(folder / source);
  if (run.exit_status == 0) return records_for(layout.blind_listing);
  // Refused: a pending load, a partial record, an undo record it cannot act on.
  if (run.exit_status != 10) {
    // Any status but 0 and 10 is a problem. The result is still "", so the caller expects no blind
    // records at the end of PHONEBK.
    problem = "the load without attributes ended with status " + std::to_string(run.exit_status) +
              ": " + run.out + run.err;
  }
  return "";
}

}  // namespace

Recovery recover(const fs::path& root, const CrashLayout& layout) {
  // Taken before either run, so it holds only what the crash left. Leftover undo, beacon and lock
  // files are then struck out, and the phone book is added because it must exist afterwards even
  // when the crash state lacks it.
  std::set<std::string> expected_names = names_in(root, layout);
  std::erase_if(expected_names, is_undo_record_name);
  expected_names.insert(layout.phone_book);
  const fs::path folder = root / layout.run_in;
  std::string blind_problem;
  // Must run before the recovery: the point is whether the recovery keeps what this load committed
  // on top of a crash state.
  const std::string blind_records =
      layout.blind_listing.empty() ? "" : load_blind(folder, layout, blind_problem);
  write_file(folder / kEmptySource, "");
  std::vector<std::string> environment = layout.environment;
  environment.push_back(kShortLease);
  environment.push_back(kRepeatedRunSanitizer);  // set last, so it is the one that holds
  ChildResult run = run_pbload({kEmptySource}, {.directory = folder, .environment = environment});
  // Has to go before names_in below, or the source itself would count as a file left behind.
  fs::remove(folder / kEmptySource);
  Recovery recovery{blind_problem, read_file(folder / kPhoneBook)};
  char value[128];
  bool attribute_left =
      ::getxattr((folder / kPhoneBook).c_str(), kUndoAttributeName, value, sizeof value) >= 0;
  // A problem of the blind load outranks those of the recovery, whose checks below report just the
  // first that fails.
  if (!recovery.problem.empty()) return recovery;
  if (run.exit_status != 0) {
    recovery.problem = "recovery ended with status " + std::to_string(run.exit_status) +
                       " (signal " + std::to_string(run.signal) + "): " + run.out + run.err;
  } else if (!run.out.empty() || !run.err.empty()) {
    recovery.problem = "recovery printed " + run.out + run.err;
  } else if (names_in(root, layout) != expected_names || attribute_left) {
    recovery.problem = "recovery left an undo record or other files behind";
  } else if (!recovery.phone_book.ends_with(blind_records)) {
    recovery.problem = "the recovery took back a load committed without attributes";
  } else {
    // Cuts the blind records off so that judge can compare with the crashed run's own ends: 3
    // records recovered plus 1 loaded blind are judged as 3. With no blind load this removes
    // nothing.
    recovery.phone_book.resize(recovery.phone_book.size() - blind_records.size());
  }
  return recovery;
}

std::string judge(const Recovery& recovery, const LoadEnds& ends, bool committed) {
  if (!recovery.problem.empty()) return recovery.problem;
  const std::string& phone_book = recovery.phone_book;
  // After is accepted at any time, before only while the run was uncommitted: a committed load
  // that recovers to before is reported as lost.
  if (phone_book == ends.after || (phone_book == ends.before && !committed)) return "";
  return "PHONEBK has " + std::to_string(phone_book.size()) + " bytes that are not " +
         (committed ? "" : "before (" + std::to_string(ends.before.size()) + " bytes) or ") +
         "before and all (" + std::to_string(ends.after.size()) + " bytes)";
}

namespace {

// What a recovery may leave after a crash at one point of a sequence.
struct Allowed {
  // Both pointers borrow strings from the RunEnds given to allowed_states, so those must outlive
  // this.
  const std::string* one;
  const std::string* other;  // nullptr: only one
};

std::string judge(const Recovery& recovery, const Allowed& allowed) {
  if (!recovery.problem.empty()) return recovery.problem;
  if (recovery.phone_book == *allowed.one) return "";
  if (allowed.other && recovery.phone_book == *allowed.other) return "";
  return "PHONEBK has " + std::to_string(recovery.phone_book.size()) + " bytes that are not " +
         std::to_string(allowed.one->size()) + " bytes as it should be" +
         (allowed.other ? " (nor " + std::to_string(allowed.other->size()) + ")" : "");
}

// For each crash point 0 ... ops.size(), what its recovery may leave.
std::vector<Allowed> allowed_states(const std::vector<FileOp>& ops,
                                    const std::vector<RunEnds>& runs,
                                    const std::string& phone_book) {
  std::vector<Allowed> allowed;
  std::size_t start = 0;
  const std::string* previous_end = nullptr;  // what the run before this one left
  for (const RunEnds& run : runs) {
    const std::string& before = run.ends.before;
    // A run that changes nothing has one permitted result, so the second choice is dropped.
    const std::string* after = before == run.ends.after ? nullptr : &run.ends.after;
    bool appended = false, cut_back = false;
    for (std::size_t done = start; done < start + run.ops; ++done) {
      // A run's first crash point is also the one after the previous run's last operation, so only
      // that run's result may stand. Runs of 3 and 2 operations give points 0 to 2, then 3 with
      // the first run's end alone, then 4, and 5 from the push after the loop: 6 in all.
      if (done == start && previous_end) {
        allowed.push_back({previous_end, nullptr});
      } else {
        // Pushed before operation done is examined, since at this point it has not happened. A
        // truncate at index 4 therefore rules out after from point 5 on.
        allowed.push_back({&before, cut_back ? nullptr : after});
      }
      const FileOp& op = ops.at(done);
      if (op.name != phone_book) continue;
      if (op.kind == OpKind::write) appended = true;
      // A truncate counts only after a write to the phone book in the same run; one that comes
      // earlier leaves after possible.
      if (op.kind == OpKind::truncate && appended) cut_back = true;
    }
    start += run.ops;
    // A run without operations adds no crash point and leaves the earlier run's end in force.
    if (run.ops > 0) previous_end = run.committed ? &run.ends.after : &before;
  }
  // Catches operations that belong to no run. Runs that claim too many already throw at ops.at
  // above.
  if (start != ops.size()) throw std::logic_error("the runs do not add up to the operations");
  // Needs at least one run. This last entry brings the list to ops.size() + 1, one for each value
  // of ops_done.
  const RunEnds& last = runs.back();
  allowed.push_back({last.committed ? &last.ends.after : &last.ends.before, nullptr});
  return allowed;
}

}  // namespace

CrashCheck check_every_crash_state(const FolderState& initial, const std::vector<FileOp>& ops,
                                   const LoadEnds& ends, std::uint64_t recorded_inode,
                                   const ExploreLimits& limits) {
  // One committed run owning all operations: before or after may stand until its last operation,
  // unless it cuts PHONEBK back, and then only after.
  return check_every_crash_state(initial, ops, {{ops.size(), ends, true}}, recorded_inode, {},
                                 limits);
}

CrashCheck check_every_crash_state(const FolderState& initial, const std::vector<FileOp>& ops,
                                   const std::vector<RunEnds>& runs, std::uint64_t recorded_inode,
                                   const CrashLayout& layout, const ExploreLimits& limits) {
  const std::vector<Allowed> allowed = allowed_states(ops, runs, layout.phone_book);
  CrashCheck check;
  check.crash_points = ops.size() + 1;
  // A recovery depends only on the files here, as inode and layout are fixed for the call, so
  // equal states share one costly run of pbload.
  std::map<std::size_t, Recovery> recoveries;  // by the state's hash
  explore_crash_states(initial, ops, limits, [&](const CrashState& state) {
    ++check.states;
    const std::size_t key = state.hash;
    if (!recoveries.contains(key)) {
      TempDir root;
      materialize(state.files, root.path(), recorded_inode, layout);
      recoveries[key] = recover(root.path(), layout);
      ++check.recoveries;
    }
    // Judged for each state even when the recovery is reused: the same files may be right at one
    // crash point and wrong at a later one, once a run has committed.
    std::string problem = judge(recoveries[key], allowed[state.ops_done]);
    if (problem.empty()) return;
    // Describes the first five bad states; from the sixth on they are only counted.
    if (++check.bad_states > 5) return;
    check.failures.push_back(
        "after " + std::to_string(state.ops_done) + " ops" +
        (state.ops_done ? " (last: " + describe(ops[state.ops_done - 1]) + ")" : "") + ", with " +
        state.choice + "files " + names_of(state.files) + ": " + problem);
  });
  return check;
}

}  // namespace pbload::testing
