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

// Writes state into folder as a reboot would find it. The phone book gets a new inode
// there, so an intact undo record naming recorded_inode is made to name the new one.
void materialize(const FolderState& state, const std::filesystem::path& folder,
                 std::uint64_t recorded_inode);

// What the first run after a crash, pbload on an empty source, did in a folder.
struct Recovery {
  std::string problem;  // a status, output or file left that is wrong; "" when none
  std::string phone_book;
};
Recovery recover(const std::filesystem::path& folder);

// What is wrong with a recovery: "" when PHONEBK is ends.before or ends.after (only
// ends.after when the crashed run was committed).
std::string judge(const Recovery& recovery, const LoadEnds& ends, bool committed);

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

}  // namespace pbload::testing
