// A model of what a power cut may leave of a run's file operations: every state on disk
// after each operation, given what was synced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace pbload::testing {

enum class OpKind {
  create,
  write,
  truncate,
  sync,       // fsync: the file's data and metadata, its attributes included
  sync_data,  // fdatasync: its data and size, never its attributes
  sync_folder,
  unlink,
  rename,
  link,
  set_attribute,  // the file's undo attribute set to bytes
  remove_attribute,
};

// One operation on a file of the folder, as the interposer records it. With more
// than one folder a name is FOLDER/NAME, and a folder sync names its FOLDER.
struct FileOp {
  OpKind kind;
  std::string name{};        // the file, a rename's or link's old name, a synced folder
  std::string new_name{};    // a rename's or link's new name
  std::uint64_t offset = 0;  // where a write lands, or a truncate's new size
  std::string bytes{};       // what a write writes, or the attribute's value
};

std::vector<FileOp> parse_op_log(const std::string& log);
std::string describe(const FileOp& op);

// The files of a folder by name, with their content; a file's undo attribute, when it has
// one, under attribute_key(its name).
using FolderState = std::map<std::string, std::string>;

std::string attribute_key(const std::string& name);
// The file an attribute key belongs to, or "" for a file's own key.
std::string file_of_attribute_key(const std::string& key);

struct CrashState {
  std::size_t ops_done;  // the crash came after this many operations
  FolderState files;
  std::string choice;    // which unsynced operations reached the disk, for messages
  std::size_t hash = 0;  // of files: equal states have equal hashes
};

struct ExploreLimits {
  // Up to this many combinations of unsynced operations at a crash point, all are tried;
  // beyond it, only prefixes of each file's and the folder's unsynced operations.
  std::size_t all_combinations_up_to = 4096;
};

// Calls visit with every distinct state a power cut may leave after 0, 1, ... ops.size()
// operations that started from initial (all of it durable).
//
// A file's data is durable as of its last sync of either kind; of its later writes and
// truncates any subset may have reached the disk, in order, and an append may land as
// zeros of its length, cut short at the first page boundary inside it, or with its part in
// the page it shares with earlier bytes lost (zeros) and the rest landed. Its attribute is
// durable as of its last fsync alone; of its later changes any subset may have landed. A
// name is durable as of the last sync of its folder; of its later creates, unlinks, renames
// and links any subset may have happened. Syncing a file does not make its name durable,
// nor a folder's sync the names of another folder.
void explore_crash_states(const FolderState& initial, const std::vector<FileOp>& ops,
                          const ExploreLimits& limits,
                          const std::function<void(const CrashState&)>& visit);

}  // namespace pbload::testing
