// The undo record's primitives on POSIX against real files: the attribute through the open
// file, and the real name the kernel recorded at the open.
#include "platform/undo_evidence_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/fd_posix.h"
#include "tests/child_process.h"
#include "undo/undo_record.h"

namespace pbload::posix {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

constexpr const char* kName = "user.pbload.undo";

std::string content(const UndoEvidence& found) {
  return {reinterpret_cast<const char*>(found.bytes.data()), found.size};
}

TEST(UndoAttribute, IsCreatedOnceReadAndRemovedThroughTheOpenFile) {
  TempDir dir;
  write_file(dir / "PHONEBK", "records");
  UniqueFd fd(::open((dir / "PHONEBK").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  EXPECT_FALSE(read_undo_attribute(fd.get(), kName).exists);
  const std::string record = "pbload undo 3";
  EXPECT_FALSE(create_undo_attribute(fd.get(), kName, std::as_bytes(std::span(record))));
  // Created, never put over another: a second one is refused.
  EXPECT_EQ(create_undo_attribute(fd.get(), kName, std::as_bytes(std::span(record))),
            std::errc::file_exists);
  UndoEvidence found = read_undo_attribute(fd.get(), kName);
  EXPECT_TRUE(found.exists);
  EXPECT_EQ(content(found), record);
  // A move of the file keeps it: it is the file's own.
  fs::rename(dir / "PHONEBK", dir / "moved");
  UniqueFd moved(::open((dir / "moved").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(content(read_undo_attribute(moved.get(), kName)), record);
  EXPECT_FALSE(remove_undo_attribute(fd.get(), kName));
  EXPECT_FALSE(read_undo_attribute(moved.get(), kName).exists);
  EXPECT_FALSE(remove_undo_attribute(fd.get(), kName)) << "removing none is no error";
}

// The blocks an empty file takes with one attribute of value bytes under name.
long blocks_with_attribute(const fs::path& file, const char* name, std::span<const std::byte> value) {
  write_file(file, "");
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  struct stat status {};
  if (!fd.valid() || create_undo_attribute(fd.get(), name, value) || ::fstat(fd.get(), &status)) {
    return -1;
  }
  return static_cast<long>(status.st_blocks);
}

// Where the file system keeps small attributes inside the inode (ext4 with inodes of 256
// bytes or more), a load's record allocates no block, nor does a value of all the room.
TEST(UndoAttribute, OfALoadTakesNoBlockWhereTheInodeKeepsAttributes) {
  TempDir dir;
  const std::string probe(4, 'p');
  if (blocks_with_attribute(dir / "probe", "user.p", std::as_bytes(std::span(probe))) != 0) {
    GTEST_SKIP() << "this file system keeps no attribute inside the inode";
  }
  const std::string first(1192, 'f');
  const auto record = encode_attribute_undo_record(
      make_undo_record(1192, 0, std::as_bytes(std::span(first))));
  EXPECT_EQ(blocks_with_attribute(dir / "PHONEBK", kName, record), 0);
  const std::string room(ext4_in_inode_value_room(kName), 'r');
  EXPECT_EQ(blocks_with_attribute(dir / "room", kName, std::as_bytes(std::span(room))), 0);
}

TEST(RealName, IsTheNameTheKernelRecordedCheckedToNameTheFileStill) {
  TempDir dir;
  fs::create_directory(dir / "real");
  write_file(dir / "real" / "PHONEBK", "records");
  fs::create_symlink("real/PHONEBK", dir / "link");
  const fs::path real = fs::canonical(dir / "real" / "PHONEBK");

  UniqueFd through_link(::open((dir / "link").c_str(), O_RDWR | O_CLOEXEC));
  std::string name;
  EXPECT_FALSE(real_name_of(through_link.get(), name));
  EXPECT_EQ(name, real.string());

  // Renamed since the open: the name it has now is its own.
  fs::rename(real, dir / "real" / "renamed");
  EXPECT_FALSE(real_name_of(through_link.get(), name));
  EXPECT_EQ(name, fs::canonical(dir / "real" / "renamed").string());

  // Another file put in its place: the open file has no name, and none is made up.
  write_file(dir / "other", "other");
  fs::rename(dir / "other", dir / "real" / "renamed");
  EXPECT_TRUE(real_name_of(through_link.get(), name));
}

}  // namespace
}  // namespace pbload::posix
