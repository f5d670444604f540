// The power-cut model: replays a run's file operations and lists what a crash may leave.
#include "tests/crash_explorer.h"

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace pbload::testing {
namespace {

// The words that may start a line of the op log. parse_op_log rejects a word that is not here, so
// a new kind of operation needs an entry as well as a case in Model::apply and describe.
const std::map<std::string, OpKind> kKindNames = {{"create", OpKind::create},
                                                  {"write", OpKind::write},
                                                  {"truncate", OpKind::truncate},
                                                  {"sync", OpKind::sync},
                                                  {"datasync", OpKind::sync_data},
                                                  {"syncdir", OpKind::sync_folder},
                                                  {"unlink", OpKind::unlink},
                                                  {"rename", OpKind::rename},
                                                  {"link", OpKind::link},
                                                  {"setattr", OpKind::set_attribute},
                                                  {"removeattr", OpKind::remove_attribute}};

// This suffix lets attributes live in the same map as the files. A file whose own name ended with
// it would be taken for an attribute.
constexpr std::string_view kAttributeMark = "#undo-attribute";

// The folder a name is in: what comes before its last slash, "" for the only folder.
std::string folder_of(const std::string& name) {
  std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? "" : name.substr(0, slash);
}

// Overwrites in place and grows the content when needed, filling a gap with zeros: "ab" with "x"
// written at 4 becomes a, b, two NULs, x.
void write_into(std::string& content, std::uint64_t offset, const std::string& bytes) {
  if (content.size() < offset + bytes.size()) content.resize(offset + bytes.size(), '\0');
  content.replace(offset, bytes.size(), bytes);
}

// How far an unsynced operation got: not at all, fully, or (an append) as zeros, cut
// short at the first page boundary inside it, the file ending there, or with its part in
// the page it shares with earlier bytes lost.
enum Landed { kLost = 0, kLanded = 1, kZeros = 2, kCutShort = 3, kSharedPageLost = 4 };

constexpr std::uint64_t kPageSize = 4096;

// An operation that a crash may still undo, wholly or in part. The ways are numbered as in Landed,
// so a choice for it runs from 0 to ways - 1.
struct PendingChange {
  FileOp op;
  int ways;  // how many ways it may have landed: 2, or for an append 4 or 5
  bool is_attribute() const {
    return op.kind == OpKind::set_attribute || op.kind == OpKind::remove_attribute;
  }
};

// The ways an append may land: a page-crossing one that starts inside a page also with
// that page's part lost.
int ways_to_land(const FileOp& op, std::uint64_t size) {
  // A write that starts before the end of the file counts as an overwrite, which is either lost or
  // landed. For an append at 4000 of 200 bytes the next page starts at 4096 and the end is 4200,
  // so it has 5 ways; the same append at 4096 starts on a page and has 4.
  if (op.offset < size) return 2;
  std::uint64_t next_page = (op.offset / kPageSize + 1) * kPageSize;
  bool shares_a_page = op.offset % kPageSize != 0 && op.offset + op.bytes.size() > next_page;
  return shares_a_page ? 5 : 4;
}

// durable is the content as of the last sync and current is what the process sees. Pending changes
// stay in the order they were made, since content() and attribute() replay them over the durable
// values. The attribute has no current value of its own: it is worked out from pending when
// needed.
struct ModelFile {
  std::string durable;
  std::string current;
  std::optional<std::string> durable_attribute;
  std::vector<PendingChange> pending;
};

// The file is kept as an index into files_, so the change still refers to the same file after its
// names have moved on.
struct NameChange {
  OpKind kind;
  std::string name, new_name;
  std::size_t file;
};

// Used for the process's view, for the durable names and for a crash's names. Changes may be
// applied although earlier ones were lost: erasing a name that is not there does nothing, and a
// rename whose create was lost still gives the new name to the file.
void change_names(std::map<std::string, std::size_t>& names, const NameChange& change) {
  if (change.kind == OpKind::create || change.kind == OpKind::link) {
    names[change.kind == OpKind::link ? change.new_name : change.name] = change.file;
  }
  if (change.kind == OpKind::unlink) names.erase(change.name);
  if (change.kind == OpKind::rename) {
    names.erase(change.name);
    names[change.new_name] = change.file;
  }
}

using Choice = std::vector<int>;  // a Landed for each pending change of one group

// The run as its process saw it, and what of it was durable.
class Model {
 public:
  // The files are entered first so that the second loop can look up the owner of each attribute.
  // An attribute whose file is not in the state makes at() throw.
  explicit Model(const FolderState& initial) {
    for (const auto& [name, content] : initial) {
      if (!file_of_attribute_key(name).empty()) continue;
      names_[name] = files_.size();
      files_.push_back({content, content, std::nullopt, {}});
    }
    for (const auto& [name, content] : initial) {
      std::string file = file_of_attribute_key(name);
      if (!file.empty()) files_.at(names_.at(file)).durable_attribute = content;
    }
    durable_names_ = names_;
  }

  void apply(const FileOp& op) {
    switch (op.kind) {
      case OpKind::create:
        // A create makes a new file even when the name was in use. The older file keeps its place
        // in files_, because a durable name may still lead to it after a crash.
        names_[op.name] = files_.size();
        files_.push_back({});
        name_changes_.push_back({op.kind, op.name, "", files_.size() - 1});
        break;
      case OpKind::write: {
        ModelFile& file = named(op.name);
        // The ways must be worked out before write_into grows current: afterwards an append would
        // look like an overwrite.
        file.pending.push_back({op, ways_to_land(op, file.current.size())});
        write_into(file.current, op.offset, op.bytes);
        break;
      }
      case OpKind::truncate:
        named(op.name).pending.push_back({op, 2});
        named(op.name).current.resize(op.offset, '\0');
        break;
      case OpKind::set_attribute:
      case OpKind::remove_attribute:
        named(op.name).pending.push_back({op, 2});
        break;
      case OpKind::sync: {
        ModelFile& file = named(op.name);
        // With every pending change taken as landed, attribute() gives the value the process last
        // set. This has to come before pending is cleared.
        file.durable_attribute = attribute(file, Choice(file.pending.size(), kLanded));
        file.durable = file.current;
        file.pending.clear();
        break;
      }
      case OpKind::sync_data: {
        ModelFile& file = named(op.name);
        file.durable = file.current;
        // The data changes are now part of durable and must not be replayed. Attribute changes
        // stay pending, as this kind of sync does not settle them.
        std::erase_if(file.pending,
                      [](const PendingChange& change) { return !change.is_attribute(); });
        break;
      }
      case OpKind::sync_folder:
        // The predicate does the work as well: a change in the synced folder is carried into
        // durable_names_ and then dropped, while changes in other folders stay pending.
        std::erase_if(name_changes_, [&](const NameChange& change) {
          if (folder_of(change.name) != op.name) return false;
          change_names(durable_names_, change);
          return true;
        });
        break;
      case OpKind::unlink:
        // Remembered before the name is erased, so that later operations on the still open file
        // can reach it as ~NAME.
        gone_[op.name] = names_.at(op.name);
        name_changes_.push_back({op.kind, op.name, "", names_.at(op.name)});
        names_.erase(op.name);
        break;
      case OpKind::rename:
      case OpKind::link:
        // The index is looked up under the old name, so this must precede change_names, which for
        // a rename erases that name.
        name_changes_.push_back({op.kind, op.name, op.new_name, names_.at(op.name)});
        change_names(names_, name_changes_.back());
        break;
    }
  }

  // Group 0 is the folder's pending name changes, group 1 + i file i's pending changes.
  std::vector<std::vector<Choice>> choices(const ExploreLimits& limits) const {
    // Each name change is either lost or landed. A file with nothing pending gives an empty group,
    // which has one empty choice and so does not add to the combinations.
    std::vector<std::vector<int>> variants{std::vector<int>(name_changes_.size(), 2)};
    for (const ModelFile& file : files_) {
      std::vector<int> counts;
      for (const PendingChange& change : file.pending) counts.push_back(change.ways);
      variants.push_back(counts);
    }
    // A double, because the product of many counts could overflow an integer.
    double combinations = 1;
    for (const auto& group : variants) {
      for (int count : group) combinations *= count;
    }
    // With the default limit of 4096, twelve pending changes of 2 ways each are tried in full
    // (2^12 = 4096), while thirteen give 8192 and fall back to prefixes. The decision covers all
    // groups together.
    bool all = combinations <= static_cast<double>(limits.all_combinations_up_to);
    std::vector<std::vector<Choice>> result;
    for (const auto& group : variants)
      result.push_back(all ? every_choice(group) : prefixes(group));
    return result;
  }

  // Builds the folder after a crash: the names first, then the content of each file that still has
  // one. A file left without a name does not appear. Two linked names share one file and one
  // choice, so their contents agree.
  FolderState realize(const std::vector<Choice>& choice) const {
    std::map<std::string, std::size_t> names = durable_names_;
    for (std::size_t i = 0; i < name_changes_.size(); ++i) {
      if (choice[0][i] != kLost) change_names(names, name_changes_[i]);
    }
    FolderState state;
    for (const auto& [name, file] : names) {
      state[name] = content(file, choice[1 + file]);
      if (auto value = attribute(files_[file], choice[1 + file]))
        state[attribute_key(name)] = *value;
    }
    return state;
  }

  std::string describe_choice(const std::vector<Choice>& choice) const {
    // Indexed by Landed, so the order must follow that enum.
    static const char* const kLandedNames[] = {"lost", "landed", "zeros", "cut short",
                                               "shared page lost"};
    std::ostringstream text;
    for (std::size_t i = 0; i < name_changes_.size(); ++i) {
      text << describe({name_changes_[i].kind, name_changes_[i].name, name_changes_[i].new_name})
           << ": " << kLandedNames[choice[0][i]] << "; ";
    }
    for (std::size_t f = 0; f < files_.size(); ++f) {
      for (std::size_t i = 0; i < files_[f].pending.size(); ++i) {
        text << describe(files_[f].pending[i].op) << ": " << kLandedNames[choice[1 + f][i]] << "; ";
      }
    }
    return text.str();
  }

 private:
  // The file a name stands for; FOLDER/~NAME, the file that last had a name now gone.
  ModelFile& named(const std::string& name) {
    // For "d/~x" the folder is "d" and the bare name "~x", so the file is looked up in gone_ under
    // "d/x". A name that is in neither map throws.
    std::string folder = folder_of(name);
    std::string bare = folder.empty() ? name : name.substr(folder.size() + 1);
    if (!bare.starts_with('~')) return files_.at(names_.at(name));
    return files_.at(gone_.at(folder.empty() ? bare.substr(1) : folder + "/" + bare.substr(1)));
  }

  // The attribute a choice of the file's pending changes leaves.
  static std::optional<std::string> attribute(const ModelFile& file, const Choice& choice) {
    // The landed changes are replayed in order, so the last one that landed decides. choice runs
    // parallel to the file's pending changes, data changes included, which are skipped here.
    std::optional<std::string> value = file.durable_attribute;
    for (std::size_t i = 0; i < choice.size(); ++i) {
      const FileOp& op = file.pending[i].op;
      if (choice[i] == kLost || !file.pending[i].is_attribute()) continue;
      if (op.kind == OpKind::set_attribute) value = op.bytes;
      if (op.kind == OpKind::remove_attribute) value.reset();
    }
    return value;
  }

  std::string content(std::size_t file, const Choice& choice) const {
    // Starts from the synced bytes and replays the landed data changes in order. A lost one is
    // skipped, and a later write beyond the resulting end fills the gap with zeros.
    std::string content = files_[file].durable;
    for (std::size_t i = 0; i < choice.size(); ++i) {
      const FileOp& op = files_[file].pending[i].op;
      if (choice[i] == kLost || files_[file].pending[i].is_attribute()) continue;
      if (op.kind == OpKind::truncate) content.resize(op.offset, '\0');
      // An append that lands as zeros: the size grew, the data did not come with it.
      std::uint64_t end = op.offset + op.bytes.size();
      // The size check keeps bytes that are already there: only what lies past the present end
      // becomes zeros.
      if (op.kind == OpKind::write && choice[i] == kZeros && content.size() < end) {
        content.resize(end, '\0');
      }
      if (op.kind == OpKind::write && choice[i] == kLanded)
        write_into(content, op.offset, op.bytes);
      std::uint64_t boundary = (op.offset / kPageSize + 1) * kPageSize;
      // An append of 200 bytes at 4000 keeps 96, up to the boundary at 4096. One that ends within
      // its first page is written whole; that state equals the landed one and is visited once.
      if (op.kind == OpKind::write && choice[i] == kCutShort) {
        write_into(content, op.offset, op.bytes.substr(0, std::min(end, boundary) - op.offset));
      }
      if (op.kind == OpKind::write && choice[i] == kSharedPageLost) {
        // For 200 bytes at 4000, the first 96 become zeros and the other 104 land from 4096 on.
        // ways_to_land offers this way only when the append crosses the boundary, so substr stays
        // within the bytes.
        std::uint64_t lost = boundary - op.offset;
        write_into(content, op.offset, std::string(lost, '\0') + op.bytes.substr(lost));
      }
    }
    return content;
  }

  static std::vector<Choice> every_choice(const std::vector<int>& counts) {
    // Starts with everything lost and, for each change, adds a copy of the choices so far for each
    // further way. Counts {2, 4} give 2 choices after the first change and 8 after the second.
    std::vector<Choice> result{Choice(counts.size(), kLost)};
    for (std::size_t i = 0; i < counts.size(); ++i) {
      // Fixed before the loops, since result grows inside them and the copies must not be copied
      // again for the same change.
      std::size_t known = result.size();
      for (int landed = 1; landed < counts[i]; ++landed) {
        for (std::size_t j = 0; j < known; ++j) {
          result.push_back(result[j]);
          result.back()[i] = landed;
        }
      }
    }
    return result;
  }

  // The first k changes landed, for every k; the last of them also each other way.
  static std::vector<Choice> prefixes(const std::vector<int>& counts) {
    // Counts {2, 4} give {0,0}, {1,0}, {1,2}, {1,3} and {1,1}: five choices instead of eight.
    std::vector<Choice> result{Choice(counts.size(), kLost)};
    for (std::size_t k = 0; k < counts.size(); ++k) {
      Choice landed = result.back();
      for (int way = kZeros; way < counts[k]; ++way) {
        landed[k] = way;
        result.push_back(landed);
      }
      // The landed choice must be pushed last, because the next round takes result.back() as its
      // starting point.
      landed[k] = kLanded;
      result.push_back(landed);
    }
    return result;
  }

  // Files are added but not removed, so the indices held by the name maps and name changes stay
  // valid.
  std::vector<ModelFile> files_;
  // The names as the process sees them, the names a crash is sure to leave, and the last file each
  // unlinked name stood for.
  std::map<std::string, std::size_t> names_, durable_names_, gone_;
  std::vector<NameChange> name_changes_;
};

// The map is sorted by name, so equal states are hashed in the same order and get the same hash.
std::size_t hash_of(const FolderState& state) {
  std::size_t hash = 0;
  for (const auto& [name, content] : state) {
    hash = hash * 31 + std::hash<std::string>{}(name);
    hash = hash * 31 + std::hash<std::string>{}(content);
  }
  return hash;
}

// Calls visit for every combination of one choice from each group.
void for_each_combination(const std::vector<std::vector<Choice>>& groups,
                          const std::function<void(const std::vector<Choice>&)>& visit) {
  // One index per group, counted like an odometer with group 0 turning fastest: sizes 2 and 3 give
  // (0,0), (1,0), (0,1), (1,1), (0,2), (1,2). Each group needs at least one choice.
  std::vector<std::size_t> index(groups.size(), 0);
  std::vector<Choice> combination(groups.size());
  for (;;) {
    for (std::size_t g = 0; g < groups.size(); ++g) combination[g] = groups[g][index[g]];
    visit(combination);
    // An index that reaches its group's size goes back to 0 and carries into the next group. A
    // carry out of the last group means all combinations have been visited.
    std::size_t g = 0;
    while (g < groups.size() && ++index[g] == groups[g].size()) index[g++] = 0;
    if (g == groups.size()) return;
  }
}

}  // namespace

std::string attribute_key(const std::string& name) {
  return name + std::string(kAttributeMark);
}

std::string file_of_attribute_key(const std::string& key) {
  return key.ends_with(kAttributeMark) ? key.substr(0, key.size() - kAttributeMark.size()) : "";
}

std::vector<FileOp> parse_op_log(const std::string& log) {
  std::vector<FileOp> ops;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) throw std::runtime_error("op log: unterminated line");
    std::istringstream line(log.substr(at, end - at));
    // Moved past the newline before any bytes are taken: the data follows its line directly and
    // may itself hold newlines. In "write a 0 3", newline, "xyzsync a", newline, the second
    // operation starts right after xyz.
    at = end + 1;
    std::string kind;
    line >> kind;
    if (!kKindNames.contains(kind)) throw std::runtime_error("op log: unknown operation " + kind);
    FileOp op{kKindNames.at(kind)};
    if (op.kind != OpKind::sync_folder) line >> op.name;
    // A folder sync without a name is valid, but the failed read sets the stream's fail state. It
    // is cleared so that the check below does not call the line malformed.
    if (op.kind == OpKind::sync_folder && !(line >> op.name)) line.clear();  // the only one
    if (op.kind == OpKind::rename || op.kind == OpKind::link) line >> op.new_name;
    if (op.kind == OpKind::truncate || op.kind == OpKind::write) line >> op.offset;
    if (op.kind == OpKind::write || op.kind == OpKind::set_attribute) {
      std::size_t length = 0;
      line >> length;
      if (at + length > log.size()) throw std::runtime_error("op log: write cut short");
      op.bytes = log.substr(at, length);
      at += length;
    }
    // One check covers the fields read above: a missing or unreadable one leaves the stream
    // failed.
    if (!line) throw std::runtime_error("op log: malformed " + kind);
    ops.push_back(std::move(op));
  }
  return ops;
}

std::string describe(const FileOp& op) {
  switch (op.kind) {
    case OpKind::create:
      return "create " + op.name;
    case OpKind::write:
      return "write " + op.name + " at " + std::to_string(op.offset) + " +" +
             std::to_string(op.bytes.size());
    case OpKind::truncate:
      return "truncate " + op.name + " to " + std::to_string(op.offset);
    case OpKind::sync:
      return "sync " + op.name;
    case OpKind::sync_data:
      return "datasync " + op.name;
    case OpKind::set_attribute:
      return "setattr " + op.name + " +" + std::to_string(op.bytes.size());
    case OpKind::remove_attribute:
      return "removeattr " + op.name;
    case OpKind::sync_folder:
      return op.name.empty() ? "sync folder" : "sync folder " + op.name;
    case OpKind::unlink:
      return "unlink " + op.name;
    case OpKind::rename:
      return "rename " + op.name + " to " + op.new_name;
    case OpKind::link:
      return "link " + op.name + " as " + op.new_name;
  }
  return "?";
}

void explore_crash_states(const FolderState& initial, const std::vector<FileOp>& ops,
                          const ExploreLimits& limits,
                          const std::function<void(const CrashState&)>& visit) {
  Model model(initial);
  // The states are visited before the next operation is applied, so done = 0 gives the initial
  // folder and the last round comes after all operations. That makes ops.size() + 1 crash points.
  for (std::size_t done = 0;; ++done) {
    // Kept per crash point: a state seen after one operation is visited again if it can also arise
    // after the next.
    std::set<std::size_t> seen;
    for_each_combination(model.choices(limits), [&](const std::vector<Choice>& choice) {
      CrashState state{done, model.realize(choice), {}};
      state.hash = hash_of(state.files);
      if (!seen.insert(state.hash).second) return;
      // The text is built after the duplicate check, so it describes the first choice found that
      // leads to this state.
      state.choice = model.describe_choice(choice);
      visit(state);
    });
    if (done == ops.size()) return;
    model.apply(ops[done]);
  }
}

}  // namespace pbload::testing
