// Cases pbdump must pass on every platform, natively and under wine: damaged records
// that --check names (tests/damage_cases.h), character conversions that must give valid UTF-8, and
// usage errors worded the same whichever getopt_long read the options.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "tests/damage_cases.h"

namespace pbload::testing {

// Whether this build can load no character set but the ones pbdump builds in (UTF-8,
// ISO-8859-1, Windows-1252): the static cross builds, whose C library finds no others.
#if defined(PBLOAD_BUILT_IN_CHARSETS_ONLY)
inline constexpr bool kBuiltInCharsetsOnly = true;
#else
inline constexpr bool kBuiltInCharsetsOnly = false;
#endif

// A text in wide_text, the character set named, and the UTF-8 the JSON output shows.
struct ConversionCase {
  std::string bytes;
  std::string encoding;
  std::string json;
};

inline const std::string kFffd = "\xEF\xBF\xBD";  // U+FFFD

inline const ConversionCase kConversionCases[] = {
    {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "UTF-8", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"<\xF4\x90\x80\x80>", "UTF-8", "<" + kFffd + kFffd + kFffd + kFffd + ">"},  // past U+10FFFF
    {"<\xC0\xAF\xE0\x80\xAF>", "utf8",
     "<" + kFffd + kFffd + kFffd + kFffd + kFffd + ">"},             // over-long
    {"<\xED\xA0\x80>", "UTF-8", "<" + kFffd + kFffd + kFffd + ">"},  // a surrogate
    {"<\xF8\x88\x80\x80\x80>", "UTF-8",
     "<" + kFffd + kFffd + kFffd + kFffd + kFffd + ">"},  // 5 bytes
    {"<\xFC\x84\x80\x80\x80\x80>", "UTF-8",
     "<" + kFffd + kFffd + kFffd + kFffd + kFffd + kFffd + ">"},  // 6 bytes
    {"<\xFE\xFF\x80>", "UTF-8", "<" + kFffd + kFffd + kFffd + ">"},
    {"cut\xE2\x82", "UTF-8", "cut" + kFffd + kFffd},  // a sequence cut at the end of the field
    {"\x80\x81\x9b\xe1\xff", "CP850", "\xc3\x87\xc3\xbc\xc3\xb8\xc3\x9f\xc2\xa0"},
    {"\xa0\xa9\xe1\xff", "ISO-8859-1", "\xc2\xa0\xc2\xa9\xc3\xa1\xc3\xbf"},
    {"\x80\x8a\xfc", "Windows-1252", "\xE2\x82\xAC\xC5\xA0\xC3\xBC"},
    {"\x93q\x94", "CP1252", "\xE2\x80\x9Cq\xE2\x80\x9D"},
    {"\x80\xe1", "CP437", "\xC3\x87\xC3\x9F"},
};

// Arguments (none holding a blank) and the usage error they give, after "pbdump: ".
struct UsageErrorCase {
  std::vector<std::string> arguments;
  std::string message;
};

inline const UsageErrorCase kUsageErrorCases[] = {
    {{"--format=xml"}, "invalid format 'xml' (text, tsv, csv, json or listing)"},
    {{"--skip=-1"}, "invalid number '-1' for --skip"},
    {{"-n", "x"}, "invalid number 'x' for --count"},
    {{"--bogus"}, "unrecognized option '--bogus'"},
    {{"--bogus=1"}, "unrecognized option '--bogus=1'"},
    {{"--c"}, "option '--c' is ambiguous; possibilities: '--check' '--count'"},
    {{"--check=yes"}, "option '--check' doesn't allow an argument"},
    {{"--sk"}, "option '--skip' requires an argument"},
    {{"-s"}, "option requires an argument -- 's'"},
    {{"-x"}, "invalid option -- 'x'"},
    {{"--check", "-cx"}, "invalid option -- 'x'"},
    {{"--format=json", "-e", "raw"},
     "json is always UTF-8: --encoding=raw applies to text, tsv and csv"},
    {{"-f", "listing", "-e", "CP850"},
     "a listing keeps the bytes as they are: --encoding applies to it only with --grep"},
    {{"a", "b"}, "only one FILE may be given"},
    {{"--from=xml"}, "invalid input form 'xml' (book, listing, csv, tsv or json)"},
    {{"--check", "--format=json"}, "--check prints no records: --format does not apply to it"},
    {{"-c", "--no-header"}, "--check prints no records: --no-header does not apply to it"},
    {{"--check", "--encoding=CP850"},
     "--check of a book reads no texts as characters: --encoding does not apply to it"},
    {{"--check", "--from=csv"},
     "--check reads a book or a listing; a table is checked as it is made into a listing"},
    {{"--no-header", "-f", "json"},
     "--no-header applies to text, tsv and csv, which have a header line"},
    {{"-c", "--offset"}, "--check prints no records: --offset does not apply to it"},
    {{"--offset", "-f", "csv"},
     "--offset applies to the text table: tsv, csv and json always hold the offset, a "
     "listing never"},
    {{"--from=json", "--offset"},
     "--offset applies to the text table: tsv, csv and json always hold the offset, a "
     "listing never"},
    {{"--from=json", "-e", "raw"},
     "json is always UTF-8: --encoding=raw applies to text, tsv and csv"},
    {{"--encoding="}, "option '--encoding' needs the name of a character set"},
    {{"--grep="}, "option '--grep' needs a text to look for"},
    {{"-c", "--grep=Jo"}, "--check checks every record: --grep does not apply to it"},
    {{"--from=csv"}, "--from reads the FILE named, never PHONEBK: name it (- for standard input)"},
    {{"--from=listing", "--check"},
     "--from reads the FILE named, never PHONEBK: name it (- for standard input)"},
    {{"--encoding=NO-SUCH-SET"}, "unknown encoding 'NO-SUCH-SET'"},
    {{"--from=listing", "--check", "-e", "NO-SUCH-SET", "listing.txt"},
     "unknown encoding 'NO-SUCH-SET'"},
};

}  // namespace pbload::testing
