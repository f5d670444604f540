// Which undo records the real pbload and pbdump act on: one PHONEBK reached by two names, a
// restore in place, records replayed or forged by someone who cannot write PHONEBK, killed
// loads of other users, torn records, planted links, and the record's own mode.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "loader/record_batch.h"
#include "loader/load_buffers.h"
#include "record/undo_record.h"
#include "tests/child_process.h"
#include "tests/listing.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kUndo = "PHONEBK.pbload-undo";
const std::string kUnchanged = "; PHONEBK left unchanged!\n";

// The committed records every row starts from.
const std::string& before() {
  static const std::string records = records_for(numbered_listing(3, 100));
  return records;
}

const std::string& seven_lines() {
  static const std::string listing = numbered_listing(7, 200);
  return listing;
}

std::string not_found(const std::string& source) {
  return "error: " + source + " or PHONEBK not found or access denied!\n";
}

// Users made for these rows: the owner of PHONEBK and a member of its group, and an
// outsider who may write neither PHONEBK nor the folder.
struct TestUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups{};
};

struct TestUsers {
  TestUser owner, member, outsider;
  gid_t group = 0;
};

constexpr const char* kGroupName = "pbload-test-g";

std::optional<TestUser> find_user(const std::string& name) {
  const passwd* entry = ::getpwnam(name.c_str());
  if (entry == nullptr) return std::nullopt;
  TestUser user{name, entry->pw_uid, entry->pw_gid};
  int count = 64;
  user.groups.resize(static_cast<std::size_t>(count));
  if (::getgrouplist(name.c_str(), entry->pw_gid, user.groups.data(), &count) < 0)
    return std::nullopt;
  user.groups.resize(static_cast<std::size_t>(count));
  return user;
}

bool in_group(const TestUser& user, gid_t group) {
  return std::find(user.groups.begin(), user.groups.end(), group) != user.groups.end();
}

// The users as the system knows them now; nullopt while any is missing or outside the group.
std::optional<TestUsers> look_up_users() {
  const group* shared = ::getgrnam(kGroupName);
  auto owner = find_user("pbload-test-o");
  auto member = find_user("pbload-test-m");
  auto outsider = find_user("pbload-test-x");
  if (!shared || !owner || !member || !outsider || !in_group(*owner, shared->gr_gid) ||
      !in_group(*member, shared->gr_gid)) {
    return std::nullopt;
  }
  return TestUsers{*owner, *member, *outsider, shared->gr_gid};
}

// Made once, idempotently, as root; nullptr (and why) where the system cannot make them.
const TestUsers* test_users(std::string& why) {
  static std::string reason;
  static const std::optional<TestUsers> users = []() -> std::optional<TestUsers> {
    if (::geteuid() != 0) {
      reason = "needs root to make users and groups";
      return std::nullopt;
    }
    std::string make = std::string("groupadd -f ") + kGroupName;
    for (const char* name : {"pbload-test-o", "pbload-test-m", "pbload-test-x"}) {
      make += std::string("; id -u ") + name + " || useradd --no-create-home --home-dir " +
              "/nonexistent --shell /usr/sbin/nologin " + name;
    }
    make += std::string("; usermod -a -G ") + kGroupName + " pbload-test-o; usermod -a -G " +
            kGroupName + " pbload-test-m";
    // Test processes running side by side make them at once, and one may find the user
    // database locked by another: try again a few times.
    for (int attempt = 0; attempt < 10; ++attempt, std::this_thread::sleep_for(200ms)) {
      [[maybe_unused]] int ignored = std::system(("(" + make + ") >/dev/null 2>&1").c_str());
      if (auto found = look_up_users()) return found;
    }
    reason = "useradd, groupadd or usermod could not make the test users";
    return std::nullopt;
  }();
  why = reason;
  return users ? &*users : nullptr;
}

void give(const fs::path& path, const TestUser& user, std::optional<gid_t> group = {}) {
  EXPECT_EQ(::lchown(path.c_str(), user.uid, group.value_or(user.gid)), 0) << path;
}

void set_mode(const fs::path& path, mode_t mode) {
  EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Whether anything, a dangling link too, has this name.
bool is_named(const fs::path& path) {
  return fs::exists(fs::symlink_status(path));
}

// A folder for one row, with the programs copied where every test user can run them: the
// build tree may lie in a folder only root can enter.
class Scene {
 public:
  explicit Scene(const TestUsers* users) : users_(users) {
    set_mode(root_.path(), 0755);
    fs::copy_file(PBLOAD_BINARY, root_ / "pbload");
    fs::copy_file(PBDUMP_BINARY, root_ / "pbdump");
  }

  const TestUsers& users() const { return *users_; }
  fs::path folder(const std::string& name) const {
    fs::create_directory(root_ / name);
    set_mode(root_ / name, 0755);
    return root_ / name;
  }
  fs::path path(const std::string& name) const { return root_ / name; }
  std::string pbload() const { return root_ / "pbload"; }
  std::string pbdump() const { return root_ / "pbdump"; }

  // A PHONEBK and a source of lines in folder, readable by everyone.
  void phone_book(const fs::path& folder, const std::string& records) const {
    write_file(folder / "PHONEBK", records);
    set_mode(folder / "PHONEBK", 0644);
  }
  std::string source(const fs::path& folder, const std::string& listing,
                     const std::string& name = "in.txt") const {
    write_file(folder / name, listing);
    set_mode(folder / name, 0644);
    return name;
  }

  ChildResult run(const std::string& program, const std::vector<std::string>& arguments,
                  const fs::path& folder, const TestUser* user = nullptr) const {
    return Child(program, arguments, options(folder, user)).wait();
  }
  ChildResult load(const fs::path& folder, const std::string& source,
                   const TestUser* user = nullptr) const {
    return run(pbload(), {source}, folder, user);
  }
  // A run with nothing to append: what it does is only recovery.
  ChildResult load_nothing(const fs::path& folder, const TestUser* user = nullptr) const {
    return load(folder, this->source(folder, "", "empty.txt"), user);
  }

  static ChildOptions options(const fs::path& folder, const TestUser* user) {
    if (!user) return {.directory = folder};
    return {.directory = folder, .user = user->uid, .group = user->gid, .groups = user->groups};
  }

 private:
  const TestUsers* users_;
  TempDir root_;
};

// A load fed through a FIFO that stays open: it writes its undo record and first batch,
// then waits for lines that come only when the row says so.
class PausedLoad {
 public:
  PausedLoad(const Scene& scene, const fs::path& folder, const TestUser* user = nullptr,
             std::optional<mode_t> umask = {})
      : listing_(numbered_listing(static_cast<int>(records_in_batches(1)) + 1, 5000)) {
    static int made = 0;
    fs::path fifo = scene.path("feed" + std::to_string(++made));
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    set_mode(fifo, 0666);
    // Open for reading and writing, so that neither end waits for the other; a pipe large
    // enough for the whole listing, so that writing it never waits.
    feed_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(::fcntl(feed_, F_SETPIPE_SZ, 1 << 20), static_cast<int>(listing_.size()));
    EXPECT_EQ(::write(feed_, listing_.data(), listing_.size()),
              static_cast<ssize_t>(listing_.size()));
    ChildOptions options = Scene::options(folder, user);
    options.umask = umask;
    const std::uintmax_t size_before = fs::file_size(folder / "PHONEBK");
    child_ = std::make_unique<Child>(scene.pbload(), std::vector<std::string>{fifo}, options);
    paused_ = wait_for_first_batch(folder / "PHONEBK", size_before);
  }
  PausedLoad(const PausedLoad&) = delete;
  PausedLoad& operator=(const PausedLoad&) = delete;
  ~PausedLoad() { close_feed(); }

  // Whether the first batch reached PHONEBK and the load now waits for its last line.
  bool paused() const { return paused_; }
  // What the load appends when it is let run to its end.
  std::string records() const { return records_for(listing_); }

  ChildResult kill() {
    child_->send(SIGKILL);
    close_feed();
    return child_->wait();
  }
  ChildResult finish() {
    close_feed();
    return child_->wait();
  }

 private:
  static bool wait_for_first_batch(const fs::path& phone_book, std::uintmax_t size_before) {
    const auto first_batch = static_cast<std::uintmax_t>(records_in_batches(1) * kRecordSize);
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(1ms)) {
      std::error_code error;
      std::uintmax_t size = fs::file_size(phone_book, error);
      if (!error && size >= size_before + first_batch) return true;
    }
    return false;
  }
  void close_feed() {
    if (feed_ >= 0) ::close(feed_);
    feed_ = -1;
  }

  std::string listing_;
  int feed_ = -1;
  std::unique_ptr<Child> child_;
  bool paused_ = false;
};

// A load in folder killed after its undo record and its first batch reached the disk.
void kill_a_load(const Scene& scene, const fs::path& folder, const TestUser* user = nullptr) {
  PausedLoad load(scene, folder, user);
  ASSERT_TRUE(load.paused()) << "the load never appended its first batch";
  EXPECT_EQ(load.kill().signal, SIGKILL);
}

// An undo record as the loader would write it for a load whose first record is first_record.
std::string forged_undo_record(std::uint64_t size_at_open, std::uint64_t file_number,
                               std::string_view first_record) {
  UndoRecordBytes bytes = encode_undo_record(
      make_undo_record(size_at_open, file_number, std::as_bytes(std::span(first_record))));
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

struct UndoTrustCase {
  const char* name;
  bool needs_users;
  std::function<void(const Scene&)> act_and_check;
};

void PrintTo(const UndoTrustCase& row, std::ostream* out) {
  *out << row.name;
}

// B/PHONEBK is a symbolic link to A/PHONEBK: a load in B finds A's undo record, takes the
// killed load back before appending, and a later run in A keeps what B committed.
void symbolic_link_names_one_undo_record(const Scene& scene) {
  fs::path a = scene.folder("A");
  fs::path b = scene.folder("B");
  scene.phone_book(a, before());
  fs::create_symlink("../A/PHONEBK", b / "PHONEBK");
  ASSERT_NO_FATAL_FAILURE(kill_a_load(scene, a));
  ASSERT_TRUE(is_named(a / kUndo));

  ChildResult in_b = scene.load(b, scene.source(b, seven_lines()));
  EXPECT_EQ(in_b.exit_status, 0) << in_b.out;
  EXPECT_EQ(in_b.out, "");
  EXPECT_FALSE(is_named(a / kUndo));
  EXPECT_FALSE(is_named(b / kUndo));

  ChildResult in_a = scene.load_nothing(a);
  EXPECT_EQ(in_a.exit_status, 0) << in_a.out;
  EXPECT_TRUE(read_file(a / "PHONEBK") == before() + records_for(seven_lines()))
      << "A/PHONEBK has " << fs::file_size(a / "PHONEBK") << " bytes";
}

// A second hard link would hide the undo record from one of the names: refused from both,
// by a run with nothing to load too, since its recovery could not see the other name's.
void hard_link_is_refused(const Scene& scene) {
  fs::path a = scene.folder("A");
  fs::path b = scene.folder("B");
  scene.phone_book(a, before());
  fs::create_hard_link(a / "PHONEBK", b / "PHONEBK");
  for (const auto& [folder, listing] :
       {std::pair{a, seven_lines()}, std::pair{b, seven_lines()}, std::pair{a, std::string()}}) {
    SCOPED_TRACE(folder.filename().string() + (listing.empty() ? ", empty source" : ""));
    ChildResult result = scene.load(folder, scene.source(folder, listing));
    EXPECT_EQ(result.exit_status, 10);
    EXPECT_EQ(result.out,
              "error: PHONEBK has 2 names (hard links), and an undo record can guard only one" +
                  kUnchanged);
    EXPECT_TRUE(read_file(folder / "PHONEBK") == before());
    EXPECT_FALSE(is_named(folder / kUndo));
  }
}

// PHONEBK copied back from a backup over the killed load (same inode): the record after
// size_at_open is not the killed load's first, so the restored records stay.
void restore_in_place_is_not_cut_back(const Scene& scene) {
  fs::path folder = scene.folder("F");
  scene.phone_book(folder, before());
  ASSERT_NO_FATAL_FAILURE(kill_a_load(scene, folder));
  ASSERT_TRUE(is_named(folder / kUndo));
  const std::string backup = before() + records_for(numbered_listing(47, 900));
  write_file(scene.path("backup"), backup);
  struct stat old_status {
  }, new_status{};
  ASSERT_EQ(::stat((folder / "PHONEBK").c_str(), &old_status), 0);
  ASSERT_EQ(
      std::system(
          ("cp " + scene.path("backup").string() + " " + (folder / "PHONEBK").string()).c_str()),
      0);
  ASSERT_EQ(::stat((folder / "PHONEBK").c_str(), &new_status), 0);
  ASSERT_EQ(old_status.st_ino, new_status.st_ino) << "cp made a new file";

  ChildResult result = scene.load_nothing(folder);
  EXPECT_EQ(result.exit_status, 10);
  EXPECT_EQ(result.out,
            "error: PHONEBK.pbload-undo is not of the load that follows it in PHONEBK (the "
            "record at byte " +
                std::to_string(before().size()) + " differs)" + kUnchanged);
  EXPECT_TRUE(read_file(folder / "PHONEBK") == backup)
      << "PHONEBK has " << fs::file_size(folder / "PHONEBK") << " bytes";
  EXPECT_TRUE(is_named(folder / kUndo));
}

// A hard link to the undo record taken during a load and put back after it committed
// names nothing to take back: the commit zeroed the record itself, not only its name.
void replayed_record_undoes_nothing(const Scene& scene) {
  fs::path folder = scene.folder("F");
  fs::path saved = scene.path("saved-undo");
  scene.phone_book(folder, before());
  PausedLoad load(scene, folder);
  ASSERT_TRUE(load.paused());
  fs::create_hard_link(folder / kUndo, saved);
  ChildResult committed = load.finish();
  ASSERT_EQ(committed.exit_status, 0) << committed.out;
  const std::string after = before() + load.records();
  ASSERT_TRUE(read_file(folder / "PHONEBK") == after);

  fs::create_hard_link(saved, folder / kUndo);
  ChildResult result = scene.load_nothing(folder);
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(read_file(folder / "PHONEBK") == after)
      << "PHONEBK has " << fs::file_size(folder / "PHONEBK") << " bytes";
  EXPECT_FALSE(is_named(folder / kUndo));
}

// An undo record with a valid checksum and the right fingerprint, written by a user who
// cannot write PHONEBK: its owner alone is reason enough to refuse it.
void forged_record_of_an_outsider_is_refused(const Scene& scene) {
  const TestUsers& users = scene.users();
  fs::path folder = scene.folder("F");
  give(folder, users.owner);
  scene.phone_book(folder, before() + records_for(seven_lines()));
  give(folder / "PHONEBK", users.owner);
  const std::string committed = read_file(folder / "PHONEBK");
  struct stat status {};
  ASSERT_EQ(::stat((folder / "PHONEBK").c_str(), &status), 0);
  write_file(folder / kUndo,
             forged_undo_record(before().size(), status.st_ino,
                                std::string_view(committed).substr(before().size(), kRecordSize)));
  give(folder / kUndo, users.outsider);
  set_mode(folder / kUndo, 0644);

  ChildResult result = scene.load_nothing(folder, &users.owner);
  EXPECT_EQ(result.exit_status, 10);
  EXPECT_EQ(result.out, "error: PHONEBK.pbload-undo belongs to user " + users.outsider.name +
                            ", who may not write PHONEBK" + kUnchanged);
  EXPECT_TRUE(read_file(folder / "PHONEBK") == committed);
  EXPECT_TRUE(is_named(folder / kUndo));
}

// PHONEBK of the owner, writable by its group, in a folder the group may write: a
// member's killed load is taken back by whoever runs next, the member or the owner.
void group_members_killed_load_is_taken_back_by(const Scene& scene, bool by_owner) {
  const TestUsers& users = scene.users();
  fs::path folder = scene.folder("F");
  give(folder, users.owner, users.group);
  set_mode(folder, 0775);
  scene.phone_book(folder, before());
  give(folder / "PHONEBK", users.owner, users.group);
  set_mode(folder / "PHONEBK", 0664);
  ASSERT_NO_FATAL_FAILURE(kill_a_load(scene, folder, &users.member));
  struct stat undo {};
  ASSERT_EQ(::lstat((folder / kUndo).c_str(), &undo), 0);
  EXPECT_EQ(undo.st_uid, users.member.uid);

  ChildResult result = scene.load_nothing(folder, by_owner ? &users.owner : &users.member);
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(read_file(folder / "PHONEBK") == before())
      << "PHONEBK has " << fs::file_size(folder / "PHONEBK") << " bytes";
  EXPECT_FALSE(is_named(folder / kUndo));
}

// An empty undo record: its load never appended, so all of PHONEBK is committed, for
// pbdump as for the next load, which removes it.
void torn_record_is_nothing_to_take_back(const Scene& scene) {
  fs::path folder = scene.folder("F");
  fs::path plain = scene.folder("Plain");  // the same PHONEBK without a record, to compare
  scene.phone_book(folder, before());
  scene.phone_book(plain, before());
  write_file(folder / kUndo, "");

  ChildResult check = scene.run(scene.pbdump(), {"--check"}, folder);
  EXPECT_EQ(check.exit_status, 0) << check.out;
  EXPECT_TRUE(check.out.starts_with("PHONEBK: 3 records checked, 0 problems")) << check.out;
  EXPECT_EQ(check.out, scene.run(scene.pbdump(), {"--check"}, plain).out);
  ChildResult dump = scene.run(scene.pbdump(), {}, folder);
  EXPECT_EQ(dump.exit_status, 0) << dump.out;
  EXPECT_EQ(dump.out, scene.run(scene.pbdump(), {}, plain).out);
  EXPECT_TRUE(is_named(folder / kUndo)) << "pbdump changed the folder";

  ChildResult result = scene.load_nothing(folder);
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_TRUE(read_file(folder / "PHONEBK") == before());
  EXPECT_FALSE(is_named(folder / kUndo));
}

// A run refused at a link named PHONEBK: status 8, and nothing made at the link's target,
// beside it, or beside the link.
void expect_nothing_created_through(const ChildResult& result, const fs::path& link_folder,
                                    const fs::path& target) {
  EXPECT_EQ(result.exit_status, 8);
  EXPECT_EQ(result.out, not_found("in.txt"));
  EXPECT_FALSE(is_named(target));
  EXPECT_FALSE(is_named(target.string() + std::string(kUndoFileEnding)));
  EXPECT_FALSE(is_named(link_folder / kUndo));
}

// A sticky world-writable folder (as /tmp is) holding a link PHONEBK -> target of owner's.
fs::path sticky_folder_with_link(const Scene& scene, const fs::path& target,
                                 const TestUser& owner) {
  fs::path shared = scene.folder("Shared");
  set_mode(shared, 01777);
  fs::create_symlink(target, shared / "PHONEBK");
  give(shared / "PHONEBK", owner);
  return shared;
}

// The outsider's dangling link named PHONEBK in a sticky world-writable folder, pointing
// into a folder the victim (the owner) can write: not followed, nothing created.
void planted_link_in_sticky_folder_is_not_followed(const Scene& scene) {
  const TestUsers& users = scene.users();
  fs::path victims = scene.folder("Victim");
  give(victims, users.owner);
  fs::path shared = sticky_folder_with_link(scene, victims / "planted", users.outsider);

  ChildResult result = scene.load(shared, scene.source(shared, seven_lines()), &users.owner);
  expect_nothing_created_through(result, shared, victims / "planted");
}

// A dangling link in the user's own folder: PHONEBK is never created through it.
void dangling_link_is_not_created_through(const Scene& scene) {
  fs::path folder = scene.folder("Own");
  fs::create_symlink("missing", folder / "PHONEBK");

  ChildResult result = scene.load(folder, scene.source(folder, seven_lines()));
  expect_nothing_created_through(result, folder, folder / "missing");
}

// The user's own link in a sticky folder, to an existing PHONEBK of theirs, is followed.
void own_link_in_sticky_folder_is_followed(const Scene& scene) {
  const TestUsers& users = scene.users();
  fs::path own = scene.folder("Own");
  give(own, users.owner);
  write_file(own / "real", before());
  give(own / "real", users.owner);
  fs::path shared = sticky_folder_with_link(scene, own / "real", users.owner);

  ChildResult result = scene.load(shared, scene.source(shared, seven_lines()), &users.owner);
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(read_file(own / "real") == before() + records_for(seven_lines()));
  EXPECT_FALSE(is_named(own / "real.pbload-undo"));
  EXPECT_FALSE(is_named(shared / kUndo));
}

void socket_at_the_undo_name_is_refused(const Scene& scene) {
  fs::path folder = scene.folder("F");
  scene.phone_book(folder, before());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = folder / kUndo;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);

  ChildResult result = scene.load(folder, scene.source(folder, seven_lines()));
  EXPECT_EQ(result.exit_status, 10);
  EXPECT_EQ(result.out, "error: PHONEBK.pbload-undo is not a regular file" + kUnchanged);
  EXPECT_TRUE(read_file(folder / "PHONEBK") == before());
  EXPECT_TRUE(fs::is_socket(folder / kUndo));
}

// Nobody but its maker may rewrite a live undo record, whatever the umask says.
void record_is_never_group_or_world_writable(const Scene& scene) {
  fs::path folder = scene.folder("F");
  scene.phone_book(folder, before());
  PausedLoad load(scene, folder, nullptr, 0);
  ASSERT_TRUE(load.paused());
  struct stat undo {};
  ASSERT_EQ(::lstat((folder / kUndo).c_str(), &undo), 0);
  EXPECT_EQ(undo.st_mode & (S_IWGRP | S_IWOTH), 0u) << "mode " << std::oct << undo.st_mode;
  ChildResult committed = load.finish();
  EXPECT_EQ(committed.exit_status, 0) << committed.out;
  EXPECT_TRUE(read_file(folder / "PHONEBK") == before() + load.records());
}

const UndoTrustCase kUndoTrustCases[] = {
    {"SymbolicLinkNamesOneUndoRecord", false, symbolic_link_names_one_undo_record},
    {"HardLinkIsRefused", false, hard_link_is_refused},
    {"RestoreInPlaceIsNotCutBack", false, restore_in_place_is_not_cut_back},
    {"ReplayedRecordUndoesNothing", false, replayed_record_undoes_nothing},
    {"ForgedRecordOfAnOutsiderIsRefused", true, forged_record_of_an_outsider_is_refused},
    {"GroupMembersKilledLoadTakenBackByMember", true,
     [](const Scene& scene) { group_members_killed_load_is_taken_back_by(scene, false); }},
    {"GroupMembersKilledLoadTakenBackByOwner", true,
     [](const Scene& scene) { group_members_killed_load_is_taken_back_by(scene, true); }},
    {"TornRecordIsNothingToTakeBack", false, torn_record_is_nothing_to_take_back},
    {"PlantedLinkInStickyFolderIsNotFollowed", true, planted_link_in_sticky_folder_is_not_followed},
    {"DanglingLinkIsNotCreatedThrough", false, dangling_link_is_not_created_through},
    {"OwnLinkInStickyFolderIsFollowed", true, own_link_in_sticky_folder_is_followed},
    {"SocketAtTheUndoNameIsRefused", false, socket_at_the_undo_name_is_refused},
    {"RecordIsNeverGroupOrWorldWritable", false, record_is_never_group_or_world_writable},
};

class UndoTrust : public ::testing::TestWithParam<UndoTrustCase> {};

TEST_P(UndoTrust, OnlyItsOwnUnfinishedLoadIsTakenBack) {
  const UndoTrustCase& c = GetParam();
  std::string why;
  const TestUsers* users = c.needs_users ? test_users(why) : nullptr;
  if (c.needs_users && !users) GTEST_SKIP() << why;
  Scene scene(users);
  c.act_and_check(scene);
}

INSTANTIATE_TEST_SUITE_P(Table, UndoTrust, ::testing::ValuesIn(kUndoTrustCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pbload::testing
