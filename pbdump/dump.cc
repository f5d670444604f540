// Reading a phone-book file record by record, in constant memory, and printing or
// checking each record.
#include "pbdump/dump.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "listing/build_record.h"
#include "listing/source_line.h"
#include "pbdump/book_encoder.h"
#include "pbdump/committed_part.h"
#include "pbdump/console.h"
#include "pbdump/dump_options.h"
#include "pbdump/likely_encoding.h"
#include "pbdump/listing_charset.h"
#include "pbdump/listing_check.h"
#include "pbdump/listing_line.h"
#include "pbdump/not_a_listing.h"
#include "pbdump/listing_source.h"
#include "pbdump/quoted_name.h"
#include "pbdump/record_source.h"
#include "pbdump/row_record.h"
#include "pbdump/table_reader.h"
#include "pbdump/text_search.h"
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
// the console when there is one; bytes as they are go to the stream unchanged.
class Output {
 public:
  Output(std::FILE* stream, Console* console) : stream_(stream), console_(console) {}

  // Sends what follows to the stream, byte for byte, even on a console.
  void keep_bytes() {
    if (console_ == nullptr) return;
    flush();
    console_ = nullptr;
  }
  void write(std::string_view text) {
    if (error_ != 0) return;
    if (console_ != nullptr) {
      error_ = console_->write(text);
      return;
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) error_ = last_errno();
  }
  bool flush() {
    errno = 0;
    if (error_ == 0 && console_ != nullptr) error_ = console_->flush();
    if (error_ == 0 && std::fflush(stream_) != 0) error_ = last_errno();
    return error_ == 0;
  }
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }

 private:
  static int last_errno() { return errno != 0 ? errno : EIO; }

  std::FILE* stream_;
  Console* console_;
  int error_ = 0;
};

class Dumper {
 public:
  Dumper(const DumpOptions& options, Utf8Converter* converter, const TableSize& size, Output& out,
         TextSearch* search = nullptr)
      : options_(options),
        name_(quoted_name(options.file)),
        formatter_(options.format, converter, size),
        out_(out),
        search_(search),
        converting_(converter != nullptr) {
    if (!options.check && options.header) out_.write(formatter_.header());
  }

  // number is the record's in the book, whichever records --grep leaves out around it.
  void record(std::uint64_t number, const PhoneBookRecord& record, std::FILE* err) {
    if (search_ != nullptr && !search_->matches(read_record(record))) return;
    std::uint64_t offset = (number - 1) * kRecordSize;
    if (options_.check) {
      check(number, offset, record);
    } else if (options_.format == Format::listing) {
      listing(number, record, err);
    } else {
      RecordTexts texts = read_record(record);
      if (converting_) warn_if_misread(number, texts, err);
      out_.write(formatter_.line(number, offset, texts));
    }
  }

  void partial_record(std::uint64_t number, std::size_t bytes, std::FILE* err) {
    partial_at_ = (number - 1) * kRecordSize;
    std::string what = "partial record of " + counted(bytes, "byte", "bytes") + " at the end";
    if (options_.check) {
      report(number, *partial_at_, what);
    } else {
      print(err, "pbdump: " + name_ + ": " + located(number, *partial_at_) + what + "\n");
    }
    has_problems_ = true;
  }

  // A file whose first bytes are text is a listing, no phone book.
  void hint_listing(std::FILE* err) {
    has_problems_ = true;
    std::string what = "this looks like a listing, not a phone book: read it with --from=listing\n";
    if (options_.check) {
      out_.write(name_ + ": " + what);
    } else {
      print(err, "pbdump: " + name_ + ": " + what);
    }
  }

  // An undo record beside the file that cannot be believed: the whole file is read.
  void untrusted_undo(const CommittedPart& part, std::FILE* err) {
    std::string what =
        "undo record " + part.undo_name + " " + part.distrust + ", so all of " + name_ + " is ";
    has_problems_ = true;
    if (options_.check) {
      ++problems_;
      out_.write(name_ + ": " + what + "checked\n");
    } else {
      print(err, "pbdump: " + name_ + ": " + what + "printed\n");
    }
  }

  // Under --check: how many records had how many problems, and a pending load left out.
  void summary(std::uint64_t records, const CommittedPart& part) {
    if (!options_.check) return;
    if (problems_ > kMaxProblemsShown) {
      out_.write(name_ + ": " +
                 counted(problems_ - kMaxProblemsShown, "more problem", "more problems") +
                 " not shown\n");
    }
    std::string line = name_ + ": " + counted(records, "record", "records") + " checked, " +
                       counted(problems_, "problem", "problems");
    if (part.undo == CommittedPart::Undo::trusted || part.undo == CommittedPart::Undo::unseen) {
      line += "; an unfinished load of " + counted(part.pending_bytes, "byte", "bytes") +
              " after " + (records == 1 ? "it" : "them") + " is ignored (" + part.undo_name + ")";
    }
    if (part.through_pipe) line += "; a pending load cannot be seen through a pipe";
    out_.write(line + "\n" + what_pbload_would_do(part));
  }

  // Under --check of a listing: a line's likely mistakes.
  void line_problems(std::uint64_t line, const std::vector<LineProblem>& problems) {
    for (const LineProblem& problem : problems) {
      has_problems_ = true;
      if (++problems_ > kMaxProblemsShown) continue;
      out_.write(name_ + ": line " + std::to_string(line) + ", column " +
                 std::to_string(problem.column) + ": " + problem.what + "\n");
    }
  }

  // Under --check of a listing: how many lines had how many problems, and that a load
  // takes them all the same.
  void listing_summary(std::uint64_t lines) {
    if (problems_ > kMaxProblemsShown) {
      out_.write(name_ + ": " +
                 counted(problems_ - kMaxProblemsShown, "more problem", "more problems") +
                 " not shown\n");
    }
    std::string line = name_ + ": " + counted(lines, "line", "lines") + " checked, " +
                       counted(problems_, "problem", "problems");
    if (problems_ > 0) line += "; pbload would still load every line as it stands";
    out_.write(line + "\n");
  }

  // Under --check of a listing: the file is another of pbdump's inputs, in one line.
  void not_a_listing(const std::string& what) {
    has_problems_ = true;
    out_.write(name_ + ": " + what + "\n");
  }

  // A row of a table that no listing line can give: named, and nothing written for it.
  void refused_row(std::uint64_t line, const RowRefusal& refusal, std::FILE* err) {
    has_problems_ = true;
    if (++problems_ > kMaxProblemsShown) return;
    std::string field = refusal.field.empty() ? "" : ", " + refusal.field;
    print(err, "pbdump: " + name_ + ": line " + std::to_string(line) + field + ": " +
                   refusal.reason + "\n");
  }

  // The whole input is wrong: a listing that is another input, or a table's error.
  void input_ended(std::uint64_t line, const RowRefusal& refusal, std::FILE* err) {
    if (options_.input == Input::listing) {
      not_a_listing(refusal.reason);
    } else {
      refused_row(line, refusal, err);
    }
  }

  // After a table read back with refusals: how many, and that the output lacks them.
  void table_summary(std::uint64_t rows, std::optional<std::uint64_t> ended_at, std::FILE* err) {
    if (problems_ == 0) return;
    std::string missing;
    if (std::uint64_t refused = problems_ - (ended_at ? 1 : 0); refused > 0) {
      missing = counted(refused, "row", "rows") + " of " + std::to_string(rows) + " left out";
      if (problems_ > kMaxProblemsShown)
        missing += " (" + std::to_string(problems_ - kMaxProblemsShown) + " not shown)";
    }
    if (ended_at) {
      missing += (missing.empty() ? "" : ", ") + std::string("nothing read from line ") +
                 std::to_string(*ended_at) + " on";
    }
    print(err, "pbdump: " + name_ + ": the output is incomplete: " + missing + "\n");
  }

  bool has_problems() const { return has_problems_; }

 private:
  // What the next pbload run would do with this file, and what a person should do first,
  // for the states it does not simply append to; "" for the others.
  std::string what_pbload_would_do(const CommittedPart& part) const {
    std::string file = name_ + ": ";
    if (part.undo == CommittedPart::Undo::untrusted) {
      return file + "pbload refuses to load into it (status 10) while " + part.undo_name +
             " is there; once sure no load is running, look at it and remove it by hand\n";
    }
    if (part.append_only) {
      return file +
             "pbload refuses to load into it (status 10) while it may only be appended to "
             "(chattr +a); an administrator may lift that (chattr -a " +
             name_ + ")" +
             (part.undo == CommittedPart::Undo::trusted
                  ? ", and the next pbload run then takes the unfinished load back\n"
                  : "\n");
    }
    if (part.undo == CommittedPart::Undo::trusted) {
      return file +
             "the next pbload run takes the unfinished load back before it loads "
             "anything; until then pbdump reads only the records before it\n";
    }
    if (part.undo == CommittedPart::Undo::unseen) {
      return file + "pbload refuses to load into it here (status 10): " + part.undo_name + " " +
             part.distrust + "\n";
    }
    if (partial_at_) {
      std::string at = std::to_string(*partial_at_);
      return file +
             "pbload refuses to load into it (status 10) while it ends in a partial "
             "record; keep a copy of the bytes from byte " +
             at + " if they matter, then cut it back there (truncate -s " + at + " " + name_ +
             ")\n";
    }
    return "";
  }

  void check(std::uint64_t number, std::uint64_t offset, const PhoneBookRecord& record) {
    for (const RecordProblem& problem : check_record(record)) {
      report(number, offset + problem.offset, problem.reason);
    }
  }

  // One record as a listing line, or an error naming it when no line can produce it.
  void listing(std::uint64_t number, const PhoneBookRecord& record, std::FILE* err) {
    if (std::string reason = listing_line(record, line_); !reason.empty()) {
      print(err, "pbdump: " + name_ + ": " + located(number, (number - 1) * kRecordSize) +
                     "cannot be written as a listing line: " + reason + "\n");
      has_problems_ = true;
      return;
    }
    out_.write({line_.data(), line_.size()});
  }

  // One line on standard error, for the first record whose texts look like another set.
  void warn_if_misread(std::uint64_t number, const RecordTexts& texts, std::FILE* err) {
    if (warned_) return;
    std::string in_use = options_.encoding_name();
    for (std::string_view text :
         {texts.wide_text, texts.mid_text, texts.composite_text, texts.short_text}) {
      std::string_view likely = likely_encoding(text, in_use);
      if (likely.empty()) continue;
      warned_ = true;
      std::string where = options_.input == Input::listing
                              ? "line " + std::to_string(number + options_.skip)
                              : "record " + std::to_string(number);
      print(err, "pbdump: " + name_ + ": " + where + "'s texts do not read as " + in_use +
                     " but as " + std::string(likely) + ": try -e " + std::string(likely) +
                     ", or " + kEncodingVariable + "=" + std::string(likely) + " for every run\n");
      return;
    }
  }

  // The one way damage is located in a book: the record, and the byte in the file.
  static std::string located(std::uint64_t number, std::uint64_t offset) {
    return "record " + std::to_string(number) + ", byte " + std::to_string(offset) + ": ";
  }

  void report(std::uint64_t number, std::uint64_t offset, const std::string& reason) {
    has_problems_ = true;
    if (++problems_ > kMaxProblemsShown) return;
    out_.write(name_ + ": " + located(number, offset) + reason + "\n");
  }

  const DumpOptions& options_;
  std::string name_;  // the file, quoted for messages
  RecordFormatter formatter_;
  Output& out_;
  TextSearch* search_;  // nullptr without --grep
  ListingLine line_{};
  bool converting_;      // texts are read as a character set, not passed as bytes
  bool warned_ = false;  // a misread character set is named once
  std::uint64_t problems_ = 0;
  bool has_problems_ = false;
  std::optional<std::uint64_t> partial_at_;  // where a partial record at the end starts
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
  const bool standard_input = options.file == "-";
  std::error_code error = standard_input ? file.open_standard_input() : file.open(options.file);
  if (error) return error;
  // Standard input redirected from a file is judged as that file is.
  return find_committed_part(options.file, file, part, standard_input);
}

// The bytes before the first selected record: all of them when skip goes past the end,
// without overflowing however large skip is.
std::uint64_t skipped_bytes(std::uint64_t skip, std::uint64_t size) {
  return skip <= size / kRecordSize ? skip * kRecordSize : size;
}

// What the texts of the output go through: nothing for a listing or raw bytes, else a
// conversion to UTF-8 from the book's character set.
struct Printing {
  std::optional<Utf8Converter> converter;
  TableSize table;                   // the caller sets the last record the file may hold
  std::optional<TextSearch> search;  // under --grep

  Utf8Converter* texts() { return converter ? &*converter : nullptr; }
  TextSearch* selection() { return search ? &*search : nullptr; }
};

std::optional<Printing> prepare_printing(const DumpOptions& options, Output& out,
                                         Console* console) {
  Printing printing;
  std::string encoding = options.encoding_name();
  if (is_raw_encoding(encoding) || options.format == Format::listing || options.check) {
    out.keep_bytes();
  } else {
    printing.converter = Utf8Converter::open(encoding);
    if (!printing.converter) return std::nullopt;
  }
  if (options.grep) {
    printing.search = TextSearch::open(*options.grep, encoding);
    if (!printing.search) return std::nullopt;
  }
  // Into a file or a pipe, and in the other formats, the text table keeps its full width.
  if (console != nullptr && options.format == Format::text) {
    printing.table.terminal_width = console->columns();
    printing.table.cut_marker = console->cut_marker();
    printing.table.keep_offset = options.offset;
  }
  return printing;
}

int unknown_encoding(const DumpOptions& options, std::FILE* err) {
  return usage_error(err, "unknown encoding '" + options.encoding_name() + "'");
}

int finish(Dumper& dumper, Output& out, std::FILE* err) {
  if (!out.flush()) return output_failed(out, err);
  return dumper.has_problems() ? kFileHasProblems : kAllWell;
}

std::error_code open_input(const DumpOptions& options, RecordFileReader& file) {
  return options.file == "-" ? file.open_standard_input() : file.open(options.file);
}

// How the one loop over a source ended.
struct ItemsRead {
  std::uint64_t records = 0;  // and refused rows, past --skip
  std::optional<std::uint64_t> ended_at;  // the line whose error ended the input
};

// The one loop over any source: each item printed, checked or named, as far as --skip and
// --count let it. A book's source starts past --skip by itself, so skip is 0 for it. Under
// --check of a listing, charset checks each line for likely mistakes.
ItemsRead dump_items(RecordSource& source, Dumper& dumper, const DumpOptions& options,
                     std::uint64_t skip, const ListingCharset* charset, Output& out,
                     std::FILE* err) {
  using Kind = SourceItem::Kind;
  ItemsRead read;
  SourceItem item;
  std::uint64_t left = options.count.value_or(UINT64_MAX);
  while (left > 0 && !out.failed() && source.next(item)) {
    if (item.kind == Kind::looks_like_listing) {
      dumper.hint_listing(err);
      continue;
    }
    if (item.kind == Kind::input_ended) {
      read.ended_at = item.line;
      dumper.input_ended(item.line, item.refusal, err);
      break;
    }
    if (item.number <= skip) continue;
    const std::uint64_t number = item.number - skip;
    if (item.kind == Kind::partial_record) {
      dumper.partial_record(number, item.partial_bytes, err);
      continue;
    }
    --left;
    ++read.records;
    if (item.kind == Kind::refused) {
      dumper.refused_row(item.line, item.refusal, err);
    } else if (charset != nullptr) {
      dumper.line_problems(
          item.number, check_listing_line(*item.listing_line, item.number, item.record, *charset));
    } else {
      dumper.record(number, item.record, err);
    }
  }
  return read;
}

int read_failed(const DumpOptions& options, const RecordSource& source, std::FILE* err) {
  return fail(err, quoted_name(options.file), source.error().message());
}

int dump_book(const DumpOptions& options, Output& out, Console* console, std::FILE* err) {
  std::optional<Printing> printing = prepare_printing(options, out, console);
  if (!printing) return unknown_encoding(options, err);
  RecordFileReader file;
  CommittedPart part;
  if (std::error_code error = open_file(options, file, part))
    return fail(err, quoted_name(options.file), error.message());
  std::uint64_t skipped = skipped_bytes(options.skip, part.size);
  if (std::error_code error = file.skip(skipped))
    return fail(err, quoted_name(options.file), error.message());

  if (part.size != UINT64_MAX) {
    std::uint64_t in_file = part.size / kRecordSize;
    printing->table.last_record = std::min(in_file, options.skip + options.count.value_or(in_file));
  }
  Dumper dumper(options, printing->texts(), printing->table, out, printing->selection());
  if (part.undo == CommittedPart::Undo::untrusted) dumper.untrusted_undo(part, err);
  BookRecords source(file, skipped / kRecordSize, part.size - skipped);
  ItemsRead read = dump_items(source, dumper, options, 0, nullptr, out, err);
  if (source.error()) return read_failed(options, source, err);
  dumper.summary(read.records, part);
  return finish(dumper, out, err);
}

// Each line of a listing cut and built into a record by the loader's own code, then
// printed as a record or, under --check, checked for likely mistakes.
int dump_listing(const DumpOptions& options, Output& out, Console* console, std::FILE* err) {
  std::optional<Printing> printing = prepare_printing(options, out, console);
  std::optional<ListingCharset> charset = ListingCharset::open(options.encoding_name());
  if (!printing || !charset) return unknown_encoding(options, err);
  RecordFileReader file;
  if (std::error_code error = open_input(options, file))
    return fail(err, quoted_name(options.file), error.message());
  // A listing has no more lines than bytes: a bound, where the count is known only at the end.
  if (FileFacts facts; !file.facts(facts) && facts.regular)
    printing->table.last_record = std::max<std::uint64_t>(facts.size, 1);
  Dumper dumper(options, printing->texts(), printing->table, out, printing->selection());
  ListingRecords source(file, quoted_name(options.file), options.check ? "pbdump" : "");
  ItemsRead read = dump_items(source, dumper, options, options.skip,
                              options.check ? &*charset : nullptr, out, err);
  if (source.error()) return read_failed(options, source, err);
  if (options.check && !read.ended_at) dumper.listing_summary(read.records);
  return finish(dumper, out, err);
}

// pbdump's own CSV, TSV or JSON lines made into records again, each proved to come from
// a listing line; a row that cannot is named and left out.
int dump_table(const DumpOptions& options, Output& out, Console* console, std::FILE* err) {
  std::optional<BookEncoder> encoder = BookEncoder::open(options.encoding_name());
  std::optional<Printing> printing = prepare_printing(options, out, console);
  if (!encoder || !printing) return unknown_encoding(options, err);
  RecordFileReader file;
  if (std::error_code error = open_input(options, file))
    return fail(err, quoted_name(options.file), error.message());
  // No more rows than bytes.
  if (FileFacts facts; !file.facts(facts) && facts.regular)
    printing->table.last_record = std::max<std::uint64_t>(facts.size, 1);
  Dumper dumper(options, printing->texts(), printing->table, out, printing->selection());
  TableRecords source(table_form(options.input), file, *encoder);
  ItemsRead read = dump_items(source, dumper, options, options.skip, nullptr, out, err);
  if (source.error()) return read_failed(options, source, err);
  dumper.table_summary(read.records, read.ended_at, err);
  return finish(dumper, out, err);
}

int dump(const DumpOptions& options, Output& out, Console* console, std::FILE* err) {
  switch (options.input) {
    case Input::book:
      return dump_book(options, out, console, err);
    case Input::listing:
      return dump_listing(options, out, console, err);
    case Input::csv:
    case Input::tsv:
    case Input::json:
      return dump_table(options, out, console, err);
  }
  return kCannotRun;
}

}  // namespace

int run_pbdump(std::span<const char* const> arguments, std::FILE* out, std::FILE* err,
               Console* console) {
  std::string name = "PHONEBK";
  try {
    ParsedOptions parsed = parse_options(arguments);
    if (!parsed.error.empty()) return usage_error(err, parsed.error);
    parsed.options.books_encoding = books_encoding_from_environment();
    const DumpOptions& options = parsed.options;
    name = quoted_name(options.file);
    Output output(out, console);
    if (options.help || options.version) {
      output.write(options.help ? kHelpText : kVersionText);
      return output.flush() ? kAllWell : output_failed(output, err);
    }
    return dump(options, output, console, err);
  } catch (const std::bad_alloc&) {
    // Built without allocating: there is no memory to build a message with.
    std::fputs("pbdump: ", err);
    std::fputs(name.c_str(), err);
    std::fputs(": Cannot allocate memory\n", err);
    return kCannotRun;
  }
}

}  // namespace pbload::dump
