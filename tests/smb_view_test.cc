// The real programs through SMB: an smbd of the test's own, in a network namespace holding
// only the loopback (port 445 there is the test's alone), serves a folder that smbnetfs, a
// FUSE SMB client with its own HOME, mounts. smbnetfs passes no lock to the server, shows
// no attributes, ignores O_APPEND and refuses to unlink or rename over an open file: the
// lock file, the proven end and the write at it keep one loader at a time. Both sides are
// this user. Skipped, with the reason, where samba, smbnetfs, FUSE or a namespace are missing.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "tests/child_process.h"
#include "tests/listing.h"
#include "tests/network_view.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPassword = "pbload-test";

// Why a real SMB view cannot be had here, or "" when it can.
std::string missing_view() {
  for (const char* program : {"/usr/sbin/smbd", "/usr/bin/smbpasswd", "/usr/bin/smbnetfs"}) {
    if (!fs::exists(program)) return std::string(program) + " is not installed";
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse cannot be opened";
  return missing_network_namespace();
}

std::string user_name() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry ? entry->pw_name : "root";
}

class SmbView : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string missing = missing_view(); !missing.empty()) GTEST_SKIP() << missing;
    for (const char* folder : {"server", "mount", "samba/private", "samba/state", "samba/cache",
                               "samba/lock", "samba/pid", "samba/ncalrpc", "samba/log", "home/.smb"})
      fs::create_directories(root() / folder);
    if (::setxattr(server().c_str(), "user.pbload-test", "1", 1, 0) != 0)
      GTEST_SKIP() << root() << " keeps no user.* attributes";
    write_config();
    if (!run_quietly("printf '%s\\n%s\\n' " + kPassword + " " + kPassword + " | smbpasswd -c " +
                     (root() / "smb.conf").string() + " -s -a " + user_name()))
      GTEST_SKIP() << "smbpasswd could not add " << user_name();
    write_file(server() / "PHONEBK", before_);
    write_file(server() / "in.txt", numbered_listing(7));
    network_ = std::make_unique<LoopbackNamespace>(
        "/usr/sbin/smbd", std::vector<std::string>{"-F", "-s", (root() / "smb.conf").string()},
        root());
    ASSERT_EQ(network_->failure(), "");
    ASSERT_TRUE(network_->wait_until_listening(445));
    const std::string mount = "HOME=" + (root() / "home").string() + " " +
                              network_->joined("smbnetfs " + (root() / "mount").string());
    mounted_ = run_quietly(mount);
    if (!mounted_) GTEST_SKIP() << "smbnetfs could not mount: " << mount;
    // Until smbd listens, the share is not there.
    for (int attempt = 0; attempt < 100 && !fs::exists(view() / "PHONEBK", error_); ++attempt)
      std::this_thread::sleep_for(100ms);
    if (!fs::exists(view() / "PHONEBK", error_))
      GTEST_SKIP() << "the share is not seen through smbnetfs at " << view();
  }
  void TearDown() override {
    if (mounted_) run_quietly("fusermount3 -u " + (root() / "mount").string());
    network_.reset();
  }

  void write_config() const {
    const fs::path samba = root() / "samba";
    std::ofstream(root() / "smb.conf")
        << "[global]\ninterfaces = lo\nbind interfaces only = yes\nsmb ports = 445\n"
           "server role = standalone server\ndisable netbios = yes\nload printers = no\n"
           "printcap name = /dev/null\ndisable spoolss = yes\n"
        << "private dir = " << (samba / "private").string() << "\n"
        << "state directory = " << (samba / "state").string() << "\n"
        << "cache directory = " << (samba / "cache").string() << "\n"
        << "lock directory = " << (samba / "lock").string() << "\n"
        << "pid directory = " << (samba / "pid").string() << "\n"
        << "ncalrpc dir = " << (samba / "ncalrpc").string() << "\n"
        << "log file = " << (samba / "log" / "log.%m").string() << "\n"
        << "passdb backend = tdbsam:" << (samba / "private" / "passdb.tdb").string() << "\n"
        << "[book]\npath = " << server().string() << "\nread only = no\n";
    const fs::path client = root() / "home" / ".smb";
    std::ofstream(client / "smb.conf") << "[global]\nclient min protocol = SMB2\n";
    // smbnetfs reports no free space unless told, and pbedit would stop before its replace.
    std::ofstream(client / "smbnetfs.conf")
        << "auth \"127.0.0.1\" \"" << user_name() << "\" \"" << kPassword << "\"\n"
        << "host \"127.0.0.1\" visible=true\nsmb_query_browsers \"false\"\n"
           "free_space_size 1048576\n";
    fs::permissions(client / "smbnetfs.conf", fs::perms::owner_read | fs::perms::owner_write);
  }

  fs::path root() const { return dir_.path(); }
  fs::path server() const { return dir_.path() / "server"; }
  fs::path view() const { return dir_.path() / "mount" / "127.0.0.1" / "book"; }
  ChildResult load_in(const fs::path& folder) {
    return run_pbload({(server() / "in.txt").string()}, {.directory = folder});
  }
  std::string book() const { return read_file(server() / "PHONEBK"); }
  std::string seven() const { return records_for(numbered_listing(7)); }
  // What is in the served folder besides the book and the input: nothing, after a run ends.
  std::vector<std::string> left_beside() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(server())) {
      std::string name = entry.path().filename().string();
      if (name != "PHONEBK" && name != "in.txt") names.push_back(name);
    }
    return names;
  }

  ServedView served() const {
    return {root(), server(), view(), before_,
            [this] { EXPECT_EQ(left_beside(), std::vector<std::string>{}); }};
  }

  TempDir dir_;
  std::error_code error_;
  bool mounted_ = false;
  std::unique_ptr<LoopbackNamespace> network_;
  const std::string before_ = records_for(numbered_listing(3, 900));
};

// The cases every view runs alike (tests/network_view.h), nothing left beside the book.
TEST_F(SmbView, ASecondLoaderOnEitherSideEndsWithStatus8) {
  second_loader_on_either_side_ends_with_status_8(served());
}

// Loads through the view commit and leave no file beside: each closes its undo record and
// lock before removing them, and smbnetfs will not unlink a file until its release is done.
// Ten rounds, since that release lags the close only now and then.
TEST_F(SmbView, CommittedViewLoadsLeaveNothingBeside) {
  std::string expected = before_;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ChildResult through_view = load_in(view());
    EXPECT_EQ(through_view.exit_status, 0) << through_view.out;
    expected += seven();
    EXPECT_TRUE(book() == expected) << fs::file_size(server() / "PHONEBK") << " bytes";
    EXPECT_EQ(left_beside(), std::vector<std::string>{});
  }
}

TEST_F(SmbView, AnEditOnTheServerDuringAViewLoadIsRefused) {
  edit_on_the_server_during_a_view_load_is_refused(served());
}

TEST_F(SmbView, AKilledViewLoadIsTakenBackAndNothingCommittedIsLost) {
  killed_view_load_is_taken_back_and_nothing_committed_is_lost(served());
}

// pbedit through the view, which cannot keep the old book under another name while it is
// open, ends with words and the book unchanged, leaving nothing beside and the view working.
TEST_F(SmbView, AnEditThroughTheViewEndsInWordsAndLeavesNothing) {
  Child edit(PBEDIT_BINARY, {"--delete=1"}, ChildOptions{.directory = view()});
  ChildResult refused = edit.wait();
  EXPECT_EQ(refused.exit_status, 2) << refused.out << refused.err;
  EXPECT_TRUE(refused.err.starts_with("pbedit: ") && refused.err.ends_with("PHONEBK left unchanged\n"))
      << refused.err;
  EXPECT_TRUE(book() == before_);
  EXPECT_EQ(left_beside(), std::vector<std::string>{});
  Child check(PBDUMP_BINARY, {"--check", "PHONEBK"}, ChildOptions{.directory = view()});
  ChildResult checked = check.wait();
  EXPECT_TRUE(checked.out.starts_with("PHONEBK: 3 records checked, 0 problems"))
      << checked.out << checked.err;
}

}  // namespace
}  // namespace pbload::testing
