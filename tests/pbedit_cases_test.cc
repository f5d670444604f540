// A person's runs of the real pbedit, one row each: a shell command over a book the real
// pbload made, its status and words, and the book after it, byte for byte: as it was, or
// changed in exactly the records the person changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/child_process.h"
#include "tests/listing.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;

// Six entries, two of them with UTF-8 names a Windows-1252 reading would respell.
std::vector<Entry> book_entries() {
  std::vector<Entry> entries;
  for (int i = 0; i < 6; ++i) entries.push_back(numbered_entry(i));
  entries[1].wide_text = "Gr\xC3\xBCnwald, J\xC3\xB6rg";
  entries[3].mid_text = "Stra\xC3\x9F" "e 3";
  return entries;
}

std::string listing_of(const std::vector<Entry>& entries) {
  std::string listing;
  for (const Entry& entry : entries) listing += listing_line(entry) + "\n";
  return listing;
}

// The entries after change: what the book must hold when the run changed it.
std::string book_after(const std::function<void(std::vector<Entry>&)>& change) {
  std::vector<Entry> entries = book_entries();
  change(entries);
  return records_for(listing_of(entries));
}

struct Case {
  std::string why;
  std::string script;                 // run by /bin/sh in the book's folder
  std::vector<std::string> environment;
  int status;
  std::string said;                   // in standard error
  std::string book;                   // the book after; "" for the book as it was
  bool no_book = false;               // the folder holds no PHONEBK
};

ChildResult run_case(const Case& c, const fs::path& folder) {
  std::vector<std::string> environment = {"PBLOAD=" PBLOAD_BINARY, "PBDUMP=" PBDUMP_BINARY,
                                          "PBEDIT=" PBEDIT_BINARY, "VISUAL=", "EDITOR=true",
                                          "PBLOAD_ENCODING="};
  environment.insert(environment.end(), c.environment.begin(), c.environment.end());
  return Child("/usr/bin/setsid", {"-w", "/bin/sh", "-c", c.script},
               {.directory = folder, .environment = environment})
      .wait();
}

TEST(PbeditCases, EachEndsWithTheBookAsItWasOrChangedAsThePersonMeant) {
  const std::string utf8 = "PBLOAD_ENCODING=UTF-8";
  const Case cases[] = {
      {"a UTF-8 book's street fixed through CSV changes that record only",
       "\"$PBDUMP\" -f csv > t.csv && sed -i 's/Street 2,/Street 9,/' t.csv && "
       "\"$PBEDIT\" --from=csv t.csv",
       {utf8}, 0, "1 changed, 0 added, 0 removed",
       book_after([](auto& e) { e[2].mid_text = "Street 9"; })},
      {"an unknown character set in the environment is a usage error",
       "\"$PBEDIT\" --delete=1", {"PBLOAD_ENCODING=nosuch"}, 2,
       "pbedit: unknown encoding 'nosuch'\nTry 'pbedit --help'", ""},
      {"an unknown character set named with -e is a usage error", "\"$PBEDIT\" -e nosuch --undo",
       {}, 2, "unknown encoding 'nosuch'", ""},
      {"-e overrides the environment", "\"$PBEDIT\" -e UTF-8 --delete=1",
       {"PBLOAD_ENCODING=nosuch"}, 0, "1 record removed, 5 kept",
       book_after([](auto& e) { e.erase(e.begin()); })},
      {"--delete where there is no book", "\"$PBEDIT\" --delete=1", {}, 2,
       "no PHONEBK in this folder, and pbedit makes none", "", true},
      {"the editor where there is no book", "\"$PBEDIT\"", {}, 2, "pbload LISTING", "", true},
      {"--undo where there is no book", "\"$PBEDIT\" --undo", {}, 2, "no PHONEBK", "", true},
      {"--from where there is no book", "echo >x.csv; \"$PBEDIT\" --from=csv x.csv", {}, 2,
       "no PHONEBK", "", true},
  };
  const std::string pristine = records_for(listing_of(book_entries()));
  for (const Case& c : cases) {
    TempDir folder;
    if (!c.no_book) write_file(folder / "PHONEBK", pristine);
    ChildResult result = run_case(c, folder.path());
    EXPECT_EQ(result.exit_status, c.status) << c.why << "\n" << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << c.why << "\n" << result.err;
    if (c.no_book) {
      EXPECT_FALSE(fs::exists(folder / "PHONEBK")) << c.why;
      continue;
    }
    const std::string book = read_file(folder / "PHONEBK");
    EXPECT_TRUE(book == (c.book.empty() ? pristine : c.book))
        << c.why << ": the book holds " << book.size() / kRecordSize << " records";
    if (c.book.empty()) {
      EXPECT_FALSE(fs::exists(folder / "PHONEBK.pbedit-old")) << c.why;
    }
  }
}

}  // namespace
}  // namespace pbload::testing
