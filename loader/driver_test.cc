// The driver against the fake file services: statuses, exact messages and PHONEBK's bytes.
#include "loader/driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/fake_file_services.h"
#include "tests/listing.h"

namespace pbload {
namespace {

using testing::listing_line;
using testing::numbered_entry;
using testing::records_for;

const std::string kOldContent = "records loaded before\n";

// Enough lines for three appends (two full batches and a partial one) and many reads.
std::string big_listing() {
  std::string listing;
  for (int i = 0; i < 2000; ++i) listing += listing_line(numbered_entry(i)) + "\n";
  return listing;
}

struct RunResult {
  int status;
  std::string out;
};

RunResult run_with(FakeFileServices& files, std::vector<const char*> arguments) {
  std::FILE* out = std::tmpfile();
  int status = run(files, out, arguments);
  std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
  std::rewind(out);
  std::size_t got = std::fread(text.data(), 1, text.size(), out);
  text.resize(got);
  std::fclose(out);
  return {status, text};
}

enum class Left { unchanged, loaded, partial };

struct FaultCase {
  const char* name;
  std::vector<FakeFault> faults;
  int status;
  std::string message;
  Left phone_book;
};

void PrintTo(const FaultCase& row, std::ostream* out) {
  *out << row.name;
}

const std::string kReadFailed =
    "error: cannot read in.txt: Input/output error; PHONEBK left unchanged!\n";
const std::string kWriteFailed =
    "error: cannot write PHONEBK: Input/output error; PHONEBK left unchanged!\n";
const std::string kDiskFull =
    "error: cannot write PHONEBK: No space left on device; PHONEBK left unchanged!\n";
const std::string kOpenFailed = "error: in.txt or PHONEBK not found or access denied!\n";

const FaultCase kFaultCases[] = {
    {"NoFault", {}, 0, "", Left::loaded},
    {"FirstReadFails", {{FakeCall::read, 1}}, 10, kReadFailed, Left::unchanged},
    {"ReadFailsAfterAnAppend", {{FakeCall::read, 40}}, 10, kReadFailed, Left::unchanged},
    {"FirstAppendFails",
     {{FakeCall::append, 1, std::errc::no_space_on_device}},
     10,
     kDiskFull,
     Left::unchanged},
    {"LastAppendFails",
     {{FakeCall::append, 3, std::errc::no_space_on_device}},
     10,
     kDiskFull,
     Left::unchanged},
    {"SyncFails", {{FakeCall::sync, 1}}, 10, kWriteFailed, Left::unchanged},
    {"CloseFails", {{FakeCall::close, 1}}, 10, kWriteFailed, Left::unchanged},
    {"AppendAndCutBackFail",
     {{FakeCall::append, 2}, {FakeCall::cut_back, 1}},
     10,
     "error: cannot write PHONEBK: Input/output error; PHONEBK may end in a partial load!\n",
     Left::partial},
    {"ReadAndCutBackFail",
     {{FakeCall::read, 1}, {FakeCall::cut_back, 1}},
     10,
     "error: cannot read in.txt: Input/output error; PHONEBK may end in a partial load!\n",
     Left::unchanged},
    {"SourceOpenRefused",
     {{FakeCall::open_source, 1, std::errc::permission_denied}},
     8,
     kOpenFailed,
     Left::unchanged},
    {"PhoneBookLocked",
     {{FakeCall::open_phone_book, 1, std::errc::resource_unavailable_try_again}},
     8,
     kOpenFailed,
     Left::unchanged},
};

class DriverFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DriverFaultTest, EndsWithStatusMessageAndBytes) {
  const FaultCase& c = GetParam();
  const std::string listing = big_listing();
  FakeFileServices files;
  files.add_file("in.txt", listing);
  files.add_file("PHONEBK", kOldContent);
  files.set_read_size(4000);
  for (const FakeFault& fault : c.faults) files.fail(fault);

  RunResult result = run_with(files, {"in.txt"});

  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, c.message);
  const std::string& left = *files.contents("PHONEBK");
  switch (c.phone_book) {
    case Left::unchanged:
      EXPECT_EQ(left, kOldContent);
      break;
    case Left::loaded:
      EXPECT_EQ(left, kOldContent + records_for(listing));
      break;
    case Left::partial:
      EXPECT_GT(left.size(), kOldContent.size());
      EXPECT_EQ(left.substr(0, kOldContent.size()), kOldContent);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DriverFaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Driver, WrongArgumentCountTouchesNothing) {
  for (std::vector<const char*> arguments : {std::vector<const char*>{}, {"a", "b"}}) {
    FakeFileServices files;
    files.add_file("a", "line\n");
    RunResult result = run_with(files, arguments);
    EXPECT_EQ(result.status, 9);
    EXPECT_EQ(result.out, "parameter error: pbload <infile>\n");
    EXPECT_EQ(files.contents("PHONEBK"), nullptr);
  }
}

TEST(Driver, MissingSourceStillCreatesAnEmptyPhoneBook) {
  FakeFileServices files;
  RunResult result = run_with(files, {"missing %s %n.txt"});
  EXPECT_EQ(result.status, 8);
  EXPECT_EQ(result.out, "error: missing %s %n.txt or PHONEBK not found or access denied!\n");
  ASSERT_NE(files.contents("PHONEBK"), nullptr);
  EXPECT_EQ(*files.contents("PHONEBK"), "");
}

TEST(Driver, PhoneBookAsItsOwnSourceIsRefused) {
  FakeFileServices files;
  files.add_file("PHONEBK", kOldContent);
  RunResult result = run_with(files, {"PHONEBK"});
  EXPECT_EQ(result.status, 8);
  EXPECT_EQ(result.out, "error: PHONEBK or PHONEBK not found or access denied!\n");
  EXPECT_EQ(*files.contents("PHONEBK"), kOldContent);
}

TEST(Driver, GuardsInterruptsWhileLoadingAndHoldsThemToCommit) {
  FakeFileServices files;
  files.add_file("in.txt", "one line\n");
  EXPECT_EQ(run_with(files, {"in.txt"}).status, 0);
  EXPECT_TRUE(files.interrupts_guarded());
  EXPECT_TRUE(files.interrupts_held());
}

}  // namespace
}  // namespace pbload
