// The help texts and man pages against the programs: every long option pbdump's options
// table holds is in its man page and its -h text, and no other option is; pbedit's man page
// and -h text name the same options; pbload, which takes none, shows none in its synopsis.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "pbdump/dump_options.h"
#include "tests/child_process.h"
#include "tests/listing.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;

std::string man_page(const char* name) {
  return read_file(fs::path(PBLOAD_SOURCE_DIR) / "doc" / name);
}

// Every long option text names, by pattern's first group.
std::set<std::string> options_in(const std::string& text, const std::regex& pattern) {
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it)
    found.insert((*it)[1].str());
  return found;
}

std::set<std::string> table_options() {
  std::set<std::string> names;
  for (std::string_view name : dump::long_option_names()) names.emplace(name);
  return names;
}

// A name the program takes: an option, or a beginning of exactly one (getopt_long's
// abbreviation, which the man page shows once).
bool is_taken(const std::string& name, const std::set<std::string>& options) {
  if (options.contains(name)) return true;
  int beginning_of = 0;
  for (const std::string& option : options) beginning_of += option.starts_with(name) ? 1 : 0;
  return beginning_of == 1;
}

// Each option of the table is in found, and found holds nothing the program does not take.
void expect_same_options(const std::set<std::string>& found, const char* where) {
  std::set<std::string> options = table_options();
  for (const std::string& option : options)
    EXPECT_TRUE(found.contains(option)) << where << " leaves out --" << option;
  for (const std::string& name : found)
    EXPECT_TRUE(is_taken(name, options)) << where << " names --" << name << ", no option";
}

TEST(OptionsAgainstDocs, PbdumpManPageNamesEveryOptionAndNoOther) {
  // mdoc writes a long option as ".Fl \-name" (or "Fl -name" within a line).
  expect_same_options(options_in(man_page("pbdump.1"), std::regex(R"(Fl \\?-([a-z][a-z-]*))")),
                      "doc/pbdump.1");
}

TEST(OptionsAgainstDocs, PbdumpHelpNamesEveryOptionAndNoOther) {
  TempDir dir;
  ChildResult help = Child(PBDUMP_BINARY, {"-h"}, {.directory = dir.path()}).wait();
  ASSERT_EQ(help.exit_status, 0) << help.err;
  expect_same_options(options_in(help.out, std::regex(R"(--([a-z][a-z-]*))")), "pbdump -h");
}

TEST(OptionsAgainstDocs, PbeditManPageAndHelpNameTheSameOptions) {
  // mdoc escapes each dash of a long option's name: "\-accept\-number\-changes".
  std::string page = man_page("pbedit.1");
  for (std::size_t at = 0; (at = page.find("\\-", at)) != std::string::npos;) page.erase(at, 1);
  TempDir dir;
  ChildResult help = Child(PBEDIT_BINARY, {"-h"}, {.directory = dir.path()}).wait();
  ASSERT_EQ(help.exit_status, 0) << help.err;
  std::set<std::string> in_page = options_in(page, std::regex(R"(Fl -([a-z][a-z-]*))"));
  EXPECT_TRUE(in_page.contains("accept-number-changes"));
  EXPECT_EQ(in_page, options_in(help.out, std::regex(R"(--([a-z][a-z-]*))")));
}

TEST(OptionsAgainstDocs, PbloadSynopsisShowsOnlyTheSourceFile) {
  std::string page = man_page("pbload.1");
  std::size_t start = page.find(".Sh SYNOPSIS\n");
  ASSERT_NE(start, std::string::npos);
  std::size_t end = page.find(".Sh ", start + 1);
  EXPECT_EQ(page.substr(start, end - start), ".Sh SYNOPSIS\n.Nm\n.Ar infile\n");
}

}  // namespace
}  // namespace pbload::testing
