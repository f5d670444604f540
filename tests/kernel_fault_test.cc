// Real kernel faults, no preloading: a file-size limit, a full tmpfs, and a FUSE file
// system that fails a read in the middle of the source.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "loader/load_buffers.h"
#include "tests/child_process.h"
#include "tests/listing.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kOldContent(2 * kRecordSize, '\x44');

struct LimitCase {
  const char* name;
  std::uint64_t limit;  // RLIMIT_FSIZE
};

void PrintTo(const LimitCase& row, std::ostream* out) {
  *out << row.name;
}

class FileSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimit, IsAnOrdinaryWriteFailureThatChangesNothing) {
  TempDir dir;
  write_file(dir / "in.txt", numbered_listing(2000));
  write_file(dir / "PHONEBK", kOldContent);
  ChildResult result =
      run_pbload({"in.txt"}, {.directory = dir.path(), .file_size_limit = GetParam().limit});
  EXPECT_EQ(result.signal, 0) << "killed by SIGXFSZ";
  EXPECT_EQ(result.exit_status, 10);
  EXPECT_EQ(result.out, "error: cannot write PHONEBK: File too large; PHONEBK left unchanged!\n");
  EXPECT_EQ(read_file(dir / "PHONEBK"), kOldContent);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FileSizeLimit,
    ::testing::Values(
        // A batch's write is cut short mid-record, then the next one fails.
        LimitCase{"ShortWriteFirst", kOldContent.size() + 1000 * kRecordSize + 7},
        // Five batches fit exactly; the next write fails outright.
        LimitCase{"AtABatchBoundary", kOldContent.size() + records_in_batches(5) * kRecordSize},
        LimitCase{"BelowTheExistingSize", kRecordSize}),
    [](const auto& row) { return std::string(row.param.name); });

// A tmpfs mounted for the life of the object; skipped where mounting is not allowed.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const fs::path& where, const char* options) : where_(where) {
    fs::create_directory(where);
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, options) == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path where_;
  bool mounted_ = false;
};

TEST(FullDisk, NoSpaceLeftIsAWriteFailureThatChangesNothing) {
  TempDir dir;
  SmallTmpfs disk(dir / "disk", "size=16k,mode=0777");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  write_file(dir / "in.txt", numbered_listing(30));
  write_file(dir / "disk" / "PHONEBK", kOldContent);

  ChildResult result = run_pbload({"../in.txt"}, {.directory = dir / "disk"});
  EXPECT_EQ(result.exit_status, 10);
  EXPECT_EQ(result.out,
            "error: cannot write PHONEBK: No space left on device; PHONEBK left unchanged!\n");
  EXPECT_EQ(read_file(dir / "disk" / "PHONEBK"), kOldContent);

  // The space is given back: a load that fits still goes through.
  write_file(dir / "small.txt", numbered_listing(3));
  EXPECT_EQ(run_pbload({"../small.txt"}, {.directory = dir / "disk"}).exit_status, 0);
  EXPECT_EQ(read_file(dir / "disk" / "PHONEBK"), kOldContent + records_for(numbered_listing(3)));
}

#ifdef EIO_FS_BINARY
// The eio_fs file system, mounted in the background for the life of the object.
class EioFilesystem {
 public:
  EioFilesystem(const fs::path& backing, std::size_t fail_at, const fs::path& mountpoint)
      : mountpoint_(mountpoint) {
    fs::create_directory(mountpoint);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(EIO_FS_BINARY, EIO_FS_BINARY, backing.c_str(), std::to_string(fail_at).c_str(),
              mountpoint.c_str(), "-f", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < deadline && !mounted_;
         std::this_thread::sleep_for(5ms)) {
      std::error_code ignored;
      mounted_ = fs::exists(mountpoint / "source", ignored);
    }
  }
  ~EioFilesystem() {
    ::umount2(mountpoint_.c_str(), MNT_DETACH);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path mountpoint_;
  pid_t pid_ = -1;
  bool mounted_ = false;
};
#endif

TEST(SourceReadError, MidwayThroughTheSourceChangesNothing) {
#ifndef EIO_FS_BINARY
  GTEST_SKIP() << "built without libfuse3";
#else
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
  TempDir dir;
  const std::string listing = numbered_listing(6000);  // several read blocks
  write_file(dir / "backing.txt", listing);
  write_file(dir / "PHONEBK", kOldContent);
  EioFilesystem eio(dir / "backing.txt", listing.size() / 2, dir / "mnt");
  if (!eio.mounted()) GTEST_SKIP() << "cannot mount a FUSE file system here";

  ChildResult result = run_pbload({"mnt/source"}, {.directory = dir.path()});
  EXPECT_EQ(result.exit_status, 10);
  EXPECT_EQ(result.out,
            "error: cannot read mnt/source: Input/output error; PHONEBK left unchanged!\n");
  EXPECT_EQ(read_file(dir / "PHONEBK"), kOldContent);
#endif
}

}  // namespace
}  // namespace pbload::testing
