// Reading a phone-book file record by record, in constant memory, and printing or
// checking each record.
#include "pbdump/dump.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "forms/book_encoder.h"
#include "forms/input_file.h"
#include "forms/likely_encoding.h"
#include "forms/listing_charset.h"
#include "forms/listing_line.h"
#include "forms/listing_source.h"
#include "forms/not_a_listing.h"
#include "forms/print.h"
#include "forms/quoted_name.h"
#include "forms/refusal_words.h"
#include "forms/record_source.h"
#include "forms/row_record.h"
#include "forms/table_reader.h"
#include "listing/build_record.h"
#include "listing/source_line.h"
#include "pbdump/committed_part.h"
#include "pbdump/console_width.h"
#include "pbdump/dump_messages.h"
#include "pbdump/dump_options.h"
#include "pbdump/listing_check.h"
#include "pbdump/text_search.h"
#include "platform/console.h"
#include "platform/record_file_reader.h"
#include "record/record_check.h"

namespace pbload::dump {

using namespace forms;

namespace {

constexpr std::uint64_t kMaxProblemsShown = 100;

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
    if (error_) return;
    if (console_ != nullptr) {
      error_ = console_->write(text);
      return;
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) error_ = last_error();
  }
  bool flush() {
    errno = 0;
    if (!error_ && console_ != nullptr) error_ = console_->flush();
    if (!error_ && std::fflush(stream_) != 0) error_ = last_error();
    return !error_;
  }
  bool failed() const { return static_cast<bool>(error_); }
  std::error_code error() const { return error_; }

 private:
  static std::error_code last_error() {
    return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
  }

  std::FILE* stream_;
  Console* console_;
  std::error_code error_;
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
      out_.write(formatter_.line(number, offset, record));
    }
  }

  void partial_record(std::uint64_t number, std::size_t bytes, std::FILE* err) {
    partial_at_ = (number - 1) * kRecordSize;
    SaidFields fields = about_file();
    fields.record = number;
    fields.byte = *partial_at_;
    fields.bytes = bytes;
    if (options_.check) {
      problem(Said::partial_record, fields);
    } else {
      to_error(err, Said::partial_record, fields);
    }
    has_problems_ = true;
  }

  // A file whose first bytes are text is a listing, no phone book.
  void hint_listing(std::FILE* err) {
    has_problems_ = true;
    if (options_.check) {
      out_.write(words(Said::looks_like_listing, about_file()) + "\n");
    } else {
      to_error(err, Said::looks_like_listing, about_file());
    }
  }

  // An undo record beside the file that cannot be believed: the whole file is read.
  void untrusted_undo(const CommittedPart& part, std::FILE* err) {
    SaidFields fields = about_file();
    fields.undo = part.undo_name;
    fields.distrust = part.distrust;
    fields.done = options_.check ? "checked" : "printed";
    has_problems_ = true;
    if (options_.check) {
      ++problems_;
      out_.write(words(Said::untrusted_undo, fields) + "\n");
    } else {
      to_error(err, Said::untrusted_undo, fields);
    }
  }

  // Under --check: how many records had how many problems, and a pending load left out.
  void summary(std::uint64_t records, const CommittedPart& part) {
    if (!options_.check) return;
    say_problems_not_shown();
    SaidFields fields = about_file();
    fields.of = records;
    fields.count = problems_;
    fields.bytes = part.pending_bytes;
    fields.undo = part.undo_name;
    std::string line = words(Said::book_checked, fields);
    if (part.undo == CommittedPart::Undo::trusted || part.undo == CommittedPart::Undo::unseen)
      line += words(Said::pending_load_ignored, fields);
    if (part.through_pipe) line += words(Said::pipe_hides_pending_load, fields);
    out_.write(line + "\n" + lock_words(part) + what_pbload_would_do(part));
  }

  // Under --check: a lock file beside the book, its holder, and whether it is live.
  std::string lock_words(const CommittedPart& part) const {
    if (part.lock_name.empty()) return "";
    SaidFields fields = about_file();
    fields.lock = part.lock_name;
    fields.holder = part.lock_holder;
    return words(part.lock_live ? Said::lock_live : Said::lock_gone, fields) + "\n";
  }

  // Under --check of a listing: a line's likely mistakes.
  void line_problems(std::uint64_t line, const std::vector<LineProblem>& problems) {
    for (const LineProblem& found : problems) {
      SaidFields fields = about_file();
      fields.line = line;
      fields.column = found.column;
      std::string reason = words(found);
      fields.reason = reason;
      problem(Said::line_problem, fields);
    }
  }

  // Under --check of a listing: how many lines had how many problems, and that a load
  // takes them all the same.
  void listing_summary(std::uint64_t lines) {
    say_problems_not_shown();
    SaidFields fields = about_file();
    fields.of = lines;
    fields.count = problems_;
    std::string line = words(Said::listing_checked, fields);
    if (problems_ > 0) line += words(Said::listing_loads_anyway, fields);
    out_.write(line + "\n");
  }

  // A row of a table that no listing line can give: named, and nothing written for it.
  void refused_row(std::uint64_t line, const RowRefusal& refusal, std::FILE* err) {
    has_problems_ = true;
    if (++problems_ > kMaxProblemsShown) return;
    SaidFields fields = about_file();
    fields.line = line;
    fields.field = refusal.field;
    std::string reason = row_refusal_words(refusal);
    fields.reason = reason;
    to_error(err, Said::refused_row, fields);
  }

  // The whole input is wrong: a listing that is another input, or a table's error.
  void input_ended(std::uint64_t line, const RowRefusal& refusal, std::FILE* err) {
    if (options_.input != Input::listing) return refused_row(line, refusal, err);
    has_problems_ = true;
    SaidFields fields = about_file();
    fields.reason = refusal.said;
    out_.write(words(Said::other_input, fields) + "\n");
  }

  // After a table read back with refusals: how many, and that the output lacks them.
  void table_summary(std::uint64_t rows, std::optional<std::uint64_t> ended_at, std::FILE* err) {
    if (problems_ == 0) return;
    std::string missing;
    SaidFields fields = about_file();
    if (std::uint64_t refused = problems_ - (ended_at ? 1 : 0); refused > 0) {
      fields.count = refused;
      fields.of = rows;
      missing = words(Said::rows_left_out, fields);
      fields.count = problems_ - std::min(problems_, kMaxProblemsShown);
      if (fields.count > 0) missing += words(Said::rows_not_shown, fields);
    }
    if (ended_at) {
      fields.line = *ended_at;
      missing += (missing.empty() ? "" : ", ") + words(Said::nothing_read_after, fields);
    }
    fields.reason = missing;
    to_error(err, Said::output_incomplete, fields);
  }

  bool has_problems() const { return has_problems_; }

 private:
  SaidFields about_file() const {
    SaidFields fields;
    fields.file = name_;
    return fields;
  }

  // A line on standard error, after the program's name.
  static void to_error(std::FILE* err, Said said, const SaidFields& fields) {
    print(err, "pbdump: " + words(said, fields) + "\n");
  }

  // Under --check: one of the problems, of which the first kMaxProblemsShown are printed.
  void problem(Said said, const SaidFields& fields) {
    has_problems_ = true;
    if (++problems_ > kMaxProblemsShown) return;
    out_.write(words(said, fields) + "\n");
  }

  void say_problems_not_shown() {
    if (problems_ <= kMaxProblemsShown) return;
    SaidFields fields = about_file();
    fields.count = problems_ - kMaxProblemsShown;
    out_.write(words(Said::more_problems, fields) + "\n");
  }

  // What the next pbload run would do with this file, and what a person should do first,
  // for the states it does not simply append to; "" for the others.
  std::string what_pbload_would_do(const CommittedPart& part) const {
    SaidFields fields = about_file();
    fields.undo = part.undo_name;
    fields.distrust = part.distrust;
    if (part.undo == CommittedPart::Undo::untrusted)
      return words(Said::refused_while_undo_untrusted, fields) + "\n";
    if (part.append_only) {
      return words(Said::refused_while_append_only, fields) +
             (part.undo == CommittedPart::Undo::trusted
                  ? words(Said::pending_load_after_lift, fields)
                  : "") +
             "\n";
    }
    if (part.undo == CommittedPart::Undo::trusted)
      return words(Said::pending_load_taken_back, fields) + "\n";
    if (part.undo == CommittedPart::Undo::unseen)
      return words(Said::refused_while_unseen, fields) + "\n";
    if (partial_at_) {
      fields.byte = *partial_at_;
      return words(Said::refused_while_partial, fields) + "\n";
    }
    return "";
  }

  void check(std::uint64_t number, std::uint64_t offset, const PhoneBookRecord& record) {
    for (const RecordProblem& found : check_record(record)) {
      SaidFields fields = about_file();
      fields.record = number;
      fields.byte = offset + found.offset;
      std::string reason = found.reason();
      fields.reason = reason;
      problem(Said::record_problem, fields);
    }
  }

  // One record as a listing line, or an error naming it when no line can produce it.
  void listing(std::uint64_t number, const PhoneBookRecord& record, std::FILE* err) {
    if (std::optional<Unlistable> why = listing_line(record, line_)) {
      std::string reason = unlistable_words(*why);
      SaidFields fields = about_file();
      fields.record = number;
      fields.byte = (number - 1) * kRecordSize;
      fields.reason = reason;
      to_error(err, Said::no_listing_line, fields);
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
      const bool of_line = options_.input == Input::listing;
      SaidFields fields = about_file();
      fields.line = number + options_.skip;
      fields.record = number;
      fields.set = in_use;
      fields.likely = likely;
      to_error(err, of_line ? Said::misread_line : Said::misread_record, fields);
      return;
    }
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

// How a run ends, before it is said: each flow returns one, and report() alone turns it
// into its message and status.
struct RunOutcome {
  enum class Ending { all_well, file_has_problems, usage, unknown_encoding, cannot_read, output };
  Ending ending = Ending::all_well;
  std::error_code error;  // why the file could not be read, or standard output written
  std::string usage;      // what the command line got wrong
};

RunOutcome ended(RunOutcome::Ending ending, std::error_code error = {}) {
  RunOutcome outcome;
  outcome.ending = ending;
  outcome.error = error;
  return outcome;
}

void say(std::FILE* err, Said said, const SaidFields& fields) {
  print(err, "pbdump: " + words(said, fields) + "\n");
}

// The message and the status of outcome; name is the file's as messages quote it, and
// encoding the character set the run was asked for.
int report(const RunOutcome& outcome, const std::string& name, const std::string& encoding,
           std::FILE* err) {
  using Ending = RunOutcome::Ending;
  SaidFields fields;
  std::string reason = outcome.error.message();
  switch (outcome.ending) {
    case Ending::all_well: return kAllWell;
    case Ending::file_has_problems: return kFileHasProblems;
    case Ending::usage:
      fields.reason = outcome.usage;
      say(err, Said::usage, fields);
      return kCannotRun;
    case Ending::unknown_encoding: {
      fields.set = encoding;
      const std::string unknown = words(Said::unknown_encoding, fields);
      fields.reason = unknown;
      say(err, Said::usage, fields);
      return kCannotRun;
    }
    case Ending::output:
      // A reader that went away ends the run quietly.
      if (outcome.error == std::errc::broken_pipe) return kAllWell;
      fields.file = "standard output";
      fields.reason = reason;
      say(err, Said::cannot_read, fields);
      return kCannotRun;
    case Ending::cannot_read:
      fields.file = name;
      fields.reason = reason;
      say(err, Said::cannot_read, fields);
      return kCannotRun;
  }
  return kCannotRun;
}

std::error_code open_file(const DumpOptions& options, RecordFileReader& file, CommittedPart& part) {
  const bool standard_input = options.file == kStandardInputName;
  if (std::error_code error = open_named(file, options.file)) return error;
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
    printing.table.terminal_width =
        chosen_columns(std::getenv("COLUMNS"), console->window_columns());
    printing.table.cut_marker = console->shows(kEllipsis) ? kEllipsis : kPlainCutMarker;
    printing.table.keep_offset = options.offset;
  }
  return printing;
}

RunOutcome finish(Dumper& dumper, Output& out) {
  if (!out.flush()) return ended(RunOutcome::Ending::output, out.error());
  return ended(dumper.has_problems() ? RunOutcome::Ending::file_has_problems
                                     : RunOutcome::Ending::all_well);
}

RunOutcome unknown_encoding() {
  return ended(RunOutcome::Ending::unknown_encoding);
}

RunOutcome cannot_read(std::error_code error) {
  return ended(RunOutcome::Ending::cannot_read, error);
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

RunOutcome dump_book(const DumpOptions& options, Output& out, Console* console, std::FILE* err) {
  std::optional<Printing> printing = prepare_printing(options, out, console);
  if (!printing) return unknown_encoding();
  RecordFileReader file;
  CommittedPart part;
  if (std::error_code error = open_file(options, file, part)) return cannot_read(error);
  if (options.check && options.file != "-") find_lock(options.file, file, part);
  std::uint64_t skipped = skipped_bytes(options.skip, part.size);
  if (std::error_code error = file.skip(skipped)) return cannot_read(error);

  if (part.size != UINT64_MAX) {
    std::uint64_t in_file = part.size / kRecordSize;
    printing->table.last_record = std::min(in_file, options.skip + options.count.value_or(in_file));
  }
  Dumper dumper(options, printing->texts(), printing->table, out, printing->selection());
  if (part.undo == CommittedPart::Undo::untrusted) dumper.untrusted_undo(part, err);
  BookRecords source(file, skipped / kRecordSize, part.size - skipped);
  ItemsRead read = dump_items(source, dumper, options, 0, nullptr, out, err);
  if (source.error()) return cannot_read(source.error());
  dumper.summary(read.records, part);
  return finish(dumper, out);
}

// Each line of a listing cut and built into a record by the loader's own code, then
// printed as a record or, under --check, checked for likely mistakes.
RunOutcome dump_listing(const DumpOptions& options, Output& out, Console* console, std::FILE* err) {
  std::optional<Printing> printing = prepare_printing(options, out, console);
  std::optional<ListingCharset> charset = ListingCharset::open(options.encoding_name());
  if (!printing || !charset) return unknown_encoding();
  RecordFileReader file;
  if (std::error_code error = open_named(file, options.file)) return cannot_read(error);
  // A listing has no more lines than bytes: a bound, where the count is known only at the end.
  if (FileFacts facts; !file.facts(facts) && facts.regular)
    printing->table.last_record = std::max<std::uint64_t>(facts.size, 1);
  Dumper dumper(options, printing->texts(), printing->table, out, printing->selection());
  ListingRecords source(file, quoted_name(options.file), options.check ? "pbdump" : "");
  ItemsRead read = dump_items(source, dumper, options, options.skip,
                              options.check ? &*charset : nullptr, out, err);
  if (source.error()) return cannot_read(source.error());
  if (options.check && !read.ended_at) dumper.listing_summary(read.records);
  return finish(dumper, out);
}

// pbdump's own CSV, TSV or JSON lines made into records again, each proved to come from
// a listing line; a row that cannot is named and left out.
RunOutcome dump_table(const DumpOptions& options, Output& out, Console* console, std::FILE* err) {
  std::optional<BookEncoder> encoder = BookEncoder::open(options.encoding_name());
  std::optional<Printing> printing = prepare_printing(options, out, console);
  if (!encoder || !printing) return unknown_encoding();
  RecordFileReader file;
  if (std::error_code error = open_named(file, options.file)) return cannot_read(error);
  // No more rows than bytes.
  if (FileFacts facts; !file.facts(facts) && facts.regular)
    printing->table.last_record = std::max<std::uint64_t>(facts.size, 1);
  Dumper dumper(options, printing->texts(), printing->table, out, printing->selection());
  TableRecords source(table_form(options.input), file, *encoder);
  ItemsRead read = dump_items(source, dumper, options, options.skip, nullptr, out, err);
  if (source.error()) return cannot_read(source.error());
  dumper.table_summary(read.records, read.ended_at, err);
  return finish(dumper, out);
}

RunOutcome dump(const DumpOptions& options, Output& out, Console* console, std::FILE* err) {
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
  return unknown_encoding();  // not reached: every input is one of the above
}

}  // namespace

int run_pbdump(std::span<const char* const> arguments, std::FILE* out, std::FILE* err,
               Console* console) {
  std::string name = "PHONEBK";
  try {
    ParsedOptions parsed = parse_options(arguments);
    if (!parsed.error.empty()) {
      RunOutcome usage = ended(RunOutcome::Ending::usage);
      usage.usage = parsed.error;
      return report(usage, name, "", err);
    }
    parsed.options.books_encoding = books_encoding_from_environment();
    const DumpOptions& options = parsed.options;
    name = quoted_name(options.file);
    Output output(out, console);
    if (options.help || options.version) {
      output.write(options.help ? kHelpText : kVersionText);
      return report(output.flush() ? RunOutcome{} : ended(RunOutcome::Ending::output, output.error()),
                    name, "", err);
    }
    return report(dump(options, output, console, err), name, options.encoding_name(), err);
  } catch (const std::bad_alloc&) {
    // Built without allocating: there is no memory to build a message with.
    std::fputs("pbdump: ", err);
    std::fputs(name.c_str(), err);
    std::fputs(": Cannot allocate memory\n", err);
    return kCannotRun;
  }
}

}  // namespace pbload::dump
