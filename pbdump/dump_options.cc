// The command line through getopt_long, with pbdump's own wording of every usage error.
#include "pbdump/dump_options.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "forms/command_line.h"
#include "forms/utf8_converter.h"
#include "platform/console.h"

namespace pbload::dump {

using namespace forms;

namespace {

// Each value needs a row in kLongOptions, where apply looks up its name, and a case in apply's
// switch. They start at kFirstLongOption because short letters travel through the same int: a
// value equal to a letter such as 'f' would be taken for that letter by long_value.
enum LongOnly : int {
  kFormat = kFirstLongOption,
  kFrom,
  kEncoding,
  kCheck,
  kSkip,
  kCount,
  kNoHeader,
  kOffset,
  kGrep,
  kField,
  kKind,
  kDuplicates,
  kSort,
  kDiff,
  kHelp,
  kVersion
};

// The null flag in each row makes getopt_long return the row's val. The last row, all null and
// zero, is what tells getopt_long where the table ends, so it has to stay last. Options that also
// have a letter must agree with kShortOptions on taking a value: format, encoding, skip and count
// have a ':' there, while check, help and version have none.
constexpr auto kLongOptions = std::to_array<option>({
    {"format", required_argument, nullptr, kFormat},
    {"from", required_argument, nullptr, kFrom},
    {"encoding", required_argument, nullptr, kEncoding},
    {"check", no_argument, nullptr, kCheck},
    {"skip", required_argument, nullptr, kSkip},
    {"count", required_argument, nullptr, kCount},
    {"no-header", no_argument, nullptr, kNoHeader},
    {"offset", no_argument, nullptr, kOffset},
    {"grep", required_argument, nullptr, kGrep},
    {"field", required_argument, nullptr, kField},
    {"kind", required_argument, nullptr, kKind},
    {"duplicates", optional_argument, nullptr, kDuplicates},
    {"sort", required_argument, nullptr, kSort},
    {"diff", required_argument, nullptr, kDiff},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
});

// The leading ':' makes a missing value its own answer, and no message of getopt's own.
constexpr const char* kShortOptions = ":f:e:cs:n:hV";

// The long option a short one stands for.
int long_value(int short_option) {
  // Turns both spellings into one value, so apply has a single case for -f and --format, and its
  // errors name the long form even when the letter was typed. A letter added to kShortOptions
  // needs a case here too; otherwise apply would look for a table row that does not exist.
  switch (short_option) {
    case 'f':
      return kFormat;
    case 'e':
      return kEncoding;
    case 'c':
      return kCheck;
    case 's':
      return kSkip;
    case 'n':
      return kCount;
    case 'h':
      return kHelp;
    case 'V':
      return kVersion;
  }
  // A long option's value is already what apply expects and passes through unchanged.
  return short_option;
}

// Accepts plain decimal digits that fill the whole text. from_chars skips no blanks and takes no
// '+', and for an unsigned type no '-' either, so "+5", " 5" and "-5" are refused. "12x" stops
// before the end and fails the second test; a number beyond 64 bits gives result_out_of_range and
// fails the first.
bool parse_count(std::string_view text, std::uint64_t& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// Gives the table row for a value, or nullptr when there is none. The name test skips the closing
// row, whose val is 0, so a search for 0 does not return a row without a name.
const option* option_with_value(int value) {
  for (const option& entry : kLongOptions) {
    if (entry.name != nullptr && entry.val == value) return &entry;
  }
  return nullptr;
}

// Applies one option; returns a usage error or "".
std::string apply(int value, std::string_view argument, DumpOptions& options) {
  // The name is taken from the table so that messages shared by two options name the right one.
  // value must have a row there, since the pointer is used without a test.
  std::string name = "--" + std::string(option_with_value(value)->name);
  switch (value) {
    case kFormat:
      if (std::optional<Format> format = format_named(argument)) {
        options.format = *format;
        // Remembers that a format was named, which the value alone cannot show: --format=text
        // equals the default, yet with --from=csv it must keep the table from becoming a listing,
        // and with --check it must be refused.
        options.format_given = true;
        return "";
      }
      return "invalid format '" + std::string(argument) + "' (" + std::string(kFormatNames) + ")";
    case kFrom:
      if (std::optional<Input> input = input_named(argument)) {
        options.input = *input;
        return "";
      }
      return "invalid input form '" + std::string(argument) + "' (" + std::string(kInputNames) +
             ")";
    case kEncoding:
      if (argument.empty()) return "option '--encoding' needs the name of a character set";
      options.encoding = std::string(argument);
      return "";
    case kSkip:
    case kCount: {
      std::uint64_t number = 0;
      // number is a local, so a refused text leaves skip and count as they were.
      if (!parse_count(argument, number))
        return "invalid number '" + std::string(argument) + "' for " + name;
      (value == kSkip ? options.skip : options.count.emplace()) = number;
      return "";
    }
    case kCheck:
      options.check = true;
      return "";
    case kGrep:
      if (argument.empty()) return "option '--grep' needs a text to look for";
      options.grep = std::string(argument);
      return "";
    case kField:
    case kSort: {
      // The list read replaces the earlier one, so of two --field options the last counts and they
      // do not add up. The option's name is passed along because --field and --sort share this
      // reader. Any error in the list is handed back as the usage error.
      FieldList read = fields_named(argument, name);
      (value == kField ? options.grep_fields : options.sort) = read.fields;
      return read.error;
    }
    case kKind: {
      KindList read = kinds_named(argument);
      options.kinds = read.kinds;
      return read.error;
    }
    case kDuplicates:
      // The value is optional, and getopt_long takes an optional value only when it is joined with
      // '='. "--duplicates near" therefore means exact duplicates, with "near" left over as an
      // operand, while "--duplicates=near" chooses the other mode.
      if (argument.empty() || argument == "exact") {
        options.duplicates = Duplicates::exact;
        return "";
      }
      if (argument == "near") {
        options.duplicates = Duplicates::near;
        return "";
      }
      return "invalid value '" + std::string(argument) + "' for --duplicates (exact or near)";
    case kDiff:
      if (argument.empty()) return "option '--diff' needs the other book's name";
      options.diff = std::string(argument);
      return "";
    case kNoHeader:
      options.header = false;
      // Kept beside header so that the pair rules can refuse the option where it has no effect.
      options.header_given = true;
      return "";
    case kOffset:
      options.offset = true;
      return "";
    case kHelp:
      options.help = true;
      return "";
    case kVersion:
      options.version = true;
      return "";
  }
  return "";
}

// The input forms that are converted rather than dumped. The answer decides three things: the
// default output format, the refusal of --check, and whether --encoding may go with a listing. A
// new table form has to be added here to be treated the same way.
bool is_table(Input input) {
  return input == Input::csv || input == Input::tsv || input == Input::json;
}

// An option pair that means nothing: when applies, message says why it is refused.
struct PairRule {
  // A plain function pointer, so the lambdas in the table must capture nothing; all they can judge
  // by is the options passed in. They run once the whole command line is read, so the order in
  // which the options were typed does not matter.
  bool (*applies)(const DumpOptions&);
  std::string_view message;
};

// One rule for every pair: an option that would change nothing is refused, not ignored.
constexpr PairRule kPairRules[] = {
    {[](const DumpOptions& o) { return o.check && o.format_given; },
     "--check prints no records: --format does not apply to it"},
    {[](const DumpOptions& o) { return o.check && o.header_given; },
     "--check prints no records: --no-header does not apply to it"},
    {[](const DumpOptions& o) { return o.check && o.encoding && o.input == Input::book; },
     "--check of a book reads no texts as characters: --encoding does not apply to it"},
    {[](const DumpOptions& o) { return o.check && o.offset; },
     "--check prints no records: --offset does not apply to it"},
    {[](const DumpOptions& o) { return o.check && o.grep.has_value(); },
     "--check checks every record: --grep does not apply to it"},
    {[](const DumpOptions& o) { return !o.grep_fields.empty() && !o.grep; },
     "--field names the texts --grep looks in: give --grep=TEXT too"},
    {[](const DumpOptions& o) { return o.check && o.kinds.has_value(); },
     "--check checks every record: --kind does not apply to it"},
    {[](const DumpOptions& o) { return o.check && o.duplicates != Duplicates::none; },
     "--check names records loaded twice by itself: --duplicates does not apply to it"},
    {[](const DumpOptions& o) { return o.check && !o.sort.empty(); },
     "--check prints no records: --sort does not apply to it"},
    {[](const DumpOptions& o) { return o.check && o.diff.has_value(); },
     "--check checks one book: --diff does not apply to it"},
    {[](const DumpOptions& o) { return (!o.sort.empty() || o.diff) && o.input != Input::book; },
     "--sort and --diff read a book, not a listing or a table"},
    {[](const DumpOptions& o) { return (!o.sort.empty() || o.diff) && o.file == "-"; },
     "--sort and --diff read the book twice: name a file, not standard input"},
    {[](const DumpOptions& o) {
       // skip is a plain number, so --skip=0 looks like the default and passes, whereas count is
       // an optional and is refused with --diff whatever its value, 0 included.
       return o.diff && (o.selecting() || !o.sort.empty() || o.skip > 0 || o.count);
     },
     "--diff compares whole books: --grep, --kind, --duplicates, --sort, --skip and --count "
     "do not apply to it"},
    {[](const DumpOptions& o) { return o.diff && o.format == Format::listing; },
     "--diff shows the side of each record, which a listing cannot hold: use text, tsv, csv "
     "or json"},
    {[](const DumpOptions& o) { return o.check && is_table(o.input); },
     "--check reads a book or a listing; a table is checked as it is made into a listing"},
    {[](const DumpOptions& o) {
       // This also meets --from=csv --no-header with no format named, because parse_options has by
       // then changed the format to listing.
       return o.header_given && (o.format == Format::json || o.format == Format::listing);
     },
     "--no-header applies to text, tsv and csv, which have a header line"},
    {[](const DumpOptions& o) { return o.offset && o.format != Format::text; },
     "--offset applies to the text table: tsv, csv and json always hold the offset, "
     "a listing never"},
    {[](const DumpOptions& o) {
       // Only an encoding given as an option is weighed here; books_encoding does not enter into
       // it, and parse_options leaves that at its default.
       return o.format == Format::json && o.encoding && is_raw_encoding(*o.encoding);
     },
     "json is always UTF-8: --encoding=raw applies to text, tsv and csv"},
    {[](const DumpOptions& o) {
       // The same refusal for the reading side: the rule above looks at the format written, this
       // one at the form read, and --from=json may be written as something other than json.
       return o.input == Input::json && o.encoding && is_raw_encoding(*o.encoding);
     },
     "json is always UTF-8: --encoding=raw applies to text, tsv and csv"},
    {[](const DumpOptions& o) {
       // Two cases are let through because the character set matters there: a table's texts have
       // to be turned into a listing's bytes, and --grep has to read the texts it searches. So "-f
       // listing -e CP850" is refused for a book, but accepted once --grep=TEXT is added.
       return o.format == Format::listing && o.encoding && !is_table(o.input) && !o.grep;
     },
     "a listing keeps the bytes as they are: --encoding applies to it only with --grep"},
};

// Reports the first rule that applies and no other, so the order of kPairRules decides which
// message a command line with several such pairs gets: --check --format=csv --offset is told about
// --format.
std::string check_combination(const DumpOptions& options) {
  for (const PairRule& rule : kPairRules) {
    if (rule.applies(options)) return std::string(rule.message);
  }
  return "";
}

}  // namespace

// Read from the same table that getopt_long uses, so the names cannot drift from what is accepted.
// The views point at string literals and stay valid for the whole run.
std::vector<std::string_view> long_option_names() {
  std::vector<std::string_view> names;
  for (const option& entry : kLongOptions) {
    // The closing row has a null name, and a string_view must not be built from a null pointer.
    if (entry.name != nullptr) names.emplace_back(entry.name);
  }
  return names;
}

// Works in a fixed order: the platform's own request for help, the options, the number of
// operands, the default format, the pairs, and last the need for a FILE. The first failure ends
// it, and the options read so far are returned beside the error. An empty error means the options
// passed every test here, not that the file exists.
ParsedOptions parse_options(std::span<const char* const> arguments) {
  ParsedOptions parsed;
  DumpOptions& options = parsed.options;
  // Every argument is looked at before any option is read, so such a request counts wherever it
  // stands, even beside an option that would be a usage error.
  for (const char* argument : arguments) options.help |= is_platform_help_request(argument);
  // Returns with no error and with every other option at its default, so nothing but help may be
  // relied on here.
  if (options.help) return parsed;
  std::vector<std::string> operands;
  std::string error = read_command_line(
      {"pbdump", kShortOptions, kLongOptions}, arguments,
      [&](int value, std::string_view argument) {
        // Called for one option at a time, with short letters first turned into long values; what
        // apply returns is the usage error, or "" to go on.
        return apply(long_value(value), argument, options);
      },
      operands);
  if (!error.empty()) return {options, error};
  // Tested after the options are read, because options may follow FILE and the operands are
  // complete only then.
  if (operands.size() > 1) return {options, "only one FILE may be given"};
  if (!operands.empty()) options.file = operands.front();
  // Has to come after all options, as --format may follow --from, and before check_combination,
  // whose rules judge the format that will really be used. With --from=tsv and no --format the
  // output is a listing, so --offset is then refused.
  if (is_table(options.input) && !options.format_given) options.format = Format::listing;
  if (std::string wrong = check_combination(options); !wrong.empty()) return {options, wrong};
  // Without FILE these would read the binary PHONEBK as text.
  if (options.input != Input::book && operands.empty())
    return {options, "--from reads the FILE named, never PHONEBK: name it (- for standard input)"};
  return parsed;
}

// Written by hand, apart from kLongOptions and DumpStatus: a new option, a changed default or
// another exit status has to be changed here as well. Lines are broken by hand too, and each
// literal needs its own "\n", since adjacent literals are joined without one.
const char* const kHelpText =
    "Usage: pbdump [OPTION]... [FILE]\n"
    "Print or check the records of a phone-book file (PHONEBK by default; - reads\n"
    "standard input), or of a listing, or make pbdump's CSV, TSV or JSON a listing.\n"
    "\n"
    "      --from=FORM      what FILE holds: book (the default), listing, or csv,\n"
    "                       tsv, json to be written back as a listing\n"
    "  -f, --format=FORMAT  text (an aligned table, the default), tsv, csv, json\n"
    "                       (JSON lines) or listing (lines pbload loads back)\n"
    "  -e, --encoding=NAME  the texts' character set (e.g. CP850, UTF-8), written\n"
    "                       as UTF-8; raw keeps bytes. Unless named here, the one\n"
    "                       PBLOAD_ENCODING names, else Windows-1252\n"
    "      --no-header      leave out the header line of text, tsv and csv\n"
    "      --offset         keep each record's byte offset in the text table on a\n"
    "                       terminal too narrow for all of it\n"
    "  -c, --check          check every record (or listing line, in the character\n"
    "                       set of --encoding) instead of printing it\n"
    "  -s, --skip=N         leave out the first N records\n"
    "  -n, --count=N        print or check at most N records\n"
    "      --grep=TEXT      only the records whose texts hold TEXT, in either case,\n"
    "                       among those --skip and --count leave, numbered as in\n"
    "                       the book\n"
    "      --field=NAME[,NAME]  --grep looks only in these texts: wide_text,\n"
    "                       mid_text, composite_text, short_text\n"
    "      --kind=LETTERS   only the records of these kinds: any of A, 1, T, and\n"
    "                       none for kind 0 (--kind=A1, --kind=none)\n"
    "      --duplicates[=near]  only the records whose bytes repeat an earlier\n"
    "                       record's, with the number of the one they repeat; near:\n"
    "                       those whose texts differ from it only in case or blanks\n"
    "      --sort=FIELD[,FIELD]  in the order of these texts, in the collation of\n"
    "                       LC_COLLATE (or LC_ALL), numbered as in the book\n"
    "      --diff=OTHER     the records FILE added, removed and changed against the\n"
    "                       book OTHER, each with its side (old: OTHER, new: FILE)\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "On a console the text table fits its width and the texts its character set.\n"
    "Only committed records are read: while a load is unfinished, its undo record\n"
    "(FILE's attribute user.pbload.undo, or FILE.pbload-undo beside FILE where\n"
    "attributes are not kept) names where they end.\n"
    "\n"
    "Exit status: 0 all well, 1 the file has problems (a partial record at the end,\n"
    "an undo record that cannot be trusted, a record no listing line can hold, or\n"
    "any problem --check finds), 2 a usage error, a file that cannot be read, or no\n"
    "memory. With --grep, --kind or --duplicates, as grep's: 0 a record selected,\n"
    "1 none, 2 an error or a file with problems (the selected records printed, the\n"
    "problem on standard error). With --diff: 0 the books hold the same records,\n"
    "1 they differ, 2 an error.\n";

// PBLOAD_VERSION has to be defined by the build as a string literal, because it is joined with its
// neighbours at compile time. Both texts are visible to other sources because the header declares
// them extern; a const at namespace scope is otherwise local to its source file.
const char* const kVersionText = "pbdump (pbload) " PBLOAD_VERSION "\n";

}  // namespace pbload::dump
