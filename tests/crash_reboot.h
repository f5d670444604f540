// Bringing a crash state back to disk and checking that the next run recovers from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/crash_explorer.h"

namespace pbload::testing {

// What the folder held before the crashed run, and after it had it finished.
struct LoadEnds {
  std::string before;
  std::string after;
};

// Where the crashed runs worked: one folder (the model's names are plain), or folders side
// by side below a root (the model's names are FOLDER/NAME) with symbolic links among them.
struct CrashLayout {
  std::vector<std::string> folders{};  // made below the root; none: the root is the folder
  std::vector<std::pair<std::string, std::string>> links{};  // name below the root, target
  std::string phone_book = "PHONEBK";      // the model's name of the phone book file
  std::string run_in{};                    // where the recovery runs, below the root
  std::vector<std::string> environment{};  // of the recovery runs: none, or no attributes
  // A listing first loaded through a view of the folder that shows no attributes (an NFS
  // client's), before the recovery: what it commits must survive the recovery, and what
  // it finds pending must not become committed. Empty: no such run.
  std::string blind_listing{};
  // That view ignores the beacon: a mistaken reader the explorer must catch.
  bool blind_ignores_beacon = false;
};

// Whether this build runs under AddressSanitizer, where every recovery is a slow start:
// the largest explorations run in the plain build only, the same code in smaller ones here.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// The environment of a run on a file system that keeps no extended attributes.
std::vector<std::string> without_attributes();

// Writes state below root as a reboot would find it, with the layout's folders and links,
// and each file's undo attribute. The phone book gets a new inode there, so an intact undo
// record in a file naming recorded_inode is made to name the new one.
void materialize(const FolderState& state, const std::filesystem::path& root,
                 std::uint64_t recorded_inode, const CrashLayout& layout = {});

// What the first run after a crash, pbload on an empty source, did in a folder.
struct Recovery {
  std::string problem;     // a status, output or file left that is wrong; "" when none
  std::string phone_book;  // what the recovery left, less what a blind load committed
};
Recovery recover(const std::filesystem::path& root, const CrashLayout& layout = {});

// What is wrong with a recovery: "" when PHONEBK is ends.before or ends.after (only
// ends.after when the crashed run was committed).
std::string judge(const Recovery& recovery, const LoadEnds& ends, bool committed);

// One run of a sequence: its share of the operations, and PHONEBK around it.
struct RunEnds {
  std::size_t ops;  // how many of the sequence's operations, after the earlier runs'
  LoadEnds ends;    // after: had the run committed all of its source
  bool committed;   // it ended with status 0, so PHONEBK was ends.after when it ended
};

struct CrashCheck {
  std::size_t crash_points = 0;
  std::size_t states = 0;      // states summed over the crash points
  std::size_t recoveries = 0;  // distinct states, each materialized and recovered once
  std::size_t bad_states = 0;
  std::vector<std::string> failures{};  // the first few bad states, described
};

// Materializes every state a power cut may leave after each of ops (a run that ended
// with status 0, so committed after its last operation) and recovers it.
CrashCheck check_every_crash_state(const FolderState& initial, const std::vector<FileOp>& ops,
                                   const LoadEnds& ends, std::uint64_t recorded_inode,
                                   const ExploreLimits& limits = {});

// The same for a sequence of runs (ops is all their operations, run after run). A power
// cut during a run may leave its before, or its after while it could still commit: until
// it cuts PHONEBK back below what it appended. After its last operation only what its
// status said stands: after when committed, else before.
CrashCheck check_every_crash_state(const FolderState& initial, const std::vector<FileOp>& ops,
                                   const std::vector<RunEnds>& runs, std::uint64_t recorded_inode,
                                   const CrashLayout& layout = {},
                                   const ExploreLimits& limits = {});

}  // namespace pbload::testing
