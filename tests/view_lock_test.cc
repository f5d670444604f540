// The lock file beside PHONEBK with the real binaries: a run that behaves as one on another
// machine through a network view (no flock or record lock meets this machine's, a host name
// of its own: tests/faults/view_interposer.c) still meets a load running here; a lock whose
// holder is gone is taken over; a holder stopped past its lease and taken over never
// commits, nor cuts the new holder's load.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include "loader/load_buffers.h"
#include "platform/lock_file.h"
#include "protocol/book_lock.h"
#include "tests/child_process.h"
#include "tests/listing.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kOpenFailed = "error: in.txt or PHONEBK not found or access denied!\n";
// A lease short enough that a test judging one by it waits a fraction of a second.
const std::string kShortLease = "PBLOAD_LEASE_SECONDS=0.4";

std::vector<std::string> through_a_view(const std::string& host = "") {
  std::vector<std::string> environment = {"LD_PRELOAD=" VIEW_LIBRARY, kInterposedRunSanitizer};
  if (!host.empty()) environment.push_back("VIEW_HOST=" + host);
  return environment;
}

std::string lock_name(const fs::path& folder) {
  return fs::canonical(folder / "PHONEBK").string() + std::string(kLockFileEnding);
}

// A lock file as a run of holder would leave it.
void plant_lock(const fs::path& folder, const LockHolder& holder) {
  LockFileBytes bytes = encode_lock_file(holder);
  write_file(lock_name(folder),
             std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A load fed through a FIFO kept open: it appends its first batch (or, short of one, only
// takes the lock), then waits for the end of its input until finish().
class FedLoad {
 public:
  enum class Until { first_batch, lock_taken };
  FedLoad(const fs::path& folder, std::vector<std::string> environment = {},
          Until until = Until::first_batch)
      : listing_(until == Until::first_batch
                     ? numbered_listing(static_cast<int>(records_in_batches(1)) + 1, 5000)
                     : numbered_listing(2, 5000)) {
    const fs::path fifo = folder / "feed";
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    feed_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(::fcntl(feed_, F_SETPIPE_SZ, 1 << 20), static_cast<int>(listing_.size()));
    EXPECT_EQ(::write(feed_, listing_.data(), listing_.size()),
              static_cast<ssize_t>(listing_.size()));
    const std::uintmax_t before = fs::file_size(folder / "PHONEBK");
    child_ = std::make_unique<Child>(
        PBLOAD_BINARY, std::vector<std::string>{"feed"},
        ChildOptions{.directory = folder, .environment = std::move(environment)});
    const auto first_batch = static_cast<std::uintmax_t>(records_in_batches(1) * kRecordSize);
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline && !appended_;
         std::this_thread::sleep_for(1ms)) {
      appended_ = until == Until::first_batch
                      ? fs::file_size(folder / "PHONEBK") >= before + first_batch
                      : holds_its_lock_and_waits(folder);
    }
  }
  FedLoad(const FedLoad&) = delete;
  FedLoad& operator=(const FedLoad&) = delete;
  ~FedLoad() { close_feed(); }

  bool appended() const { return appended_; }
  std::string records() const { return records_for(listing_); }
  Child& child() { return *child_; }
  ChildResult finish() {
    close_feed();
    return child_->wait();
  }

 private:
  // The lock file exists from its creation, before its holder wrote and read it back: a
  // stop there would be judged otherwise. So wait until it is whole and the load waits on
  // its feed (the kernel names the wait, where it shows it).
  bool holds_its_lock_and_waits(const fs::path& folder) const {
    std::error_code error;
    if (fs::file_size(lock_name(folder), error) != kLockFileSize) return false;
    std::string wait = read_file("/proc/" + std::to_string(child_->pid()) + "/wchan");
    return wait.ends_with("pipe_read") || wait.empty() || wait == "0";
  }

  void close_feed() {
    if (feed_ >= 0) ::close(feed_);
    feed_ = -1;
  }

  std::string listing_;
  int feed_ = -1;
  bool appended_ = false;
  std::unique_ptr<Child> child_;
};

class ViewLock : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "PHONEBK", before_);
    write_file(dir_ / "in.txt", numbered_listing(7));
  }
  ChildResult load(std::vector<std::string> environment = {}) {
    return run_pbload({"in.txt"},
                      {.directory = dir_.path(), .environment = std::move(environment)});
  }
  std::string phone_book() const { return read_file(dir_ / "PHONEBK"); }
  std::string seven() const { return records_for(numbered_listing(7)); }

  TempDir dir_;
  const std::string before_ = records_for(numbered_listing(3, 900));
};

// A second loader whose locks do not meet the first's, on this machine or another: the lock
// file stops it with the open's words, and the first commits.
TEST_F(ViewLock, ASecondLoaderThroughAViewEndsWithStatus8) {
  FedLoad first(dir_.path(), {kShortLease});
  ASSERT_TRUE(first.appended());
  for (const std::string host : {"", "elsewhere"}) {
    SCOPED_TRACE(host.empty() ? "this host" : host);
    ChildResult second = load(through_a_view(host));
    EXPECT_EQ(second.exit_status, 8);
    EXPECT_EQ(second.out, kOpenFailed);
  }
  ChildResult committed = first.finish();
  EXPECT_EQ(committed.exit_status, 0) << committed.out;
  EXPECT_TRUE(phone_book() == before_ + first.records());
  EXPECT_FALSE(fs::exists(lock_name(dir_.path())));
}

// The lock file of a run of this host that is gone, whether its process ended or its boot
// did, is taken over at once.
TEST_F(ViewLock, ALockOfAGoneProcessOfThisHostIsTakenOver) {
  std::unique_ptr<LockFileServices> services = make_platform_lock_file_services();
  ProcessIdentity self = services->this_process();
  ProcessIdentity ended = self;
  {
    Child child("/bin/true", {}, ChildOptions{.directory = dir_.path()});
    ended.pid = static_cast<std::uint64_t>(child.pid());
    child.wait();
  }
  ProcessIdentity earlier_boot = self;
  earlier_boot.boot = "00000000-0000-0000-0000-000000000000";
  for (const ProcessIdentity& gone : {ended, earlier_boot}) {
    plant_lock(dir_.path(), {gone, "pbload", kLeaseMilliseconds, 1});
    ChildResult result = load();
    EXPECT_EQ(result.exit_status, 0) << result.out;
    EXPECT_FALSE(fs::exists(lock_name(dir_.path())));
  }
  EXPECT_TRUE(phone_book() == before_ + seven() + seven());
}

// Another host's lock is judged by its lease: renewed, it is live; unchanged for a whole
// period of its holder's, it is a gone run's and taken over.
TEST_F(ViewLock, AnotherHostsLockIsJudgedByItsLease) {
  LockHolder there{{"elsewhere", "boot", 1, 4242, 7}, "pbload", 300, 1};
  plant_lock(dir_.path(), there);
  std::atomic<bool> renewing{true};
  std::thread holder([&] {
    while (renewing) {
      ++there.lease;
      plant_lock(dir_.path(), there);
      std::this_thread::sleep_for(50ms);
    }
  });
  ChildResult live = load();
  renewing = false;
  holder.join();
  EXPECT_EQ(live.exit_status, 8);
  EXPECT_EQ(live.out, kOpenFailed);
  EXPECT_TRUE(phone_book() == before_);

  ChildResult taken_over = load();
  EXPECT_EQ(taken_over.exit_status, 0) << taken_over.out;
  EXPECT_TRUE(phone_book() == before_ + seven());
  EXPECT_FALSE(fs::exists(lock_name(dir_.path())));
}

// A holder stopped (Ctrl-Z, a debugger) past its lease is judged gone by a run on another
// machine, which takes its load back and commits its own. Let go on, the stopped run finds
// its lock another's: it fails without committing, and cuts nothing of the new load.
TEST_F(ViewLock, AHolderStoppedPastItsLeaseNeverCommitsOverTheRunThatTookOver) {
  FedLoad stopped(dir_.path(), {kShortLease});
  ASSERT_TRUE(stopped.appended());
  stopped.child().send(SIGSTOP);
  ChildResult other = load(through_a_view("elsewhere"));
  stopped.child().send(SIGCONT);
  EXPECT_EQ(other.exit_status, 0) << other.out;

  ChildResult woken = stopped.finish();
  EXPECT_EQ(woken.exit_status, 10);
  EXPECT_EQ(woken.out,
            "error: the lock file PHONEBK.pbload-lock is no longer this run's: another run took "
            "PHONEBK over while this one stood still past its lease; PHONEBK left to that run, "
            "which takes this load back!\n");
  EXPECT_TRUE(phone_book() == before_ + seven())
      << fs::file_size(dir_ / "PHONEBK") << " bytes, not " << before_.size() + seven().size();
  EXPECT_FALSE(fs::exists(lock_name(dir_.path())));
  ChildResult next = run_pbload({"in.txt"}, {.directory = dir_.path()});
  EXPECT_EQ(next.exit_status, 0) << next.out;
  EXPECT_TRUE(phone_book() == before_ + seven() + seven());
}

// Stopped after taking its lock but before its first write, the holder wakes to find its
// lock another's: it writes no undo record then, which would stop every later run.
TEST_F(ViewLock, AHolderStoppedBeforeItsFirstWriteWritesNothingOnceTakenOver) {
  FedLoad stopped(dir_.path(), {kShortLease}, FedLoad::Until::lock_taken);
  ASSERT_TRUE(stopped.appended());
  stopped.child().send(SIGSTOP);
  ChildResult other = load(through_a_view("elsewhere"));
  stopped.child().send(SIGCONT);
  EXPECT_EQ(other.exit_status, 0) << other.out;

  ChildResult woken = stopped.finish();
  EXPECT_EQ(woken.exit_status, 10);
  EXPECT_EQ(woken.out,
            "error: the lock file PHONEBK.pbload-lock is no longer this run's: another run took "
            "PHONEBK over while this one stood still past its lease; PHONEBK left to that run, "
            "which takes this load back!\n");
  EXPECT_TRUE(phone_book() == before_ + seven());
  EXPECT_FALSE(fs::exists(dir_ / "PHONEBK.pbload-pending"));
  ChildResult next = run_pbload({"in.txt"}, {.directory = dir_.path()});
  EXPECT_EQ(next.exit_status, 0) << next.out;
  EXPECT_TRUE(phone_book() == before_ + seven() + seven());
}

// The lease's thread blocks every interrupt, so the handler that cuts PHONEBK back always
// runs on the thread that appends, never beside it.
TEST_F(ViewLock, TheLeasesThreadLeavesEveryInterruptToTheLoad) {
  FedLoad waiting(dir_.path(), {}, FedLoad::Until::lock_taken);
  ASSERT_TRUE(waiting.appended());
  const std::string pid = std::to_string(waiting.child().pid());
  int others = 0;
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + pid + "/task")) {
    if (task.path().filename() == pid) continue;
    ++others;
    const std::string status = read_file(task.path() / "status");
    const std::size_t at = status.find("SigBlk:\t");
    ASSERT_NE(at, std::string::npos) << status;
    const std::uint64_t blocked = std::stoull(status.substr(at + 8, 16), nullptr, 16);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      EXPECT_TRUE((blocked >> (signal - 1)) & 1) << "signal " << signal << " in " << status;
    }
  }
  EXPECT_EQ(others, 1);
  EXPECT_EQ(waiting.finish().exit_status, 0);
}

// A load killed outright leaves its lock file: the next run judges it gone, takes the load
// back and loads.
TEST_F(ViewLock, AKilledLoadsLockFileDoesNotStopTheNextRun) {
  {
    FedLoad killed(dir_.path());
    ASSERT_TRUE(killed.appended());
    killed.child().kill();
    killed.finish();
  }
  ASSERT_TRUE(fs::exists(lock_name(dir_.path())));
  ChildResult next = load();
  EXPECT_EQ(next.exit_status, 0) << next.out;
  EXPECT_TRUE(phone_book() == before_ + seven());
  EXPECT_FALSE(fs::exists(lock_name(dir_.path())));
}

// pbdump --check names a lock file beside the book, its holder, and whether it is live.
TEST_F(ViewLock, CheckNamesALockItsHolderAndWhetherItIsLive) {
  auto check = [this] {
    Child pbdump(PBDUMP_BINARY, {"--check", "PHONEBK"}, ChildOptions{.directory = dir_.path()});
    return pbdump.wait();
  };
  {
    FedLoad running(dir_.path());
    ASSERT_TRUE(running.appended());
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    ChildResult live = check();
    EXPECT_NE(live.out.find("PHONEBK: a load or an edit is running: PHONEBK.pbload-lock says "
                            "pbload, process " +
                            std::to_string(running.child().pid()) + " on host " + host +
                            " holds it, and its lease is live; a pbload run now ends with "
                            "status 8\n"),
              std::string::npos)
        << live.out;
    EXPECT_EQ(running.finish().exit_status, 0);
  }
  plant_lock(dir_.path(), {{"elsewhere", "boot", 1, 4242, 7}, "pbload", 200, 1});
  ChildResult gone = check();
  EXPECT_NE(gone.out.find("PHONEBK: PHONEBK.pbload-lock was left by pbload, process 4242 on host "
                          "elsewhere, which is gone; the next pbload run takes it over\n"),
            std::string::npos)
      << gone.out;
  EXPECT_TRUE(fs::exists(lock_name(dir_.path())));  // a reader changes nothing

  // What no loader made there is no lock: not read (a FIFO would hang), not watched.
  fs::remove(lock_name(dir_.path()));
  ASSERT_EQ(::mkfifo(lock_name(dir_.path()).c_str(), 0644), 0);
  ChildResult planted = check();
  EXPECT_EQ(planted.exit_status, 0);
  EXPECT_NE(planted.out.find("PHONEBK: PHONEBK.pbload-lock is no lock but not a regular file "
                             "(its owner "),
            std::string::npos)
      << planted.out;
  EXPECT_TRUE(fs::exists(fs::symlink_status(lock_name(dir_.path()))));
}

}  // namespace
}  // namespace pbload::testing
