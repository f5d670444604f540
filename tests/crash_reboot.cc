// Materializes crash states in real folders and runs the real pbload over them.
#include "tests/crash_reboot.h"

#include <sys/stat.h>

#include <map>
#include <set>
#include <span>

#include "record/undo_record.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;

const std::string kPhoneBook = "PHONEBK";
const std::string kUndoRecord = undo_record_name("PHONEBK");
const std::string kEmptySource = "pbload-empty-source.txt";

std::string renumbered(const std::string& bytes, std::uint64_t from, std::uint64_t to) {
  DecodedUndoRecord decoded = decode_undo_record(std::as_bytes(std::span(bytes)));
  if (decoded.shape != UndoRecordShape::intact || decoded.record.file_number != from) return bytes;
  decoded.record.file_number = to;
  UndoRecordBytes encoded = encode_undo_record(decoded.record);
  return std::string(reinterpret_cast<const char*>(encoded.data()), encoded.size());
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

std::string state_key(const FolderState& state) {
  std::string key;
  for (const auto& [name, content] : state) {
    key += name + '\0' + std::to_string(content.size()) + '\0' + content;
  }
  return key;
}

std::string names_of(const FolderState& state) {
  std::string names = "{";
  for (const auto& [name, content] : state) {
    names +=
        (names.size() > 1 ? ", " : "") + name + " " + std::to_string(content.size()) + " bytes";
  }
  return names + "}";
}

}  // namespace

void materialize(const FolderState& state, const fs::path& folder, std::uint64_t recorded_inode) {
  for (const auto& [name, content] : state) {
    if (name != kUndoRecord) write_file(folder / name, content);
  }
  if (!state.contains(kUndoRecord)) return;
  std::string undo = state.at(kUndoRecord);
  struct stat phone_book {};
  if (::stat((folder / kPhoneBook).c_str(), &phone_book) == 0) {
    undo = renumbered(undo, recorded_inode, static_cast<std::uint64_t>(phone_book.st_ino));
  }
  write_file(folder / kUndoRecord, undo);
}

Recovery recover(const fs::path& folder) {
  std::set<std::string> expected_names = names_in(folder);
  expected_names.erase(kUndoRecord);
  expected_names.insert(kPhoneBook);
  write_file(folder / kEmptySource, "");
  ChildResult run = run_pbload({kEmptySource}, {.directory = folder});
  fs::remove(folder / kEmptySource);
  Recovery recovery{"", read_file(folder / kPhoneBook)};
  if (run.exit_status != 0) {
    recovery.problem = "recovery ended with status " + std::to_string(run.exit_status) +
                       " (signal " + std::to_string(run.signal) + "): " + run.out + run.err;
  } else if (!run.out.empty() || !run.err.empty()) {
    recovery.problem = "recovery printed " + run.out + run.err;
  } else if (names_in(folder) != expected_names) {
    recovery.problem = "recovery left an undo record or other files behind";
  }
  return recovery;
}

std::string judge(const Recovery& recovery, const LoadEnds& ends, bool committed) {
  if (!recovery.problem.empty()) return recovery.problem;
  const std::string& phone_book = recovery.phone_book;
  if (phone_book == ends.after || (phone_book == ends.before && !committed)) return "";
  return "PHONEBK has " + std::to_string(phone_book.size()) + " bytes that are not " +
         (committed ? "" : "before (" + std::to_string(ends.before.size()) + " bytes) or ") +
         "before and all (" + std::to_string(ends.after.size()) + " bytes)";
}

CrashCheck check_every_crash_state(const FolderState& initial, const std::vector<FileOp>& ops,
                                   const LoadEnds& ends, std::uint64_t recorded_inode,
                                   const ExploreLimits& limits) {
  CrashCheck check;
  check.crash_points = ops.size() + 1;
  std::map<std::size_t, Recovery> recoveries;  // by the state's hash
  explore_crash_states(initial, ops, limits, [&](const CrashState& state) {
    ++check.states;
    std::size_t key = std::hash<std::string>{}(state_key(state.files));
    if (!recoveries.contains(key)) {
      TempDir folder;
      materialize(state.files, folder.path(), recorded_inode);
      recoveries[key] = recover(folder.path());
      ++check.recoveries;
    }
    std::string problem = judge(recoveries[key], ends, state.ops_done == ops.size());
    if (problem.empty()) return;
    if (++check.bad_states > 5) return;
    check.failures.push_back(
        "after " + std::to_string(state.ops_done) + " ops" +
        (state.ops_done ? " (last: " + describe(ops[state.ops_done - 1]) + ")" : "") + ", with " +
        state.choice + "files " + names_of(state.files) + ": " + problem);
  });
  return check;
}

}  // namespace pbload::testing
