// The real programs through a real network view: an sshd of the test's own on 127.0.0.1
// (its own config, host key and port), in a network namespace holding only the loopback,
// serves a folder which sshfs, joined to that namespace, mounts where the test sees it.
// sshfs passes no lock to the server and shows no attributes: the lock file beside PHONEBK
// is what keeps one loader at a time, and the file beside is the view's undo record.
// Skipped, with the reason, where sshd, sshfs, FUSE or a namespace are missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "tests/child_process.h"
#include "tests/listing.h"
#include "tests/network_view.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;

// The namespace's ports are the test's alone: any one will do.
constexpr int kPort = 2222;

// Why a real view cannot be had here, or "" when it can.
std::string missing_view() {
  for (const char* program : {"/usr/sbin/sshd", "/usr/bin/sshfs", "/usr/bin/ssh-keygen"}) {
    if (!fs::exists(program)) return std::string(program) + " is not installed";
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse cannot be opened";
  if (std::string missing = missing_network_namespace(); !missing.empty()) return missing;
  std::error_code error;
  fs::create_directories("/run/sshd", error);  // sshd's privilege separation folder
  if (error) return "sshd needs /run/sshd: " + error.message();
  return "";
}

class SshfsView : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string missing = missing_view(); !missing.empty()) GTEST_SKIP() << missing;
    fs::create_directories(server());
    fs::create_directories(view());
    const fs::path keys = root() / "keys";
    fs::create_directories(keys);
    ASSERT_TRUE(run_quietly("ssh-keygen -q -t ed25519 -N '' -f " + (keys / "host").string()));
    ASSERT_TRUE(run_quietly("ssh-keygen -q -t ed25519 -N '' -f " + (keys / "user").string()));
    fs::copy_file(keys / "user.pub", keys / "authorized");
    std::ofstream(root() / "sshd_config")
        << "ListenAddress 127.0.0.1\nPort " << kPort << "\nHostKey " << (keys / "host").string()
        << "\nAuthorizedKeysFile " << (keys / "authorized").string()
        << "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
           "PermitRootLogin prohibit-password\nStrictModes no\nUsePAM no\nPidFile none\n"
           "Subsystem sftp internal-sftp\n";
    write_file(server() / "PHONEBK", before_);
    write_file(server() / "in.txt", numbered_listing(7));
    network_ = std::make_unique<LoopbackNamespace>(
        "/usr/sbin/sshd",
        std::vector<std::string>{"-D", "-e", "-f", (root() / "sshd_config").string()}, root());
    ASSERT_EQ(network_->failure(), "");
    ASSERT_TRUE(network_->wait_until_listening(kPort));
    const std::string user = std::getenv("USER") ? std::getenv("USER") : "root";
    // sshfs runs ssh as its child: both in the namespace, the mount still the test's.
    const std::string mount = network_->joined(
        "sshfs -p " + std::to_string(kPort) + " -o IdentityFile=" + (keys / "user").string() +
        ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes " + user +
        "@127.0.0.1:" + server().string() + " " + view().string());
    mounted_ = run_quietly(mount);
    if (!mounted_) GTEST_SKIP() << "sshfs could not mount through the test's sshd: " << mount;
    ASSERT_TRUE(fs::exists(view() / "PHONEBK")) << "the mount is not seen at " << view();
    const std::vector<std::string> programs = network_->programs();
    ASSERT_NE(std::find(programs.begin(), programs.end(), "sshfs"), programs.end())
        << "sshfs did not join the server's namespace";
  }
  void TearDown() override {
    if (mounted_) run_quietly("fusermount3 -u " + view().string() + " || umount " + view().string());
    network_.reset();
  }

  fs::path root() const { return dir_.path(); }
  fs::path server() const { return dir_.path() / "server"; }
  fs::path view() const { return dir_.path() / "view"; }
  ChildResult load_in(const fs::path& folder) {
    return run_pbload({(server() / "in.txt").string()}, {.directory = folder});
  }
  std::string book() const { return read_file(server() / "PHONEBK"); }
  std::string seven() const { return records_for(numbered_listing(7)); }

  ServedView served() const {
    return {root(), server(), view(), before_, [this] {
              EXPECT_FALSE(fs::exists(server() / "PHONEBK.pbload-lock"));
              EXPECT_FALSE(fs::exists(server() / "PHONEBK.pbload-undo"));
            }};
  }

  TempDir dir_;
  bool mounted_ = false;
  std::unique_ptr<LoopbackNamespace> network_;
  const std::string before_ = records_for(numbered_listing(3, 900));
};

// The cases every view runs alike (tests/network_view.h), neither the lock file nor the
// undo record left beside the book (the view shows no attributes: its record is the file).
TEST_F(SshfsView, ASecondLoaderOnEitherSideEndsWithStatus8) {
  second_loader_on_either_side_ends_with_status_8(served());
}

TEST_F(SshfsView, AnEditOnTheServerDuringAViewLoadIsRefused) {
  edit_on_the_server_during_a_view_load_is_refused(served());
}

TEST_F(SshfsView, AKilledViewLoadIsTakenBackAndNothingCommittedIsLost) {
  killed_view_load_is_taken_back_and_nothing_committed_is_lost(served());
}

// sshfs may keep a file's attributes for a while (20 seconds, with some options): after a
// server load, pbdump and a load through the view go by the size the server gives. (Here
// the open refreshes them anyway; the fake layer's stale size holds the rule itself.)
TEST_F(SshfsView, AViewsCachedSizeIsNotTheOneReadOrLoadedAfter) {
  auto check = [this] {
    Child pbdump(PBDUMP_BINARY, {"--check", "PHONEBK"}, ChildOptions{.directory = view()});
    return pbdump.wait().out;
  };
  EXPECT_TRUE(check().starts_with("PHONEBK: 3 records checked, 0 problems")) << check();
  ASSERT_EQ(load_in(server()).exit_status, 0);
  EXPECT_TRUE(check().starts_with("PHONEBK: 10 records checked, 0 problems")) << check();
  ChildResult through_view = load_in(view());
  EXPECT_EQ(through_view.exit_status, 0) << through_view.out;
  EXPECT_TRUE(book() == before_ + seven() + seven()) << fs::file_size(server() / "PHONEBK");
}

}  // namespace
}  // namespace pbload::testing
