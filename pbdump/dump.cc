// Reading a phone-book file record by record, in constant memory, and printing or
// checking each record.
#include "pbdump/dump.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "pbdump/dump_options.h"
#include "record/record_check.h"

namespace pbload::dump {
namespace {

constexpr std::size_t kRecordsPerRead = 64;
constexpr std::uint64_t kMaxProblemsShown = 100;

static_assert(sizeof(off_t) == 8, "files past 2 GiB need _FILE_OFFSET_BITS=64");
// No file reaches past the largest offset, so any larger skip ends at the end of the file.
constexpr std::uint64_t kMaxSeekableSkip = std::numeric_limits<off_t>::max() / kRecordSize;

void print(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

class Dumper {
 public:
  Dumper(const DumpOptions& options, Utf8Converter* converter, std::FILE* out)
      : options_(options), formatter_(options.format, converter), out_(out) {
    if (!options.check) print(out_, formatter_.header());
  }

  void record(std::uint64_t number, const PhoneBookRecord& record) {
    std::uint64_t offset = (number - 1) * kRecordSize;
    if (!options_.check) {
      print(out_, formatter_.line(number, offset, read_record(record)));
      return;
    }
    for (const RecordProblem& problem : check_record(record)) {
      report(number, offset + problem.offset, problem.reason);
    }
  }

  void partial_record(std::uint64_t number, std::size_t bytes, std::FILE* err) {
    std::string what = "partial record of " + std::to_string(bytes) + " bytes at the end";
    if (options_.check) {
      report(number, (number - 1) * kRecordSize, what);
    } else {
      print(err, "pbdump: " + options_.file + ": " + what + " (byte " +
                     std::to_string((number - 1) * kRecordSize) + ")\n");
    }
    has_problems_ = true;
  }

  // Under --check: how many records had how many problems.
  void summary(std::uint64_t records) {
    if (!options_.check) return;
    if (problems_ > kMaxProblemsShown) {
      print(out_, options_.file + ": " + std::to_string(problems_ - kMaxProblemsShown) +
                      " more problems not shown\n");
    }
    print(out_, options_.file + ": " + std::to_string(records) + " records checked, " +
                    std::to_string(problems_) + (problems_ == 1 ? " problem\n" : " problems\n"));
  }

  bool has_problems() const { return has_problems_; }

 private:
  void report(std::uint64_t number, std::uint64_t offset, const std::string& reason) {
    has_problems_ = true;
    if (++problems_ > kMaxProblemsShown) return;
    print(out_, options_.file + ": record " + std::to_string(number) + ", byte " +
                    std::to_string(offset) + ": " + reason + "\n");
  }

  const DumpOptions& options_;
  RecordFormatter formatter_;
  std::FILE* out_;
  std::uint64_t problems_ = 0;
  bool has_problems_ = false;
};

// Moves past the first skip records: a seek where the file allows it, else reading.
bool skip_records(std::FILE* file, std::uint64_t skip) {
  if (skip == 0) return true;
  const bool seeked = skip <= kMaxSeekableSkip
                          ? fseeko(file, static_cast<off_t>(skip * kRecordSize), SEEK_SET) == 0
                          : fseeko(file, 0, SEEK_END) == 0;
  if (seeked) return true;
  std::vector<char> discard(kRecordSize);
  for (std::uint64_t i = 0; i < skip; ++i) {
    if (std::fread(discard.data(), 1, kRecordSize, file) != kRecordSize) return !std::ferror(file);
  }
  return true;
}

int fail(std::FILE* err, const std::string& name, const std::string& reason) {
  print(err, "pbdump: " + name + ": " + reason + "\n");
  return kCannotRun;
}

int usage_error(std::FILE* err, const std::string& message) {
  print(err, "pbdump: " + message + "\nTry 'pbdump --help' for more information.\n");
  return kCannotRun;
}

// The output went wrong: a reader that went away ends the run quietly.
int output_failed(std::FILE* err) {
  if (errno == EPIPE) return kAllWell;
  return fail(err, "standard output", std::strerror(errno));
}

}  // namespace

int run_pbdump(std::span<const char* const> arguments, std::FILE* in, std::FILE* out,
               std::FILE* err) {
  ParsedOptions parsed = parse_options(arguments);
  if (!parsed.error.empty()) return usage_error(err, parsed.error);
  const DumpOptions& options = parsed.options;
  if (options.help || options.version) {
    print(out, options.help ? kHelpText : kVersionText);
    return std::fflush(out) == 0 ? kAllWell : output_failed(err);
  }

  std::optional<Utf8Converter> converter;
  if (options.encoding || options.format == Format::json) {
    const std::string encoding = options.encoding.value_or("ISO-8859-1");
    converter = Utf8Converter::open(encoding);
    if (!converter) return usage_error(err, "unknown encoding '" + encoding + "'");
  }

  std::unique_ptr<std::FILE, FileCloser> opened;
  std::FILE* file = in;
  if (options.file != "-") {
    opened.reset(std::fopen(options.file.c_str(), "rb"));
    if (!opened) return fail(err, options.file, std::strerror(errno));
    file = opened.get();
  }
  if (!skip_records(file, options.skip)) return fail(err, options.file, std::strerror(errno));

  Dumper dumper(options, converter ? &*converter : nullptr, out);
  auto records = std::make_unique<std::array<PhoneBookRecord, kRecordsPerRead>>();
  std::uint64_t number = options.skip;
  std::uint64_t left = options.count.value_or(UINT64_MAX);
  while (left > 0) {
    std::size_t bytes = std::fread(records->data(), 1, sizeof *records, file);
    std::size_t whole = bytes / kRecordSize;
    for (std::size_t i = 0; i < whole && left > 0; ++i, --left)
      dumper.record(++number, (*records)[i]);
    if (std::ferror(out)) return output_failed(err);
    if (bytes < sizeof *records) {
      if (std::ferror(file)) return fail(err, options.file, std::strerror(errno));
      if (bytes % kRecordSize != 0 && left > 0)
        dumper.partial_record(number + 1, bytes % kRecordSize, err);
      break;
    }
  }
  dumper.summary(number - options.skip);
  if (std::fflush(out) != 0) return output_failed(err);
  return dumper.has_problems() ? kFileHasProblems : kAllWell;
}

}  // namespace pbload::dump
