// Files that are another of pbdump's inputs, told by their first line; listings, however
// odd, are not.
#include "forms/not_a_listing.h"

#include <gtest/gtest.h>

#include "forms/refusal_words.h"

namespace pbload::forms {
namespace {

struct FirstLineCase {
  // Holds no line end, as not_a_listing expects. Rows with a NUL pass an explicit length, since a
  // bare literal would be cut at the first NUL.
  std::string line;
  // Matters only for a phone book, which needs a NUL and a known size in whole records: 2384
  // qualifies, 2385 and nullopt do not.
  std::optional<std::uint64_t> size;
  // Empty when the line may well begin a listing.
  std::string said;  // after "FILE "
};

// The near misses pin the edges: "1,2" lacks a separator after its second number (1 is not below 3
// - 1 - 1), and a bracket means JSON only before a brace or nothing. The FF FE row has a NUL and a
// whole size, but its byte order mark rules out a book.
const FirstLineCase kFirstLines[] = {
    {"record,offset,wide_text,mid_text,composite_text,short_text,kind_code", 500,
     "is pbdump's CSV, not a listing: read it with pbdump --from=csv 'my file'"},
    {"\xEF\xBB\xBFwide_text,mid_text", 500,
     "is pbdump's CSV, not a listing: read it with pbdump --from=csv 'my file'"},
    {"1,0,Jo,Mill,42-,,0", std::nullopt,
     "is pbdump's CSV, not a listing: read it with pbdump --from=csv 'my file'"},
    {"record\toffset\twide_text", 500,
     "is pbdump's TSV, not a listing: read it with pbdump --from=tsv 'my file'"},
    {"12\t13092\tJo", 500,
     "is pbdump's TSV, not a listing: read it with pbdump --from=tsv 'my file'"},
    {"{\"record\":1,\"offset\":0}", 500,
     "is pbdump's JSON, not a listing: read it with pbdump --from=json 'my file'"},
    {"[", 500, "is pbdump's JSON, not a listing: read it with pbdump --from=json 'my file'"},
    {"  [ {", 500, "is pbdump's JSON, not a listing: read it with pbdump --from=json 'my file'"},
    {std::string("Jo Smith\0\0\0", 11), 2384,
     "is a phone book, not a listing: check it with pbdump --check 'my file'"},
    // Listings, and files whose size is no whole number of records.
    {"Jo Smith                                              S1       Mill Lane", 500, ""},
    {"1,2", 500, ""},
    {"[Jo] Smith", 500, ""},
    {"{curly}", 500, ""},
    {std::string("Jo\0", 3), 2385, ""},
    {std::string("Jo\0", 3), std::nullopt, ""},
    {std::string("\xFF\xFEJ\0", 4), 2384, ""},
    {"", 500, ""},
};

TEST(NotAListing, NamesTheInputAndTheCommandThatReadsIt) {
  for (const FirstLineCase& c : kFirstLines) {
    OtherInput other = not_a_listing(c.line, c.size, "'my file'");
    // Form::none converts to false and compares as empty text, so one check covers both outcomes.
    EXPECT_EQ(other ? other_input_words(other) : "", c.said) << c.line;
  }
}

}  // namespace
}  // namespace pbload::forms
