// Many loaders at once on one PHONEBK: each is all or nothing, and nothing interleaves.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/child_process.h"
#include "tests/listing.h"

namespace pbload::testing {
namespace {

constexpr std::size_t kLoaders = 20;
constexpr std::size_t kLinesPerLoader = 3000;  // about 3.5 MB of records each: loads overlap

TEST(Concurrency, TwentyLoadersOnOnePhoneBook) {
  TempDir dir;
  const std::string old_content(kRecordSize, '\x77');
  write_file(dir / "PHONEBK", old_content);
  std::vector<std::string> loads;
  for (std::size_t loader = 0; loader < kLoaders; ++loader) {
    std::string listing;
    for (std::size_t i = 0; i < kLinesPerLoader; ++i) {
      listing +=
          listing_line(numbered_entry(static_cast<int>(loader * kLinesPerLoader + i))) + "\n";
    }
    write_file(dir / ("in" + std::to_string(loader)), listing);
    loads.push_back(records_for(listing));
  }

  std::vector<std::unique_ptr<Child>> children;
  for (std::size_t loader = 0; loader < kLoaders; ++loader) {
    children.push_back(std::make_unique<Child>(
        PBLOAD_BINARY, std::vector<std::string>{"in" + std::to_string(loader)},
        ChildOptions{.directory = dir.path()}));
  }
  std::vector<int> statuses;
  for (auto& child : children) statuses.push_back(child->wait().exit_status);

  // Walk the file: after the old content, each successful load's records once, whole.
  const std::string phone_book = read_file(dir / "PHONEBK");
  ASSERT_EQ(phone_book.substr(0, old_content.size()), old_content);
  std::size_t position = old_content.size();
  std::vector<bool> found(kLoaders, false);
  while (position < phone_book.size()) {
    std::size_t owner = kLoaders;
    for (std::size_t loader = 0; loader < kLoaders; ++loader) {
      if (phone_book.compare(position, loads[loader].size(), loads[loader]) == 0) owner = loader;
    }
    ASSERT_NE(owner, kLoaders) << "records at byte " << position << " are not one whole load";
    ASSERT_FALSE(found[owner]) << "load " << owner << " appears twice";
    found[owner] = true;
    position += loads[owner].size();
  }

  std::size_t loaded = 0;
  for (std::size_t loader = 0; loader < kLoaders; ++loader) {
    EXPECT_TRUE(statuses[loader] == 0 || statuses[loader] == 8) << statuses[loader];
    EXPECT_EQ(found[loader], statuses[loader] == 0) << "loader " << loader;
    if (statuses[loader] == 0) ++loaded;
  }
  EXPECT_GE(loaded, 1);
  RecordProperty("loaded", static_cast<int>(loaded));
  RecordProperty("refused", static_cast<int>(kLoaders - loaded));
}

}  // namespace
}  // namespace pbload::testing
