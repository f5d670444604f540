// Reading a phone-book file record by record, in constant memory, and printing or
// checking each record.
#include "pbdump/dump.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "pbdump/committed_part.h"
#include "pbdump/dump_options.h"
#include "pbdump/listing_line.h"
#include "pbdump/terminal.h"
#include "platform/record_file_reader.h"
#include "record/record_check.h"

namespace pbload::dump {
namespace {

constexpr std::size_t kRecordsPerRead = 64;
constexpr std::uint64_t kMaxProblemsShown = 100;

void print(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// "1 record", "2 records".
std::string counted(std::uint64_t count, std::string_view singular, std::string_view plural) {
  return std::to_string(count) + " " + std::string(count == 1 ? singular : plural);
}

// Standard output that keeps the error number of the first write that failed, before
// anything else (a character conversion) can overwrite errno. UTF-8 text goes through
// the terminal when there is one; bytes as they are go to the stream unchanged.
class Output {
 public:
  Output(std::FILE* stream, Terminal* terminal) : stream_(stream), terminal_(terminal) {}

  // Sends what follows to the stream, byte for byte, even on a terminal.
  void keep_bytes() {
    if (terminal_ == nullptr) return;
    flush();
    terminal_ = nullptr;
  }
  void write(std::string_view text) {
    if (error_ != 0) return;
    if (terminal_ != nullptr) {
      error_ = terminal_->write(text);
      return;
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) error_ = last_errno();
  }
  bool flush() {
    errno = 0;
    if (error_ == 0 && terminal_ != nullptr) error_ = terminal_->flush();
    if (error_ == 0 && std::fflush(stream_) != 0) error_ = last_errno();
    return error_ == 0;
  }
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }

 private:
  static int last_errno() { return errno != 0 ? errno : EIO; }

  std::FILE* stream_;
  Terminal* terminal_;
  int error_ = 0;
};

class Dumper {
 public:
  Dumper(const DumpOptions& options, Utf8Converter* converter, std::size_t terminal_width,
         Output& out)
      : options_(options), formatter_(options.format, converter, terminal_width), out_(out) {
    if (!options.check && options.header) out_.write(formatter_.header());
  }

  void record(std::uint64_t number, const PhoneBookRecord& record, std::FILE* err) {
    std::uint64_t offset = (number - 1) * kRecordSize;
    if (options_.check) {
      check(number, offset, record);
    } else if (options_.format == Format::listing) {
      listing(number, record, err);
    } else {
      out_.write(formatter_.line(number, offset, read_record(record)));
    }
  }

  void partial_record(std::uint64_t number, std::size_t bytes, std::FILE* err) {
    std::string what = "partial record of " + counted(bytes, "byte", "bytes") + " at the end";
    if (options_.check) {
      report(number, (number - 1) * kRecordSize, what);
    } else {
      print(err, "pbdump: " + options_.file + ": " + what + " (byte " +
                     std::to_string((number - 1) * kRecordSize) + ")\n");
    }
    has_problems_ = true;
  }

  // An undo record beside the file that cannot be believed: the whole file is read.
  void untrusted_undo(const CommittedPart& part, std::FILE* err) {
    std::string what = "undo record " + part.undo_name + " " + part.distrust + ", so all of " +
                       options_.file + " is ";
    has_problems_ = true;
    if (options_.check) {
      ++problems_;
      out_.write(options_.file + ": " + what + "checked\n");
    } else {
      print(err, "pbdump: " + options_.file + ": " + what + "printed\n");
    }
  }

  // Under --check: how many records had how many problems, and a pending load left out.
  void summary(std::uint64_t records, const CommittedPart& part) {
    if (!options_.check) return;
    if (problems_ > kMaxProblemsShown) {
      out_.write(options_.file + ": " +
                 counted(problems_ - kMaxProblemsShown, "more problem", "more problems") +
                 " not shown\n");
    }
    std::string line = options_.file + ": " + counted(records, "record", "records") + " checked, " +
                       counted(problems_, "problem", "problems");
    if (part.undo == CommittedPart::Undo::trusted) {
      line += "; an unfinished load of " + counted(part.pending_bytes, "byte", "bytes") +
              " after " + (records == 1 ? "it" : "them") + " is ignored (" + part.undo_name + ")";
    }
    out_.write(line + "\n");
  }

  bool has_problems() const { return has_problems_; }

 private:
  void check(std::uint64_t number, std::uint64_t offset, const PhoneBookRecord& record) {
    for (const RecordProblem& problem : check_record(record)) {
      report(number, offset + problem.offset, problem.reason);
    }
  }

  // One record as a listing line, or an error naming it when no line can produce it.
  void listing(std::uint64_t number, const PhoneBookRecord& record, std::FILE* err) {
    if (std::string reason = listing_line(record, line_); !reason.empty()) {
      print(err, "pbdump: " + options_.file + ": record " + std::to_string(number) +
                     " cannot be written as a listing line: " + reason + "\n");
      has_problems_ = true;
      return;
    }
    out_.write({line_.data(), line_.size()});
  }

  void report(std::uint64_t number, std::uint64_t offset, const std::string& reason) {
    has_problems_ = true;
    if (++problems_ > kMaxProblemsShown) return;
    out_.write(options_.file + ": record " + std::to_string(number) + ", byte " +
               std::to_string(offset) + ": " + reason + "\n");
  }

  const DumpOptions& options_;
  RecordFormatter formatter_;
  Output& out_;
  ListingLine line_{};
  std::uint64_t problems_ = 0;
  bool has_problems_ = false;
};

int fail(std::FILE* err, const std::string& name, const std::string& reason) {
  print(err, "pbdump: " + name + ": " + reason + "\n");
  return kCannotRun;
}

int usage_error(std::FILE* err, const std::string& message) {
  print(err, "pbdump: " + message + "\nTry 'pbdump --help' for more information.\n");
  return kCannotRun;
}

// The output went wrong: a reader that went away ends the run quietly.
int output_failed(const Output& out, std::FILE* err) {
  if (out.error() == EPIPE) return kAllWell;
  return fail(err, "standard output", std::strerror(out.error()));
}

std::error_code open_file(const DumpOptions& options, RecordFileReader& file, CommittedPart& part) {
  if (options.file == "-") return file.open_standard_input();
  if (std::error_code error = file.open(options.file)) return error;
  return find_committed_part(options.file, file, part);
}

// The bytes before the first selected record: all of them when skip goes past the end,
// without overflowing however large skip is.
std::uint64_t skipped_bytes(std::uint64_t skip, std::uint64_t size) {
  return skip <= size / kRecordSize ? skip * kRecordSize : size;
}

int dump(const DumpOptions& options, Output& out, Terminal* terminal, std::FILE* err) {
  std::optional<Utf8Converter> converter;
  std::string encoding = options.encoding_name();
  if (is_raw_encoding(encoding) || options.format == Format::listing) {
    out.keep_bytes();
  } else {
    converter = Utf8Converter::open(encoding);
    if (!converter) return usage_error(err, "unknown encoding '" + encoding + "'");
  }
  // Into a file or a pipe, and in the other formats, the text table keeps its full width.
  std::size_t terminal_width = 0;
  if (terminal != nullptr && options.format == Format::text) terminal_width = terminal->columns();

  RecordFileReader file;
  CommittedPart part;
  if (std::error_code error = open_file(options, file, part))
    return fail(err, options.file, error.message());
  std::uint64_t skipped = skipped_bytes(options.skip, part.size);
  if (std::error_code error = file.skip(skipped)) return fail(err, options.file, error.message());

  Dumper dumper(options, converter ? &*converter : nullptr, terminal_width, out);
  if (part.undo == CommittedPart::Undo::untrusted) dumper.untrusted_undo(part, err);
  auto records = std::make_unique<std::array<PhoneBookRecord, kRecordsPerRead>>();
  std::uint64_t number = skipped / kRecordSize;
  std::uint64_t bytes_left = part.size - skipped;
  std::uint64_t left = options.count.value_or(UINT64_MAX);
  while (left > 0 && bytes_left > 0 && !out.failed()) {
    auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof *records, bytes_left));
    std::size_t bytes = 0;
    if (std::error_code error = file.read({records->front().bytes.data(), wanted}, bytes))
      return fail(err, options.file, error.message());
    bytes_left -= bytes;
    std::size_t whole = bytes / kRecordSize;
    for (std::size_t i = 0; i < whole && left > 0; ++i, --left)
      dumper.record(++number, (*records)[i], err);
    if (bytes < sizeof *records) {
      if (bytes % kRecordSize != 0 && left > 0)
        dumper.partial_record(number + 1, bytes % kRecordSize, err);
      break;
    }
  }
  dumper.summary(number - skipped / kRecordSize, part);
  if (!out.flush()) return output_failed(out, err);
  return dumper.has_problems() ? kFileHasProblems : kAllWell;
}

}  // namespace

int run_pbdump(std::span<const char* const> arguments, std::FILE* out, std::FILE* err,
               Terminal* terminal) {
  std::string name = "PHONEBK";
  try {
    ParsedOptions parsed = parse_options(arguments);
    if (!parsed.error.empty()) return usage_error(err, parsed.error);
    const DumpOptions& options = parsed.options;
    name = options.file;
    Output output(out, terminal);
    if (options.help || options.version) {
      output.write(options.help ? kHelpText : kVersionText);
      return output.flush() ? kAllWell : output_failed(output, err);
    }
    return dump(options, output, terminal, err);
  } catch (const std::bad_alloc&) {
    // Built without allocating: there is no memory to build a message with.
    std::fputs("pbdump: ", err);
    std::fputs(name.c_str(), err);
    std::fputs(": Cannot allocate memory\n", err);
    return kCannotRun;
  }
}

}  // namespace pbload::dump
