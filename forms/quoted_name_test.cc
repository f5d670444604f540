// File names in messages: as they are when plain, else quoted as the shell reads them back.
#include "forms/quoted_name.h"

#include <gtest/gtest.h>

namespace pbload::forms {
namespace {

TEST(QuotedName, PlainNamesStayAndTheRestAreQuoted) {
  const std::pair<std::string, std::string> cases[] = {
      {"PHONEBK", "PHONEBK"},
      {"dir/book-1.2_x+y:z@host=%^,", "dir/book-1.2_x+y:z@host=%^,"},
      {"B\xc3\xbcro", "B\xc3\xbcro"},  // UTF-8 letters are shown
      {"", "''"},
      {"my book", "'my book'"},
      {"$HOME*", "'$HOME*'"},
      {"it's", "\"it's\""},
      {"it's $5", "'it'\\''s $5'"},
      {"a\nb", "'a'$'\\n''b'"},
      {"\x1b[31mred", "''$'\\033''[31mred'"},
      {"tab\t\t", "'tab'$'\\t\\t'"},
      {"c1 \xc2\x9b", "'c1 '$'\\302\\233'"},  // U+009B, the 8-bit CSI
      {"latin1 \xfc", "'latin1 '$'\\374'"},   // a byte that is no UTF-8
      {"del\x7f", "'del'$'\\177'"},
      {"it's\n", "'it'\\''s'$'\\n'"},
  };
  for (const auto& [name, quoted] : cases) EXPECT_EQ(quoted_name(name), quoted) << quoted;
}

}  // namespace
}  // namespace pbload::forms
