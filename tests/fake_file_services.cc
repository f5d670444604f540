// The in-memory file services behind the driver's fault table.
#include "tests/fake_file_services.h"

#include <algorithm>
#include <cstring>

#include "undo/undo_record.h"

namespace pbload {

// Plays source, phone book, undo, lock and replacement files out of one map from name to entry,
// files_, without touching a disk. FakeFileServices opens or creates entries and hands out small
// handles that keep a reference to it, so it must outlive them. Some handles find their entry by
// name, others by inode, which decides what they see after a rename or removal. Calls that can
// fail on demand go through fault_for, which counts them by kind, runs planned actions and returns
// the planned error. open_inodes_ lists the open undo and lock files for the busy checks on
// removal.
ReadResult MemorySourceFile::read(std::span<char> into) {
  // read_size_ caps a read below what the caller asks, which forces short reads. With 10 bytes
  // left, a cap of 4 and a large buffer, the counts are 4, 4, 2 and then 0, which marks the end.
  std::size_t count = std::min({into.size(), read_size_, bytes_.size()});
  std::memcpy(into.data(), bytes_.data(), count);
  // The view itself is the read position: what was handed out is cut from its front. It does not
  // own the bytes, so they must outlive this object.
  bytes_.remove_prefix(count);
  return {count, {}};
}

class FakeSourceFile final : public SourceFile {
 public:
  FakeSourceFile(FakeFileServices& services, const std::string& name)
      : services_(services), name_(name) {}

  ReadResult read(std::span<char> into) override {
    // Asked before the lookup, because an action fired here may change the file, and this read
    // then sees what the action left.
    if (std::error_code error = services_.fault_for(FakeCall::read)) return {0, error};
    const std::string& bytes = services_.file_named(name_).bytes;
    // The inner min keeps the subtraction from wrapping round when the file has become shorter
    // than offset_; the count is then 0, as at the end.
    std::size_t count = std::min(
        {into.size(), services_.read_size_, bytes.size() - std::min(offset_, bytes.size())});
    std::memcpy(into.data(), bytes.data() + offset_, count);
    offset_ += count;
    return {count, {}};
  }
  bool is_stream() const override { return services_.file_named(name_).stream; }
  // The first field is 0 for the files here, so the inode alone tells two of them apart.
  FileIdentity identity() const override { return {0, services_.file_named(name_).inode}; }

 private:
  FakeFileServices& services_;
  std::string name_;
  std::size_t offset_ = 0;
};

class FakePhoneBookFile final : public PhoneBookFile {
 public:
  // The size at open is the smaller of stale_size_ and the true size, so a test can make the open
  // see an outdated, shorter file. With 300 bytes and a stale size of 200, size_at_open() gives
  // 200, proven_size() gives 300, and appends start at 200 until append_at() moves them.
  FakePhoneBookFile(FakeFileServices& services, const std::string& name)
      : services_(services),
        name_(name),
        size_at_open_(std::min<std::uint64_t>(services.stale_size_, bytes().size())),
        end_(size_at_open_) {}

  FileIdentity identity() const override { return {0, services_.file_named(name_).inode}; }
  std::uint64_t size_at_open() const override { return size_at_open_; }
  // Measures the bytes afresh, so growth since the open shows. On a fault the caller's size is
  // left untouched.
  std::error_code proven_size(std::uint64_t& size) override {
    if (std::error_code error = services_.fault_for(FakeCall::prove_end)) return error;
    size = bytes().size();
    return {};
  }
  // Moves where the next append lands without touching the bytes; the place may lie before or past
  // the present end.
  void append_at(std::uint64_t end) override { end_ = end; }
  std::uint64_t link_count() const override { return services_.file_named(name_).kind.links; }
  // The name this file was opened under does not count. Another name does when its entry carries
  // the same inode, as after add_hard_link.
  bool is_also_named(const std::string& name) const override {
    auto found = services_.files_.find(name);
    return name != name_ && found != services_.files_.end() &&
           found->second.inode == services_.file_named(name_).inode;
  }
  bool append_only() const override { return services_.file_named(name_).kind.append_only; }

  ReadResult read_at(std::uint64_t offset, std::span<std::byte> into) override {
    if (std::error_code error = services_.fault_for(FakeCall::read_back)) return {0, error};
    const std::string& all = bytes();
    // Clamped so that a read at or past the end returns 0 bytes and no error. In a file of 10
    // bytes, offset 8 with room for 4 gives 2.
    std::size_t from = std::min<std::size_t>(static_cast<std::size_t>(offset), all.size());
    std::size_t count = std::min(into.size(), all.size() - from);
    std::memcpy(into.data(), all.data() + from, count);
    return {count, {}};
  }
  // At the end this run tracks, as the platform writes: over whatever lies there.
  std::error_code append(std::span<const std::byte> data) override {
    std::error_code error = services_.fault_for(FakeCall::append);
    // A failed append still writes the first half of the data, like a disk that fills midway: of
    // 10 bytes, 5 land and end_ moves by 5. The caller is left with a torn tail to cut back.
    if (error) data = data.first(data.size() / 2);
    std::string& all = bytes();
    const auto at = static_cast<std::size_t>(end_);
    // An end past the file's size is filled with zero bytes first, which also keeps the replace
    // below within range.
    if (all.size() < at) all.resize(at);
    // Replaces what overlaps and extends with the rest. For 10 bytes in the file, an end at 8 and
    // 4 bytes of data, 2 old bytes are replaced by 4 and the size becomes 12.
    all.replace(at, std::min(all.size() - at, data.size()),
                reinterpret_cast<const char*>(data.data()), data.size());
    end_ += data.size();
    return error;
  }
  std::error_code sync_data() override { return services_.fault_for(FakeCall::sync); }
  // Counted apart from sync_data, so a plan can fail one and let the other pass. The sync_undo
  // count is shared with FakeCreatedFile::sync and with sync_folder_of for names that are not
  // beacons.
  std::error_code sync_all() override { return services_.fault_for(FakeCall::sync_undo); }
  std::error_code truncate(std::uint64_t size) override {
    if (std::error_code error = services_.fault_for(FakeCall::cut_back)) return error;
    bytes().resize(static_cast<std::size_t>(size));  // in memory: never past size_t
    // The append position follows the cut, or the next append would fill the gap with zeros or
    // write at the old place.
    end_ = size;
    return {};
  }

  // An absent attribute gives exists false and no error, while a lack of attribute support gives
  // an error. Neither counts as a read_undo call, so planned call numbers start with the first
  // attribute really read.
  UndoEvidence read_undo_attribute(const char* key) override {
    UndoEvidence found;
    if (!services_.attributes_supported_) {
      found.error = std::make_error_code(std::errc::not_supported);
      return found;
    }
    const FakeFileServices::File& file = services_.file_named(name_);
    if (std::strcmp(key, kUndoAttributeName) != 0) {
      // For other keys just the presence is reported; size and bytes stay as they were
      // initialised.
      found.exists = file.other_attributes.contains(key);
      return found;
    }
    found.exists = file.has_attribute;
    if (!found.exists) return found;
    // The bytes are filled in below even when a fault is planned, so a caller has to look at error
    // before it uses them.
    found.error = services_.fault_for(FakeCall::read_undo);
    // Content longer than the fixed buffer is cut to fit, and size then equals the buffer's size.
    found.size = std::min(file.attribute.size(), found.bytes.size());
    std::memcpy(found.bytes.data(), file.attribute.data(), found.size);
    return found;
  }
  // Creates and never overwrites: a key already present gives file_exists and keeps its old value.
  // The support check comes before fault_for, so an unsupported attempt is not counted as a
  // write_undo call.
  std::error_code create_undo_attribute(const char* key, std::span<const std::byte> data) override {
    if (!services_.attributes_supported_) return std::make_error_code(std::errc::not_supported);
    if (std::error_code error = services_.fault_for(FakeCall::write_undo)) return error;
    FakeFileServices::File& file = services_.file_named(name_);
    if (std::strcmp(key, kUndoAttributeName) != 0) {
      // try_emplace leaves an existing value alone and reports it through made.
      auto [at, made] = file.other_attributes.try_emplace(
          key, reinterpret_cast<const char*>(data.data()), data.size());
      return made ? std::error_code{} : std::make_error_code(std::errc::file_exists);
    }
    if (file.has_attribute) return std::make_error_code(std::errc::file_exists);
    file.has_attribute = true;
    file.attribute.assign(reinterpret_cast<const char*>(data.data()), data.size());
    return {};
  }
  // Removing an attribute that is not there succeeds, so a repeated removal does no harm.
  std::error_code remove_undo_attribute(const char* key) override {
    if (std::error_code error = services_.fault_for(FakeCall::empty_undo)) return error;
    if (std::strcmp(key, kUndoAttributeName) != 0) {
      services_.file_named(name_).other_attributes.erase(key);
      return {};
    }
    // Clearing the flag is enough: the old bytes stay in the entry, but readers test has_attribute
    // first.
    services_.file_named(name_).has_attribute = false;
    return {};
  }

  std::error_code find_real_name(std::string& name) override {
    // The name is filled in even when real_name_error_ is set; the error alone tells the caller
    // that the search failed.
    name = name_;
    return services_.real_name_error_;
  }
  UndoEvidence read_undo_file(const std::string& undo_name) override {
    UndoEvidence contents;
    contents.place = UndoPlace::file_beside;
    auto found = services_.files_.find(undo_name);
    // A missing undo file is an ordinary answer, not an error: exists stays false and no read_undo
    // call is counted.
    if (found == services_.files_.end()) return contents;
    const FakeFileServices::File& file = found->second;
    contents.exists = true;
    contents.regular = file.kind.regular;
    contents.owner_may_write = file.kind.owner_may_write;
    contents.owner_name = "intruder";
    // Contents are read just for a regular file that its owner may write. Otherwise the evidence
    // goes back with its flags and owner name but without bytes, and the fault counter does not
    // move.
    if (!contents.regular || !contents.owner_may_write) return contents;
    contents.error = services_.fault_for(FakeCall::read_undo);
    contents.size = std::min(file.bytes.size(), contents.bytes.size());
    std::memcpy(contents.bytes.data(), file.bytes.data(), contents.size);
    return contents;
  }
  // Defined further down, because it makes a FakeCreatedFile and needs that type complete.
  Opened<CreatedFile> create_undo_file(const std::string& name) override;

 private:
  // Looked up by name on each use and not kept, so a file put under this name later is what this
  // handle then reads and writes.
  std::string& bytes() { return services_.file_named(name_).bytes; }

  // services_ and name_ must stay declared before size_at_open_: its initialiser calls bytes(),
  // which uses both, and members are initialised in order of declaration.
  FakeFileServices& services_;
  std::string name_;
  std::uint64_t size_at_open_;
  std::uint64_t end_;
};

// A created file, reached through its inode as a descriptor would: under any name.
class FakeCreatedFile final : public CreatedFile {
 public:
  // Enters the inode as open, so that is_open() reports the file and remove() can refuse it until
  // close().
  FakeCreatedFile(FakeFileServices& services, std::uint64_t inode, bool beacon)
      : services_(services), inode_(inode), beacon_(beacon) {
    services_.open_inodes_.push_back(inode_);
  }
  ~FakeCreatedFile() override { close(); }
  // Erasing by value makes a second close do nothing, so the destructor may follow an explicit
  // close.
  void close() override { std::erase(services_.open_inodes_, inode_); }

  std::error_code write(std::span<const std::byte> data) override {
    if (std::error_code error =
            services_.fault_for(beacon_ ? FakeCall::beacon : FakeCall::write_undo)) {
      return error;
    }
    // When the file was removed while open, no entry has this inode. The write then succeeds
    // without effect, much as a write to an unlinked file does on POSIX systems.
    if (std::string* bytes = file_bytes()) {
      bytes->append(reinterpret_cast<const char*>(data.data()), data.size());
    }
    return {};
  }
  // Writes from the start and keeps any tail: 4 bytes over a file of 10 leave the last 6 as they
  // were. Longer data extends the file.
  std::error_code overwrite(std::span<const std::byte> data) override {
    if (std::error_code error = services_.fault_for(FakeCall::empty_undo)) return error;
    if (std::string* bytes = file_bytes()) {
      bytes->replace(0, std::min(bytes->size(), data.size()),
                     reinterpret_cast<const char*>(data.data()), data.size());
    }
    return {};
  }
  std::error_code sync() override { return services_.fault_for(FakeCall::sync_undo); }
  // Shares the empty_undo count with overwrite, truncate_file and remove_undo_attribute, so a
  // planned call number has to count them together.
  std::error_code truncate(std::uint64_t size) override {
    if (std::error_code error = services_.fault_for(FakeCall::empty_undo)) return error;
    if (std::string* bytes = file_bytes()) bytes->resize(static_cast<std::size_t>(size));
    return {};
  }

 private:
  // Searching by inode keeps the handle on its file after a rename. Null means no name refers to
  // it any more.
  std::string* file_bytes() {
    for (auto& [name, file] : services_.files_) {
      if (file.inode == inode_) return &file.bytes;
    }
    return nullptr;
  }

  FakeFileServices& services_;
  std::uint64_t inode_;
  // Chooses the fault kind for write(); overwrite, sync and truncate count as undo calls whatever
  // its value.
  bool beacon_;
};

// The ending of the name is the sole mark of a beacon. Creation, removal and folder sync use it to
// pick the fault kind to count.
bool is_beacon(const std::string& name) {
  return name.ends_with(kBeaconEnding);
}

void FakeFileServices::add_file(const std::string& name, std::string bytes, bool stream,
                                FakeFileKind kind) {
  // A name already present is replaced by a new entry with a fresh inode and no attributes, so
  // handles that search by the old inode no longer reach it.
  files_[name] = File{std::move(bytes), stream, kind, next_inode_++, false, {}, {}};
}

// Null means there is no such file, while an empty file gives a pointer to an empty string. No
// fault call is counted, so a test can look without disturbing its plan.
const std::string* FakeFileServices::contents(const std::string& name) const {
  auto found = files_.find(name);
  return found == files_.end() ? nullptr : &found->second.bytes;
}

// Stands for another program replacing the file: the name stays, but the inode is new, so a
// comparison of identities notices the change.
void FakeFileServices::write_as_another(const std::string& name, std::string bytes) {
  files_.erase(name);
  add_file(name, std::move(bytes));
}

// Counts from 1 for each kind of call, whether or not it fails. A fault on call 2 lets call 1 pass
// and fails call 2; a sticky one fails 3, 4 and later calls too. The first matching fault in the
// list decides the error.
std::error_code FakeFileServices::fault_for(FakeCall call) {
  int count = ++calls_[static_cast<std::size_t>(call)];
  // Actions run before faults are looked up, so one call can both change the files and fail.
  for (const Action& action : actions_) {
    if (action.call == call && action.on_call == count) action.run();
  }
  for (const FakeFault& fault : faults_) {
    if (fault.call == call && (count == fault.on_call || (fault.sticky && count > fault.on_call))) {
      return std::make_error_code(fault.error);
    }
  }
  return {};
}

Opened<SourceFile> FakeFileServices::open_source(const char* name) {
  if (std::error_code error = fault_for(FakeCall::open_source)) return {nullptr, error};
  if (!files_.contains(name))
    return {nullptr, std::make_error_code(std::errc::no_such_file_or_directory)};
  return {std::make_unique<FakeSourceFile>(*this, name), {}};
}

Opened<PhoneBookFile> FakeFileServices::open_phone_book(const char* name, Missing missing) {
  if (!files_.contains(name)) {
    if (missing == Missing::refuse)
      return {nullptr, std::make_error_code(std::errc::no_such_file_or_directory)};
    // The empty file is made before the fault check, so a failed open can leave a new file behind.
    // With Missing::refuse, nothing is made and the call is not counted.
    add_file(name, "");
  }
  if (std::error_code error = fault_for(FakeCall::open_phone_book)) return {nullptr, error};
  if (!files_.at(name).kind.regular)
    return {nullptr, std::make_error_code(std::errc::invalid_argument)};
  return {std::make_unique<FakePhoneBookFile>(*this, name), {}};
}

Opened<CreatedFile> FakePhoneBookFile::create_undo_file(const std::string& name) {
  // An existing name is refused before anything is counted, so the beacon and write_undo counters
  // advance only for a free name.
  if (services_.files_.contains(name)) {
    return {nullptr, std::make_error_code(std::errc::file_exists)};
  }
  const bool beacon = is_beacon(name);
  // Creation and the first write count under the same kind: when nothing of that kind came
  // earlier, creating is call 1 and writing is call 2. A fault here returns before add_file, so no
  // empty file remains.
  if (std::error_code error =
          services_.fault_for(beacon ? FakeCall::beacon : FakeCall::write_undo)) {
    return {nullptr, error};
  }
  services_.add_file(name, "");
  return {std::make_unique<FakeCreatedFile>(services_, services_.files_.at(name).inode, beacon),
          {}};
}

// Plants an attribute directly, past the fault plan and the support flag. The file must exist,
// since at() throws otherwise.
void FakeFileServices::set_attribute(const std::string& name, std::string bytes) {
  files_.at(name).has_attribute = true;
  files_.at(name).attribute = std::move(bytes);
}

const std::string* FakeFileServices::other_attribute(const std::string& file,
                                                     const std::string& name) const {
  auto found = files_.find(file);
  if (found == files_.end()) return nullptr;
  auto attribute = found->second.other_attributes.find(name);
  return attribute == found->second.other_attributes.end() ? nullptr : &attribute->second;
}

const std::string* FakeFileServices::attribute(const std::string& name) const {
  auto found = files_.find(name);
  // The flag has to be tested, because a removed attribute leaves its old bytes in the entry.
  if (found == files_.end() || !found->second.has_attribute) return nullptr;
  return &found->second.attribute;
}

std::error_code FakeFileServices::truncate_file(const std::string& name, std::uint64_t size) {
  if (std::error_code error = fault_for(FakeCall::empty_undo)) return error;
  auto found = files_.find(name);
  if (found == files_.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
  found->second.bytes.resize(static_cast<std::size_t>(size));
  return {};
}

// Compares inodes, not names, so a file renamed while open still counts as open under its new
// name.
bool FakeFileServices::is_open(const std::string& name) const {
  auto found = files_.find(name);
  return found != files_.end() &&
         std::find(open_inodes_.begin(), open_inodes_.end(), found->second.inode) !=
             open_inodes_.end();
}

std::error_code FakeFileServices::remove(const std::string& name) {
  if (std::error_code error = fault_for(is_beacon(name) ? FakeCall::beacon : FakeCall::remove_undo))
    return error;
  // With this switch on, a handle has to be closed before its file can be removed, as on platforms
  // that refuse to delete open files. With it off, the entry goes and the handle finds nothing.
  if (refuse_removing_open_ && is_open(name)) {
    return std::make_error_code(std::errc::device_or_resource_busy);
  }
  if (files_.erase(name) == 0) return std::make_error_code(std::errc::no_such_file_or_directory);
  return {};
}

// Memory has no folder to flush, so the call exists for its place in the fault plan.
std::error_code FakeFileServices::sync_folder_of(const std::string& name) {
  return fault_for(is_beacon(name) ? FakeCall::beacon : FakeCall::sync_undo);
}

// A file the replace writes, reached through its inode as a descriptor would.
class FakeNewFile final : public NewFile {
 public:
  FakeNewFile(FakeFileServices& services, std::uint64_t inode) : services_(services), inode_(inode) {}
  std::error_code write(std::span<const std::byte> data) override {
    if (std::error_code error = services_.fault_for(FakeCall::write_new)) return error;
    // Visits each entry with this inode, because a hard link here is a second entry with its own
    // copy of the bytes.
    for (auto& [name, file] : services_.files_) {
      if (file.inode == inode_) file.bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
    }
    return {};
  }
  std::error_code finish() override { return services_.fault_for(FakeCall::sync_new); }

 private:
  FakeFileServices& services_;
  std::uint64_t inode_;
};

class FakeHeldFile final : public HeldFile {
 public:
  // Takes the bytes by value, so later changes in files_ do not reach a file already held.
  FakeHeldFile(FakeFileServices& services, std::string bytes, std::uint32_t owner)
      : services_(services), bytes_(std::move(bytes)), owner_(owner) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::uint32_t owner() const override { return owner_; }
  ReadResult read_at(std::uint64_t offset, std::span<std::byte> into) override {
    if (std::error_code error = services_.fault_for(FakeCall::read_held)) return {0, error};
    std::size_t from = std::min<std::size_t>(static_cast<std::size_t>(offset), bytes_.size());
    std::size_t count = std::min(into.size(), bytes_.size() - from);
    std::memcpy(into.data(), bytes_.data() + from, count);
    return {count, {}};
  }

 private:
  FakeFileServices& services_;
  std::string bytes_;  // under the lock, as it was when held
  std::uint32_t owner_;
};

std::error_code FakeFileServices::identity_of_name(const std::string& name, FileIdentity& identity) {
  auto found = files_.find(name);
  if (found == files_.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
  identity = {0, found->second.inode};
  return {};
}

std::error_code FakeFileServices::owner_of_name(const std::string& name, std::uint32_t& owner) {
  auto found = files_.find(name);
  if (found == files_.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
  owner = found->second.kind.owner;
  return {};
}

// Permission is decided by the fault plan alone; the name plays no part.
std::error_code FakeFileServices::may_replace(const std::string&) {
  return fault_for(FakeCall::may_replace);
}

// The second name, the file to resemble, is ignored: the new entry gets the default kind. An
// existing name is refused, not emptied.
Opened<NewFile> FakeFileServices::create_file_like(const std::string& name, const std::string&) {
  if (std::error_code error = fault_for(FakeCall::create_new)) return {nullptr, error};
  if (files_.contains(name)) return {nullptr, std::make_error_code(std::errc::file_exists)};
  add_file(name, "");
  return {std::make_unique<FakeNewFile>(*this, files_.at(name).inode), {}};
}

std::error_code FakeFileServices::add_hard_link(const std::string& existing,
                                                const std::string& new_name) {
  if (std::error_code error = fault_for(FakeCall::link)) return error;
  if (!hard_links_) return std::make_error_code(std::errc::operation_not_permitted);
  if (files_.contains(new_name)) return std::make_error_code(std::errc::file_exists);
  // Copies the whole entry, inode included, so is_also_named and identity_of_name see one file
  // under two names. The bytes are a copy per name; a later change reaches both just where the
  // writer visits each match.
  files_[new_name] = files_.at(existing);
  return {};
}

std::error_code FakeFileServices::rename_over(const std::string& from, const std::string& to) {
  if (std::error_code error = fault_for(FakeCall::rename)) return error;
  auto found = files_.find(from);
  if (found == files_.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
  File moved = found->second;
  // Erased before the target is written, so that renaming a file to its own name keeps it. The
  // inode and attributes travel with the entry, and whatever stood under the target name is gone.
  files_.erase(found);
  files_[to] = std::move(moved);
  return {};
}

Opened<HeldFile> FakeFileServices::hold(const std::string& name) {
  if (std::error_code error = fault_for(FakeCall::hold)) return {nullptr, error};
  auto found = files_.find(name);
  if (found == files_.end()) return {nullptr, std::make_error_code(std::errc::no_such_file_or_directory)};
  if (!found->second.kind.regular) return {nullptr, std::make_error_code(std::errc::invalid_argument)};
  // The flag comes with the file's kind and marks a lock held elsewhere; hold() does not set it
  // itself.
  if (found->second.kind.held)
    return {nullptr, std::make_error_code(std::errc::resource_unavailable_try_again)};
  return {std::make_unique<FakeHeldFile>(*this, found->second.bytes, found->second.kind.owner), {}};
}

}  // namespace pbload

namespace pbload {

// The run's own lock file, reached through its inode as a descriptor would.
class FakeHeldLockFile final : public HeldLockFile {
 public:
  FakeHeldLockFile(FakeFileServices& services, std::uint64_t inode)
      : services_(services), inode_(inode) {
    services_.open_inodes_.push_back(inode_);
  }
  ~FakeHeldLockFile() override { close(); }
  std::error_code rewrite(std::uint64_t offset, std::span<const std::byte> data) override {
    // Comes before fault_for, so a rewrite after close() fails without using up a make_lock call.
    if (closed_) return std::make_error_code(std::errc::bad_file_descriptor);
    if (std::error_code error = services_.fault_for(FakeCall::make_lock)) return error;
    for (auto& [name, file] : services_.files_) {
      if (file.inode != inode_) continue;
      const auto at = static_cast<std::size_t>(offset);
      // Grows the file with zero bytes but never shortens it. With 4 bytes present, 3 bytes
      // written at offset 6 give a size of 9 with bytes 4 and 5 zero; older content past the
      // written part stays.
      if (file.bytes.size() < at + data.size()) file.bytes.resize(at + data.size());
      file.bytes.replace(at, data.size(), reinterpret_cast<const char*>(data.data()), data.size());
    }
    return {};
  }
  void close() override {
    closed_ = true;
    std::erase(services_.open_inodes_, inode_);
  }

 private:
  FakeFileServices& services_;
  std::uint64_t inode_;
  bool closed_ = false;
};

class FakeRenewal final : public Renewal {
 public:
  explicit FakeRenewal(FakeFileServices& services) : services_(services) {}
  // Stopping here too means a forgotten stop() cannot leave a task that renew_lock would still
  // run.
  ~FakeRenewal() override { stop(); }
  // There is one slot for the task, so this clears whichever renewal was started last.
  void stop() override { services_.renewal_ = {}; }

 private:
  FakeFileServices& services_;
};

std::error_code FakeFileServices::create_lock_file(const std::string& name,
                                                   std::span<const std::byte> content,
                                                   std::unique_ptr<HeldLockFile>& held) {
  if (std::error_code error = fault_for(FakeCall::make_lock)) return error;
  // Refusing an existing name is what makes the lock exclusive. held is set only on success, so on
  // error the caller's pointer is as before.
  if (files_.contains(name)) return std::make_error_code(std::errc::file_exists);
  add_file(name, std::string(reinterpret_cast<const char*>(content.data()), content.size()));
  held = std::make_unique<FakeHeldLockFile>(*this, files_.at(name).inode);
  return {};
}

std::error_code FakeFileServices::read_lock_file(const char* name, std::span<std::byte> into,
                                                 std::size_t& count) {
  // Zeroed first, so an error never leaves an old count with the caller.
  count = 0;
  if (std::error_code error = fault_for(FakeCall::read_lock)) return error;
  auto found = files_.find(name);
  if (found == files_.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
  // A longer lock file is cut to the buffer without an error, so a full buffer may mean there was
  // more.
  count = std::min(into.size(), found->second.bytes.size());
  std::memcpy(into.data(), found->second.bytes.data(), count);
  return {};
}

std::error_code FakeFileServices::rename_lock_file(const std::string& from, const std::string& to) {
  if (std::error_code error = fault_for(FakeCall::rename_lock)) return error;
  auto found = files_.find(from);
  if (found == files_.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
  // Taken out and erased before the target is assigned, which keeps the file when both names are
  // equal. An existing target is replaced, and the inode moves along, so an open FakeHeldLockFile
  // still reaches it.
  File file = std::move(found->second);
  files_.erase(found);
  files_[to] = std::move(file);
  return {};
}

std::error_code FakeFileServices::remove_lock_file(const char* name) {
  if (std::error_code error = fault_for(FakeCall::remove_lock)) return error;
  // Under this switch the run has to close its own lock file before removing it.
  if (refuse_removing_open_ && is_open(name)) {
    return std::make_error_code(std::errc::device_or_resource_busy);
  }
  if (files_.erase(name) == 0) return std::make_error_code(std::errc::no_such_file_or_directory);
  return {};
}

// Nothing sleeps: the clock jumps and the hook runs after it. The hook gets the total paused so
// far, so pauses of 100 and 250 call it with 100 and then 350.
void FakeFileServices::pause(std::uint32_t milliseconds) {
  clock_ += milliseconds;
  paused_ += milliseconds;
  if (on_pause_) on_pause_(paused_);
}

// The interval is ignored and no thread starts. The task waits in renewal_ until a test calls
// renew_lock(), which makes the moment of renewal repeatable.
std::unique_ptr<Renewal> FakeFileServices::start_renewal(std::uint32_t, const RenewalTask& task) {
  renewal_ = task;
  return std::make_unique<FakeRenewal>(*this);
}

void FakeFileServices::renew_lock() {
  // The null check covers a renewal never started or already stopped; the call then does nothing.
  if (renewal_.run != nullptr) renewal_.run(renewal_.context);
}

}  // namespace pbload
