// Which undo records the real pbload and pbdump act on, with the record in PHONEBK's own
// attribute and, where the file system keeps none, in a file beside it: one PHONEBK reached
// by several names, mounts and moves, restores, other writers, planted files and links.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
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

#include "loader/load_buffers.h"
#include "loader/record_batch.h"
#include "tests/child_process.h"
#include "tests/crash_reboot.h"
#include "tests/listing.h"
#include "undo/undo_record.h"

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

// Whether the undo record of the phone book at path is there: its attribute, or a file
// beside the file path leads to.
bool has_record(const fs::path& phone_book) {
  char value[128];
  if (::getxattr(phone_book.c_str(), kUndoAttributeName, value, sizeof value) >= 0) return true;
  std::error_code error;
  fs::path real = fs::canonical(phone_book, error);
  return is_named((error ? phone_book : real).string() + std::string(kUndoFileEnding));
}

// Where the file system keeps extended attributes, and where it keeps none (every
// attribute call interposed to fail "not supported").
enum class Home { attribute, file_beside };

// A folder for one row, with the programs copied where every test user can run them: the
// build tree may lie in a folder only root can enter.
class Scene {
 public:
  Scene(const TestUsers* users, Home home) : users_(users), home_(home) {
    set_mode(root_.path(), 0755);
    for (const char* program : {PBLOAD_BINARY, PBDUMP_BINARY, IO_FAULT_LIBRARY}) {
      fs::copy_file(program, root_ / fs::path(program).filename());
      set_mode(root_ / fs::path(program).filename(), 0755);
    }
  }

  const TestUsers& users() const { return *users_; }
  bool attributes() const { return home_ == Home::attribute; }
  fs::path folder(const std::string& name) const {
    fs::create_directories(root_ / name);
    set_mode(root_ / name, 0755);
    return root_ / name;
  }
  fs::path path(const std::string& name) const { return root_ / name; }
  std::string pbload() const { return root_ / "pbload"; }
  std::string pbdump() const { return root_ / "pbdump"; }
  std::string io_fault() const { return root_ / fs::path(IO_FAULT_LIBRARY).filename(); }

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
  ChildResult check(const fs::path& folder, const TestUser* user = nullptr) const {
    return run(pbdump(), {"--check"}, folder, user);
  }
  // A run through a view of the same folder that shows no attributes, as an NFS or SMB
  // client sees a server's folder.
  ChildResult without_attributes(const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 const fs::path& folder) const {
    ChildOptions options = this->options(folder, nullptr);
    options.environment = {"LD_PRELOAD=" + io_fault(), "IO_FAULT_NO_ATTRIBUTES=1",
                           kInterposedRunSanitizer};
    return Child(program, arguments, options).wait();
  }
  // A shell script, with the scene's root in $ROOT and in its environment what a run in
  // this home needs; in a mount namespace of its own when own_mounts (which needs root).
  ChildResult script(const std::string& text, bool own_mounts = false) const {
    ChildOptions options = this->options(root_.path(), nullptr);
    options.environment.push_back("ROOT=" + root_.path().string());
    if (!own_mounts) return Child("/bin/sh", {"-ec", text}, options).wait();
    return Child("/usr/bin/unshare",
                 {"--mount", "--propagation", "private", "/bin/sh", "-ec", text}, options)
        .wait();
  }

  ChildOptions options(const fs::path& folder, const TestUser* user) const {
    ChildOptions options{.directory = folder};
    if (!attributes()) {
      options.environment = {"LD_PRELOAD=" + io_fault(), "IO_FAULT_NO_ATTRIBUTES=1",
                             kInterposedRunSanitizer};
    }
    if (!user) return options;
    options.user = user->uid;
    options.group = user->gid;
    options.groups = user->groups;
    return options;
  }

 private:
  const TestUsers* users_;
  Home home_;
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
    ChildOptions options = scene.options(folder, user);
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
  ASSERT_TRUE(has_record(folder / "PHONEBK")) << "the killed load left no undo record";
}

void expect_loaded(const ChildResult& result) {
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(result.out, "");
}

void expect_refused(const ChildResult& result, const std::string& message) {
  EXPECT_EQ(result.exit_status, 10);
  EXPECT_EQ(result.out, message + kUnchanged);
}

void expect_holds(const fs::path& phone_book, const std::string& records) {
  EXPECT_TRUE(read_file(phone_book) == records)
      << phone_book << " has " << fs::file_size(phone_book) << " bytes, not " << records.size();
}

// The undo record as messages name it, in the scene's home.
std::string undo_words(const Scene& scene) {
  return scene.attributes() ? "PHONEBK's attribute user.pbload.undo" : kUndo;
}

// An undo record as the loader would write it beside a phone book for a load whose first
// record is first_record.
std::string forged_undo_record(std::uint64_t size_at_open, std::uint64_t file_number,
                               std::string_view first_record) {
  UndoRecordBytes bytes = encode_undo_record(
      make_undo_record(size_at_open, file_number, std::as_bytes(std::span(first_record))));
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// ---- One PHONEBK, several names, mounts and moves ----

// B/PHONEBK is a symbolic link to A/PHONEBK: a load in B finds the killed load's record,
// takes it back before appending, and a later run in A keeps what B committed.
void symbolic_link_names_one_undo_record(const Scene& scene) {
  fs::path a = scene.folder("A");
  fs::path b = scene.folder("B");
  scene.phone_book(a, before());
  fs::create_symlink("../A/PHONEBK", b / "PHONEBK");
  ASSERT_NO_FATAL_FAILURE(kill_a_load(scene, a));

  expect_loaded(scene.load(b, scene.source(b, seven_lines())));
  EXPECT_FALSE(has_record(a / "PHONEBK"));
  EXPECT_FALSE(is_named(b / kUndo));
  expect_loaded(scene.load_nothing(a));
  expect_holds(a / "PHONEBK", before() + records_for(seven_lines()));
}

// Two hard links: the attribute is the file's, so a load killed through one name before
// the other was made is taken back through the other; but no lock or beacon beside one name
// is seen through the other, so neither name loads. A file beside one name would be missed
// through the other: where that is the home, both names are refused, by a run with nothing
// to load too.
void hard_links(const Scene& scene) {
  fs::path a = scene.folder("A");
  fs::path b = scene.folder("B");
  scene.phone_book(a, before());
  if (scene.attributes()) {
    ASSERT_NO_FATAL_FAILURE(kill_a_load(scene, a));
    fs::create_hard_link(a / "PHONEBK", b / "PHONEBK");
    for (const fs::path& folder : {b, a}) {
      SCOPED_TRACE(folder.filename().string());
      expect_refused(scene.load(folder, scene.source(folder, seven_lines())),
                     "error: PHONEBK has 2 names (hard links): a load through another of them "
                     "would not see this one's lock and beacon; load into a PHONEBK of one name");
      expect_holds(folder / "PHONEBK", before());
    }
    return;
  }
  fs::create_hard_link(a / "PHONEBK", b / "PHONEBK");
  for (const fs::path& folder : {a, b}) {
    SCOPED_TRACE(folder.filename().string());
    expect_refused(scene.load(folder, scene.source(folder, seven_lines())),
                   "error: PHONEBK has 2 names (hard links) and its file system keeps no "
                   "attributes: an undo record beside one name would be missed through the "
                   "others");
    expect_holds(folder / "PHONEBK", before());
  }
}

// A load killed in A, then PHONEBK bind-mounted on B/PHONEBK (one inode, one link, two
// folders, as a container gets one file): a run through B takes the killed load back, and
// the next run through A keeps what B committed. Without attributes a file beside one
// mount would be missed through the other, and PHONEBK mounted on its own is refused.
void bind_mount_of_the_file(const Scene& scene) {
  fs::path a = scene.folder("A");
  fs::path b = scene.folder("B");
  scene.phone_book(a, before());
  write_file(b / "PHONEBK", "");
  scene.source(b, seven_lines());
  scene.source(a, "", "empty.txt");
  ASSERT_NO_FATAL_FAILURE(kill_a_load(scene, a));
  ChildResult mounted = scene.script(
      "mount --bind \"$ROOT/A/PHONEBK\" \"$ROOT/B/PHONEBK\"\n"
      "cd \"$ROOT/B\"; \"$ROOT/pbload\" in.txt >b.out && echo 0 >b.status || echo $? >b.status\n"
      "cd \"$ROOT/A\"; \"$ROOT/pbload\" empty.txt >a.out && echo 0 >a.status || echo $? >a.status",
      true);
  if (mounted.exit_status != 0) GTEST_SKIP() << "no bind mount here: " << mounted.err;
  // The killed load is taken back through the mount; no lock or beacon beside the mount is
  // seen through the other name, so nothing is loaded there.
  if (scene.attributes()) {
    EXPECT_EQ(read_file(b / "b.status"), "10\n") << read_file(b / "b.out");
    EXPECT_EQ(read_file(b / "b.out"),
              "error: PHONEBK is mounted on its own: a load through its other mounts would not "
              "see this one's lock and beacon" +
                  kUnchanged);
    EXPECT_EQ(read_file(a / "a.status"), "0\n") << read_file(a / "a.out");
    expect_holds(a / "PHONEBK", before());
    return;
  }
  EXPECT_EQ(read_file(b / "b.status"), "10\n");
  EXPECT_EQ(read_file(b / "b.out"),
            "error: PHONEBK is mounted on its own and its file system keeps no attributes: an "
            "undo record beside it would be missed through its other mounts" +
                kUnchanged);
  EXPECT_EQ(read_file(a / "a.status"), "0\n") << read_file(a / "a.out");
  expect_holds(a / "PHONEBK", before());
}

// A killed load, then PHONEBK moved to another folder: pbdump there sees the load as
// pending, a load there takes it back first, and moving the file back cuts nothing.
void move_after_a_killed_load(const Scene& scene) {
  fs::path a = scene.folder("A");
  fs::path other = scene.folder("Other");
  scene.phone_book(a, before());
  ASSERT_NO_FATAL_FAILURE(kill_a_load(scene, a));
  fs::rename(a / "PHONEBK", other / "PHONEBK");

  ChildResult check = scene.check(other);
  EXPECT_TRUE(check.out.starts_with("PHONEBK: 3 records checked, 0 problems; an unfinished load"))
      << check.out;
  expect_loaded(scene.load(other, scene.source(other, seven_lines())));
  fs::rename(other / "PHONEBK", a / "PHONEBK");
  expect_loaded(scene.load_nothing(a));
  expect_holds(a / "PHONEBK", before() + records_for(seven_lines()));
}

// A hard link taken while a load runs, the first name removed, the load killed: the record
// went with the file.
void hard_link_taken_during_a_load(const Scene& scene) {
  fs::path a = scene.folder("A");
  fs::path other = scene.folder("Other");
  scene.phone_book(a, before());
  {
    PausedLoad load(scene, a);
    ASSERT_TRUE(load.paused());
    fs::create_hard_link(a / "PHONEBK", other / "PHONEBK");
    fs::remove(a / "PHONEBK");
    EXPECT_EQ(load.kill().signal, SIGKILL);
  }
  expect_loaded(scene.load(other, scene.source(other, seven_lines())));
  expect_holds(other / "PHONEBK", before() + records_for(seven_lines()));
}

// A copy of the folder taken during a load, the load committed, then the copy restored
// with "missing files only": nothing of half a load comes back. The copy of PHONEBK, which
// carries the attribute, is cut back as its original would have been.
void restore_of_a_folder_copied_during_a_load(const Scene& scene) {
  fs::path folder = scene.folder("F");
  fs::path copy = scene.path("copy");
  scene.phone_book(folder, before());
  PausedLoad load(scene, folder);
  ASSERT_TRUE(load.paused());
  ASSERT_EQ(std::system(("cp -a " + folder.string() + " " + copy.string()).c_str()), 0);
  expect_loaded(load.finish());
  const std::string committed = before() + load.records();
  ASSERT_EQ(std::system(("cp -an " + copy.string() + "/. " + folder.string()).c_str()), 0);

  expect_loaded(scene.load_nothing(folder));
  expect_holds(folder / "PHONEBK", committed);
  expect_loaded(scene.load(copy, scene.source(copy, seven_lines())));
  expect_holds(copy / "PHONEBK", before() + records_for(seven_lines()));
}

// PHONEBK in a folder whose path is longer than the system's limit for one: the attribute
// needs no path, but a beacon and a file beside need the real name, which cannot be had:
// no load appends there.
void real_path_longer_than_the_limit(const Scene& scene) {
  const std::string part(200, 'x');
  std::string path_script =
      "cd \"$ROOT\"\nfor i in $(seq 25); do mkdir -p " + part + "; cd -P " + part + "; done\n";
  fs::path shallow = scene.folder("S");
  scene.phone_book(shallow, before());
  scene.source(shallow, seven_lines());
  const std::string big = numbered_listing(static_cast<int>(records_in_batches(1)) + 1, 5000);
  scene.source(shallow, big, "big.txt");
  // Loaded, killed after its first batch and loaded again in the deep folder, the files
  // copied in and out by relative paths.
  const std::string first_batch =
      std::to_string(before().size() + records_in_batches(1) * kRecordSize);
  ChildResult deep_runs = scene.script(
      path_script +
      "cp \"$ROOT/S/PHONEBK\" \"$ROOT/S/in.txt\" \"$ROOT/S/big.txt\" .\n"
      "mkfifo feed; exec 3<>feed\n"
      "\"$ROOT/pbload\" feed >/dev/null & load=$!\n"
      "cat big.txt >&3 2>/dev/null & feeder=$!\n"
      "while kill -0 $load 2>/dev/null && [ $(stat -c %s PHONEBK) -lt " +
      first_batch +
      " ]; do sleep 0.01; done\n"
      "kill -9 $load $feeder 2>/dev/null || true; wait || true; exec 3>&-\n"
      "\"$ROOT/pbload\" in.txt >\"$ROOT/S/out\" && echo 0 >\"$ROOT/S/status\" || echo $? "
      ">\"$ROOT/S/status\"\n"
      "cat PHONEBK >\"$ROOT/S/result\"\n");
  ASSERT_EQ(deep_runs.exit_status, 0) << deep_runs.err;
  EXPECT_TRUE(read_file(shallow / "result") == before());
  EXPECT_EQ(read_file(shallow / "status"), "10\n");
  EXPECT_EQ(read_file(shallow / "out"),
            "error: cannot find PHONEBK's own name, beside which its undo record must lie: File "
            "name too long" +
                kUnchanged);
}

// A symbolic link named PHONEBK whose target's name is too long for one more ending: the
// attribute needs none, but the lock file cannot be named beside it.
void link_to_a_target_with_a_long_name(const Scene& scene) {
  fs::path folder = scene.folder("F");
  const std::string target(250, 'p');
  write_file(folder / target, before());
  fs::create_symlink(target, folder / "PHONEBK");
  ChildResult result = scene.load(folder, scene.source(folder, seven_lines()));
  expect_refused(result, "error: PHONEBK's own name is too long for a lock file beside it");
  expect_holds(folder / target, before());
}

// ---- Restores and replays ----

// PHONEBK copied back from a backup over the killed load (same inode): the record after
// size_at_open is not the killed load's first, so the restored records stay.
void restore_in_place_is_not_cut_back(const Scene& scene) {
  fs::path folder = scene.folder("F");
  scene.phone_book(folder, before());
  ASSERT_NO_FATAL_FAILURE(kill_a_load(scene, folder));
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

  const std::string remove =
      scene.attributes() ? "remove it (setfattr -x user.pbload.undo PHONEBK, from the attr package)"
                         : "remove it";
  expect_refused(scene.load_nothing(folder),
                 "error: " + undo_words(scene) +
                     " is not of the load that follows it in PHONEBK (the record at byte " +
                     std::to_string(before().size()) +
                     " differs): if PHONEBK was restored or replaced since, " + remove);
  expect_holds(folder / "PHONEBK", backup);
  EXPECT_TRUE(has_record(folder / "PHONEBK"));
}

// A record of the first version, which kept nothing of its load, beside a whole record: no
// run can tell, so a person is told what to do.
void first_version_record_beside_a_whole_record(const Scene& scene) {
  fs::path folder = scene.folder("F");
  scene.phone_book(folder, before() + records_for(seven_lines()));
  struct stat status {};
  ASSERT_EQ(::stat((folder / "PHONEBK").c_str(), &status), 0);
  write_file(folder / kUndo, older_undo_record_bytes(1, before().size(), status.st_ino,
                                                     read_file(folder / "PHONEBK")));
  expect_refused(scene.load_nothing(folder),
                 "error: PHONEBK.pbload-undo is of an older pbload that cannot tell its load from "
                 "the record at byte 3576 of PHONEBK: if the records from there on are a load "
                 "that was cut short, cut PHONEBK back to 3576 bytes first (truncate -s 3576 "
                 "PHONEBK); then remove it");
  expect_holds(folder / "PHONEBK", before() + records_for(seven_lines()));
}

// A hard link to the undo file taken during a load and put back after it committed names
// nothing to take back: the commit zeroed the record itself, not only its name.
void replayed_record_undoes_nothing(const Scene& scene) {
  fs::path folder = scene.folder("F");
  fs::path saved = scene.path("saved-undo");
  scene.phone_book(folder, before());
  PausedLoad load(scene, folder);
  ASSERT_TRUE(load.paused());
  fs::create_hard_link(folder / kUndo, saved);
  expect_loaded(load.finish());
  const std::string after = before() + load.records();
  fs::create_hard_link(saved, folder / kUndo);
  expect_loaded(scene.load_nothing(folder));
  expect_holds(folder / "PHONEBK", after);
  EXPECT_FALSE(is_named(folder / kUndo));
}

// An empty record: its load never appended, so all of PHONEBK is committed, for pbdump as
// for the next load, which removes it.
void torn_record_is_nothing_to_take_back(const Scene& scene) {
  fs::path folder = scene.folder("F");
  fs::path plain = scene.folder("Plain");  // the same PHONEBK without a record, to compare
  scene.phone_book(folder, before());
  scene.phone_book(plain, before());
  if (scene.attributes()) {
    ASSERT_EQ(::setxattr((folder / "PHONEBK").c_str(), kUndoAttributeName, "", 0, 0), 0);
  } else {
    write_file(folder / kUndo, "");
  }
  ChildResult check = scene.check(folder);
  EXPECT_EQ(check.exit_status, 0) << check.out;
  EXPECT_EQ(check.out, scene.check(plain).out);
  EXPECT_EQ(scene.run(scene.pbdump(), {}, folder).out, scene.run(scene.pbdump(), {}, plain).out);
  EXPECT_TRUE(has_record(folder / "PHONEBK")) << "pbdump changed the record";
  expect_loaded(scene.load_nothing(folder));
  expect_holds(folder / "PHONEBK", before());
  EXPECT_FALSE(has_record(folder / "PHONEBK"));
}

// ---- Other writers ----

// A record with a valid checksum and the right fingerprints, in a file made by a user who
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

  expect_refused(scene.load_nothing(folder, &users.owner),
                 "error: PHONEBK.pbload-undo belongs to user " + users.outsider.name +
                     ", who may not write PHONEBK: it holds no load, and " + users.outsider.name +
                     " or an administrator must remove it");
  expect_holds(folder / "PHONEBK", committed);
}

// PHONEBK of the owner, writable by its group, in a folder the group may write: a member's
// killed load (the member's primary group is their own) is taken back by whoever runs
// next, the member or the owner.
void group_members_killed_load_is_taken_back_by(const Scene& scene, bool by_owner) {
  const TestUsers& users = scene.users();
  fs::path folder = scene.folder("F");
  give(folder, users.owner, users.group);
  set_mode(folder, 0775);
  scene.phone_book(folder, before());
  give(folder / "PHONEBK", users.owner, users.group);
  set_mode(folder / "PHONEBK", 0664);
  ASSERT_NO_FATAL_FAILURE(kill_a_load(scene, folder, &users.member));

  expect_loaded(scene.load_nothing(folder, by_owner ? &users.owner : &users.member));
  expect_holds(folder / "PHONEBK", before());
  EXPECT_FALSE(has_record(folder / "PHONEBK"));
}

// Root's load into a user's private PHONEBK (mode 600) killed: the owner takes it back.
void roots_killed_load_in_a_private_book(const Scene& scene) {
  const TestUsers& users = scene.users();
  fs::path folder = scene.folder("F");
  give(folder, users.owner);
  scene.phone_book(folder, before());
  give(folder / "PHONEBK", users.owner);
  set_mode(folder / "PHONEBK", 0600);
  ASSERT_NO_FATAL_FAILURE(kill_a_load(scene, folder));

  expect_loaded(scene.load_nothing(folder, &users.owner));
  expect_holds(folder / "PHONEBK", before());
  EXPECT_FALSE(has_record(folder / "PHONEBK"));
}

// A member who may write PHONEBK but not read it (mode 620): its loads go through, and the
// owner takes back its killed one.
void write_only_member(const Scene& scene) {
  const TestUsers& users = scene.users();
  fs::path folder = scene.folder("F");
  give(folder, users.owner, users.group);
  set_mode(folder, 0775);
  scene.phone_book(folder, before());
  give(folder / "PHONEBK", users.owner, users.group);
  set_mode(folder / "PHONEBK", 0620);

  expect_loaded(scene.load(folder, scene.source(folder, seven_lines()), &users.member));
  const std::string loaded = before() + records_for(seven_lines());
  expect_holds(folder / "PHONEBK", loaded);
  ASSERT_NO_FATAL_FAILURE(kill_a_load(scene, folder, &users.member));
  expect_loaded(scene.load_nothing(folder, &users.owner));
  expect_holds(folder / "PHONEBK", loaded);
  // The owner's killed load, which the member cannot read: the member must not load after
  // it, or the owner's next run would take the member's records back with it.
  ASSERT_NO_FATAL_FAILURE(kill_a_load(scene, folder, &users.owner));
  ChildResult member = scene.load(folder, scene.source(folder, seven_lines()), &users.member);
  EXPECT_EQ(member.exit_status, 10) << member.out;
  EXPECT_NE(member.out.find("; a user who may read it must run pbload"), std::string::npos)
      << member.out;
  expect_loaded(scene.load_nothing(folder, &users.owner));
  expect_holds(folder / "PHONEBK", loaded);
}

// A load killed where attributes are kept, met through a view of the folder that shows
// none: it never appends after the killed load, and a load made there once the killed one
// is taken back survives every later run.
void killed_load_met_through_a_view_without_attributes(const Scene& scene) {
  fs::path folder = scene.folder("F");
  scene.phone_book(folder, before());
  ASSERT_NO_FATAL_FAILURE(kill_a_load(scene, folder));
  const std::string killed = read_file(folder / "PHONEBK");
  const std::string seven = scene.source(folder, seven_lines());

  ChildResult blind = scene.without_attributes(scene.pbload(), {seven}, folder);
  EXPECT_EQ(blind.exit_status, 10);
  EXPECT_TRUE(blind.out.starts_with(
      "error: PHONEBK.pbload-pending says that a load of PHONEBK after byte 3576 may be pending "
      "in its attribute user.pbload.undo, which this view of the file does not show: run pbload "
      "where PHONEBK's attributes are seen"))
      << blind.out;
  expect_holds(folder / "PHONEBK", killed);
  ChildResult check = scene.without_attributes(scene.pbdump(), {"--check"}, folder);
  EXPECT_TRUE(check.out.starts_with("PHONEBK: 3 records checked, 0 problems; an unfinished load"))
      << check.out;

  expect_loaded(scene.load_nothing(folder));
  expect_holds(folder / "PHONEBK", before());
  EXPECT_FALSE(fs::exists(folder / "PHONEBK.pbload-pending"));
  expect_loaded(scene.without_attributes(scene.pbload(), {seven}, folder));
  expect_loaded(scene.load_nothing(folder));
  expect_holds(folder / "PHONEBK", before() + records_for(seven_lines()));
}

// A load killed where no attributes are kept, met after its folder was copied (every file
// renumbered, as a remount of vfat does) and moved: its load, not a file number, decides.
void killed_load_met_after_a_copy_and_a_move(const Scene& scene) {
  fs::path folder = scene.folder("F");
  scene.phone_book(folder, before());
  ASSERT_NO_FATAL_FAILURE(kill_a_load(scene, folder));
  const fs::path copy = scene.path("Copy");
  fs::copy(folder, copy);
  const fs::path moved = scene.path("Moved");
  fs::rename(folder, moved);
  for (const fs::path& where : {copy, moved}) {
    SCOPED_TRACE(where.filename().string());
    expect_loaded(scene.load_nothing(where));
    expect_holds(where / "PHONEBK", before());
  }
}

// A user allowed to write PHONEBK by an access-list entry alone, in a folder only its owner
// may write: no view could see that user's load, so it is refused before anything is done.
void writer_allowed_by_an_access_list(const Scene& scene) {
  const TestUsers& users = scene.users();
  fs::path folder = scene.folder("F");
  give(folder, users.owner);
  scene.phone_book(folder, before());
  give(folder / "PHONEBK", users.owner);
  set_mode(folder / "PHONEBK", 0600);
  const std::string grant =
      "setfacl -m u:" + users.outsider.name + ":rw " + (folder / "PHONEBK").string();
  if (std::system(grant.c_str()) != 0) GTEST_SKIP() << "no access lists here";
  ChildResult refused = scene.load(folder, scene.source(folder, seven_lines()), &users.outsider);
  expect_refused(refused,
                 "error: cannot make the lock file PHONEBK.pbload-lock: Permission denied: a load "
                 "through another view of PHONEBK's folder (a network mount) would not see this "
                 "one, so only a user who may write that folder can load");
  EXPECT_FALSE(has_record(folder / "PHONEBK"));
  expect_loaded(scene.load_nothing(folder, &users.owner));
  expect_holds(folder / "PHONEBK", before());
}

// A member who may only read PHONEBK runs pbdump while the owner's load runs: it sees only
// the committed records.
void group_reader_sees_only_committed_records(const Scene& scene) {
  const TestUsers& users = scene.users();
  fs::path folder = scene.folder("F");
  give(folder, users.owner, users.group);
  scene.phone_book(folder, before());
  give(folder / "PHONEBK", users.owner, users.group);
  set_mode(folder / "PHONEBK", 0640);
  PausedLoad load(scene, folder, &users.owner);
  ASSERT_TRUE(load.paused());
  ChildResult check = scene.check(folder, &users.member);
  EXPECT_TRUE(check.out.starts_with("PHONEBK: 3 records checked, 0 problems; an unfinished load"))
      << check.out;
  expect_loaded(load.finish());
}

// ---- Planted files and links ----

// In a sticky world-writable folder, an outsider plants a FIFO at the owner's undo file
// name, which the owner cannot remove. With the attribute it is in no one's way; where the
// record must lie beside, the run says who can clear it.
void planted_fifo_in_a_sticky_folder(const Scene& scene) {
  const TestUsers& users = scene.users();
  fs::path shared = scene.folder("Shared");
  set_mode(shared, 01777);
  scene.phone_book(shared, before());
  give(shared / "PHONEBK", users.owner);
  ASSERT_EQ(::mkfifo((shared / kUndo).c_str(), 0644), 0);
  give(shared / kUndo, users.outsider);

  ChildResult result = scene.load(shared, scene.source(shared, seven_lines()), &users.owner);
  if (scene.attributes()) {
    expect_loaded(result);
    expect_holds(shared / "PHONEBK", before() + records_for(seven_lines()));
    return;
  }
  expect_refused(result,
                 "error: PHONEBK.pbload-undo is not a regular file: it holds no load, and its "
                 "owner or an administrator must remove it");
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

  expect_loaded(scene.load(shared, scene.source(shared, seven_lines()), &users.owner));
  expect_holds(own / "real", before() + records_for(seven_lines()));
  EXPECT_FALSE(has_record(own / "real"));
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

  expect_refused(scene.load(folder, scene.source(folder, seven_lines())),
                 "error: PHONEBK.pbload-undo is not a regular file: it holds no load, and its "
                 "owner or an administrator must remove it");
  expect_holds(folder / "PHONEBK", before());
  EXPECT_TRUE(fs::is_socket(folder / kUndo));
}

// Nobody but its maker may rewrite a live undo file, whatever the umask says.
void record_is_never_world_writable(const Scene& scene) {
  fs::path folder = scene.folder("F");
  scene.phone_book(folder, before());
  PausedLoad load(scene, folder, nullptr, 0);
  ASSERT_TRUE(load.paused());
  struct stat undo {};
  ASSERT_EQ(::lstat((folder / kUndo).c_str(), &undo), 0);
  EXPECT_EQ(undo.st_mode & (S_IWGRP | S_IWOTH), 0u) << "mode " << std::oct << undo.st_mode;
  expect_loaded(load.finish());
  expect_holds(folder / "PHONEBK", before() + load.records());
}

// ---- Interrupts ----

// An interrupt while a killed load is being taken back: the run says so, and the next run
// finishes the job.
void interrupt_during_recovery(const Scene& scene) {
  fs::path folder = scene.folder("F");
  scene.phone_book(folder, before());
  ASSERT_NO_FATAL_FAILURE(kill_a_load(scene, folder));
  ChildOptions options = scene.options(folder, nullptr);
  options.environment = {"LD_PRELOAD=" + scene.io_fault(),  kInterposedRunSanitizer,
                         "IO_FAULT_DIE=ftruncate:1:before", "IO_FAULT_DIE_DIR=" + folder.string(),
                         "IO_FAULT_DIE_NAMES=PHONEBK",      "IO_FAULT_DIE_SIGNAL=2"};
  if (!scene.attributes()) options.environment.push_back("IO_FAULT_NO_ATTRIBUTES=1");
  ChildResult interrupted =
      Child(scene.pbload(), {scene.source(folder, "", "empty.txt")}, options).wait();
  EXPECT_EQ(interrupted.signal, SIGINT);
  EXPECT_EQ(interrupted.out,
            "error: interrupted while undoing an unfinished load of PHONEBK; its undo record "
            "kept for the next run!\n");
  EXPECT_TRUE(has_record(folder / "PHONEBK"));
  expect_loaded(scene.load_nothing(folder));
  expect_holds(folder / "PHONEBK", before());
}

// Which homes a row runs in, and what it needs of the machine.
enum Homes { kBoth, kAttributeOnly, kFileBesideOnly };

struct UndoTrustCase {
  const char* name;
  bool needs_users;
  Homes homes;
  std::function<void(const Scene&)> act_and_check;
};

const UndoTrustCase kUndoTrustCases[] = {
    {"SymbolicLinkNamesOneUndoRecord", false, kBoth, symbolic_link_names_one_undo_record},
    {"HardLinks", false, kBoth, hard_links},
    {"BindMountOfTheFile", false, kBoth, bind_mount_of_the_file},
    {"MoveAfterAKilledLoad", false, kAttributeOnly, move_after_a_killed_load},
    {"HardLinkTakenDuringALoad", false, kAttributeOnly, hard_link_taken_during_a_load},
    {"RestoreOfAFolderCopiedDuringALoad", false, kAttributeOnly,
     restore_of_a_folder_copied_during_a_load},
    {"RealPathLongerThanTheLimit", false, kBoth, real_path_longer_than_the_limit},
    {"LinkToATargetWithALongName", false, kBoth, link_to_a_target_with_a_long_name},
    {"RestoreInPlaceIsNotCutBack", false, kBoth, restore_in_place_is_not_cut_back},
    {"FirstVersionRecordBesideAWholeRecord", false, kBoth,
     first_version_record_beside_a_whole_record},
    {"ReplayedRecordUndoesNothing", false, kFileBesideOnly, replayed_record_undoes_nothing},
    {"TornRecordIsNothingToTakeBack", false, kBoth, torn_record_is_nothing_to_take_back},
    {"ForgedRecordOfAnOutsiderIsRefused", true, kFileBesideOnly,
     forged_record_of_an_outsider_is_refused},
    {"GroupMembersKilledLoadTakenBackByMember", true, kBoth,
     [](const Scene& scene) { group_members_killed_load_is_taken_back_by(scene, false); }},
    {"GroupMembersKilledLoadTakenBackByOwner", true, kBoth,
     [](const Scene& scene) { group_members_killed_load_is_taken_back_by(scene, true); }},
    {"RootsKilledLoadInAPrivateBook", true, kBoth, roots_killed_load_in_a_private_book},
    {"WriteOnlyMember", true, kBoth, write_only_member},
    {"KilledLoadMetThroughAViewWithoutAttributes", false, kAttributeOnly,
     killed_load_met_through_a_view_without_attributes},
    {"KilledLoadMetAfterACopyAndAMove", false, kFileBesideOnly,
     killed_load_met_after_a_copy_and_a_move},
    {"WriterAllowedByAnAccessList", true, kAttributeOnly, writer_allowed_by_an_access_list},
    {"GroupReaderSeesOnlyCommittedRecords", true, kBoth, group_reader_sees_only_committed_records},
    {"PlantedFifoInAStickyFolder", true, kBoth, planted_fifo_in_a_sticky_folder},
    {"PlantedLinkInStickyFolderIsNotFollowed", true, kAttributeOnly,
     planted_link_in_sticky_folder_is_not_followed},
    {"DanglingLinkIsNotCreatedThrough", false, kAttributeOnly,
     dangling_link_is_not_created_through},
    {"OwnLinkInStickyFolderIsFollowed", true, kAttributeOnly,
     own_link_in_sticky_folder_is_followed},
    {"SocketAtTheUndoNameIsRefused", false, kFileBesideOnly, socket_at_the_undo_name_is_refused},
    {"RecordIsNeverWorldWritable", false, kFileBesideOnly, record_is_never_world_writable},
    {"InterruptDuringRecovery", false, kBoth, interrupt_during_recovery},
};

struct UndoTrustRun {
  UndoTrustCase row;
  Home home;
};

void PrintTo(const UndoTrustRun& run, std::ostream* out) {
  *out << run.row.name << (run.home == Home::attribute ? "" : " without attributes");
}

std::vector<UndoTrustRun> every_run() {
  std::vector<UndoTrustRun> runs;
  for (const UndoTrustCase& row : kUndoTrustCases) {
    if (row.homes != kFileBesideOnly) runs.push_back({row, Home::attribute});
    if (row.homes != kAttributeOnly) runs.push_back({row, Home::file_beside});
  }
  return runs;
}

class UndoTrust : public ::testing::TestWithParam<UndoTrustRun> {};

TEST_P(UndoTrust, OnlyItsOwnUnfinishedLoadIsTakenBack) {
  const UndoTrustRun& run = GetParam();
  std::string why;
  const TestUsers* users = run.row.needs_users ? test_users(why) : nullptr;
  if (run.row.needs_users && !users) GTEST_SKIP() << why;
  if (::geteuid() != 0 && std::string_view(run.row.name).find("Mount") != std::string_view::npos)
    GTEST_SKIP() << "a mount namespace needs root";
  Scene scene(users, run.home);
  run.row.act_and_check(scene);
}

INSTANTIATE_TEST_SUITE_P(Table, UndoTrust, ::testing::ValuesIn(every_run()), [](const auto& row) {
  return std::string(row.param.row.name) +
         (row.param.home == Home::attribute ? "" : "WithoutAttributes");
});

}  // namespace
}  // namespace pbload::testing
