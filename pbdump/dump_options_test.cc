// The option table in-process: every usage error worded as pbdump prints it, and the
// character sets the texts are read in.
#include "pbdump/dump_options.h"

#include <gtest/gtest.h>

#include "forms/utf8_converter.h"
#include "tests/pbdump_cases.h"

namespace pbload::dump {

using namespace forms;

namespace {

ParsedOptions parse(const std::vector<std::string>& arguments) {
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  return parse_options(pointers);
}

TEST(DumpOptions, UsageErrorsAreWordedOnce) {
  for (const testing::UsageErrorCase& c : testing::kUsageErrorCases) {
    // An unknown character set is found when it is opened, not while options are read.
    if (c.message.starts_with("unknown encoding")) continue;
    EXPECT_EQ(parse(c.arguments).error, c.message) << ::testing::PrintToString(c.arguments);
  }
}

TEST(DumpOptions, MeaningfulPairsAreRead) {
  ParsedOptions parsed = parse({"--skip", "2", "-n1", "-f", "tsv", "-e", "CP850", "book"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.skip, 2u);
  EXPECT_EQ(parsed.options.count, 1u);
  EXPECT_EQ(parsed.options.format, Format::tsv);
  EXPECT_EQ(parsed.options.encoding_name(), "CP850");
  EXPECT_EQ(parsed.options.file, "book");
  EXPECT_EQ(parse({}).options.file, "PHONEBK");
}

TEST(DumpOptions, EachCharacterSetGivesValidUtf8) {
  for (const testing::ConversionCase& c : testing::kConversionCases) {
    std::optional<Utf8Converter> converter = Utf8Converter::open(c.encoding);
    if (!converter && testing::kBuiltInCharsetsOnly) continue;
    ASSERT_TRUE(converter) << c.encoding;
    std::string out;
    converter->append(c.bytes, out);
    EXPECT_EQ(out, c.json) << c.encoding;
  }
}

}  // namespace
}  // namespace pbload::dump
