// An in-memory FileServices for tests: named files, and faults set in data.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_replace.h"
#include "platform/file_services.h"

namespace pbload {

// A source over bytes in memory, delivered at most read_size bytes a read.
class MemorySourceFile final : public SourceFile {
 public:
  MemorySourceFile(std::string_view bytes, std::size_t read_size, bool stream = false,
                   FileIdentity identity = {})
      : bytes_(bytes), read_size_(read_size), stream_(stream), identity_(identity) {}

  ReadResult read(std::span<char> into) override;
  bool is_stream() const override { return stream_; }
  FileIdentity identity() const override { return identity_; }

 private:
  std::string_view bytes_;
  std::size_t read_size_;
  bool stream_;
  FileIdentity identity_;
};

enum class FakeCall {
  open_source,
  open_phone_book,
  read,
  append,
  sync,         // of PHONEBK's data
  cut_back,     // truncating PHONEBK
  read_back,    // reading PHONEBK
  read_undo,    // reading the attribute or the file beside
  write_undo,   // creating the attribute, or creating or writing the file beside
  sync_undo,    // syncing PHONEBK with its attribute, or the file beside or its folder
  empty_undo,   // removing the attribute, or truncating the file beside or zeroing it
  remove_undo,  // removing the file beside's name
  beacon,       // any change to the beacon: creating or writing it, syncing its name, removing it
  may_replace,  // asking whether this user may replace PHONEBK
  create_new,   // creating a file the replace writes: the new book or the old one's copy
  write_new,    // writing one
  sync_new,     // syncing and closing one
  link,         // giving PHONEBK a second name
  rename,       // renaming a name beside PHONEBK
  hold,         // opening a name beside PHONEBK under the loaders' lock
  read_held,    // reading a file so held
  prove_end,    // learning PHONEBK's size from its file system
  make_lock,    // creating the lock file
  read_lock,    // reading a lock file afresh
  rename_lock,  // renaming a lock file judged gone
  remove_lock,  // removing a lock file's name
  kCount
};

// Makes the on_call-th call of a kind fail with error (and every later one if sticky).
// A failing append first writes half of its bytes, as a full disk would.
struct FakeFault {
  FakeCall call;
  int on_call = 1;
  std::errc error = std::errc::io_error;
  bool sticky = false;
};

// What a file is, beyond its bytes.
struct FakeFileKind {
  bool regular = true;
  bool owner_may_write = true;  // its owner could write the phone book
  std::uint64_t links = 1;
  bool append_only = false;
  bool held = false;  // a live run holds the loaders' lock on it
  std::uint32_t owner = 0;
};

class FakeFileServices final : public FileServices, public ReplaceFiles, public LockFileServices {
 public:
  void add_file(const std::string& name, std::string bytes, bool stream = false,
                FakeFileKind kind = {});
  // The undo attribute of a file, or nullptr when it has none.
  void set_attribute(const std::string& name, std::string bytes);
  const std::string* attribute(const std::string& name) const;
  // Another attribute of a file than the undo record, or nullptr when it has none.
  const std::string* other_attribute(const std::string& file, const std::string& name) const;
  // A file system that keeps no attributes: the undo record goes beside.
  void keep_no_attributes() { attributes_supported_ = false; }
  // PHONEBK's real name cannot be found, with this error.
  void hide_real_name(std::errc error) { real_name_error_ = std::make_error_code(error); }
  // The bytes of a file, or nullptr when there is none of that name.
  const std::string* contents(const std::string& name) const;
  std::uint64_t inode_of(const std::string& name) const { return files_.at(name).inode; }
  void fail(const FakeFault& fault) { faults_.push_back(fault); }
  // Runs action just before the on_call-th call of a kind: another program at work.
  void before_call(FakeCall call, int on_call, std::function<void()> action) {
    actions_.push_back({call, on_call, std::move(action)});
  }
  // Puts a new file of bytes under name, as another program would.
  void write_as_another(const std::string& name, std::string bytes);
  void set_read_size(std::size_t bytes) { read_size_ = bytes; }

  // PHONEBK's size as this view's cache has it, where it differs from the file's own.
  void keep_stale_size(std::uint64_t size) { stale_size_ = size; }
  // A view that refuses to remove a file still open (EBUSY), as smbnetfs does.
  void refuse_removing_open_files() { refuse_removing_open_ = true; }
  // Who this process is, and what process_liveness says of any other.
  void set_process(ProcessIdentity self) { process_ = std::move(self); }
  void set_liveness(ProcessLiveness liveness) { liveness_ = liveness; }
  // Run at every pause of a run watching a lease, with the milliseconds waited in all.
  void on_pause(std::function<void(std::uint64_t waited)> watch) { on_pause_ = std::move(watch); }
  // Runs the renewal once, as its timer would.
  void renew_lock();
  std::uint64_t clock() const { return clock_; }
  void advance_clock(std::uint64_t milliseconds) { clock_ += milliseconds; }

  bool interrupts_guarded() const { return interrupt_.run != nullptr; }
  bool interrupts_held() const { return interrupts_held_; }

  Opened<SourceFile> open_source(const char* name) override;
  Opened<PhoneBookFile> open_phone_book(const char* name, Missing missing) override;
  std::error_code truncate_file(const std::string& name, std::uint64_t size) override;
  std::error_code remove(const std::string& name) override;
  std::error_code sync_folder_of(const std::string& name) override;
  void on_interrupt(const InterruptAction& action) override { interrupt_ = action; }
  void hold_interrupts() override { interrupts_held_ = true; }
  ReplaceFiles& replace_files() override { return *this; }

  // The replace's calls: a hard link is a second name of the same inode (with a copy of
  // the bytes: under the lock they do not change), unless links are refused.
  void keep_no_hard_links() { hard_links_ = false; }
  std::error_code identity_of_name(const std::string& name, FileIdentity& identity) override;
  std::error_code may_replace(const std::string& name) override;
  Opened<NewFile> create_file_like(const std::string& name, const std::string& like) override;
  std::error_code add_hard_link(const std::string& existing, const std::string& new_name) override;
  std::error_code rename_over(const std::string& from, const std::string& to) override;
  Opened<HeldFile> hold(const std::string& name) override;
  bool held_open(std::error_code) const override { return false; }
  std::error_code owner_of_name(const std::string& name, std::uint32_t& owner) override;
  std::uint32_t this_user() const override { return 0; }
  std::string user_name(std::uint32_t user) const override { return "user" + std::to_string(user); }
  std::error_code free_space(const std::string&, std::uint64_t& bytes) override {
    bytes = free_space_;
    return {};
  }
  void set_free_space(std::uint64_t bytes) { free_space_ = bytes; }
  LockFileServices& lock_files() override { return *this; }

  std::error_code create_lock_file(const std::string& name, std::span<const std::byte> content,
                                   std::unique_ptr<HeldLockFile>& held) override;
  std::error_code read_lock_file(const char* name, std::span<std::byte> into,
                                 std::size_t& count) override;
  std::error_code rename_lock_file(const std::string& from, const std::string& to) override;
  std::error_code remove_lock_file(const char* name) override;
  ProcessIdentity this_process() override { return process_; }
  ProcessLiveness process_liveness(std::uint64_t, std::uint64_t) override { return liveness_; }
  void pause(std::uint32_t milliseconds) override;
  std::uint64_t now_milliseconds() override { return clock_; }
  std::unique_ptr<Renewal> start_renewal(std::uint32_t interval_milliseconds,
                                         const RenewalTask& task) override;
  std::uint32_t lease_setting_milliseconds() override { return 0; }

 private:
  friend class FakePhoneBookFile;
  friend class FakeSourceFile;
  friend class FakeCreatedFile;
  friend class FakeNewFile;
  friend class FakeHeldFile;
  friend class FakeHeldLockFile;
  friend class FakeRenewal;
  struct File {
    std::string bytes;
    bool stream = false;
    FakeFileKind kind;
    std::uint64_t inode = 0;
    bool has_attribute = false;
    std::string attribute;
    std::map<std::string, std::string> other_attributes;  // by name, the undo record's aside
  };

  std::error_code fault_for(FakeCall call);
  bool is_open(const std::string& name) const;
  File& file_named(const std::string& name) { return files_.at(name); }

  std::map<std::string, File> files_;
  std::vector<FakeFault> faults_;
  struct Action {
    FakeCall call;
    int on_call;
    std::function<void()> run;
  };
  std::vector<Action> actions_;
  std::array<int, static_cast<std::size_t>(FakeCall::kCount)> calls_{};
  std::size_t read_size_ = 4096;
  std::uint64_t next_inode_ = 1;
  InterruptAction interrupt_;
  bool interrupts_held_ = false;
  bool attributes_supported_ = true;
  bool hard_links_ = true;
  std::uint64_t free_space_ = UINT64_MAX;
  std::error_code real_name_error_;
  std::uint64_t stale_size_ = UINT64_MAX;
  bool refuse_removing_open_ = false;
  std::vector<std::uint64_t> open_inodes_;  // created files not yet closed
  ProcessIdentity process_{"here", "boot", 1, 100, 1};
  ProcessLiveness liveness_ = ProcessLiveness::alive;
  std::function<void(std::uint64_t)> on_pause_;
  std::uint64_t paused_ = 0;
  std::uint64_t clock_ = 1000;
  RenewalTask renewal_;
};

}  // namespace pbload
