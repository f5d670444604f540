// Reading a phone-book file record by record, in constant memory, and printing or
// checking each record.
#include "pbdump/dump.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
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
#include "pbdump/diff_side.h"
#include "pbdump/dump_options.h"
#include "pbdump/duplicate_finder.h"
#include "pbdump/listing_check.h"
#include "pbdump/record_selection.h"
#include "pbdump/sorted_records.h"
#include "pbdump/text_search.h"
#include "platform/console.h"
#include "platform/record_file_reader.h"
#include "record/record_check.h"
#include "record/record_fingerprint.h"
#include "record/record_matcher.h"

namespace pbload::dump {

using namespace forms;

namespace {

constexpr std::uint64_t kMaxProblemsShown = 100;
// Why a record read a second time is not there: the file was cut meanwhile.
constexpr const char* kShorterThanRead = "the file is shorter than when it was read";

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

// The locale the collation comes from, as the C library looks for it.
std::string_view collation_locale() {
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

class Dumper {
 public:
  Dumper(const DumpOptions& options, Utf8Converter* converter, const TableSize& size, Output& out,
         RecordSelection* selection = nullptr)
      : options_(options),
        name_(quoted_name(options.file)),
        formatter_(options.format, converter, size,
                   {.repeats = options.duplicates != Duplicates::none}),
        out_(out),
        selection_(selection),
        converting_(converter != nullptr) {
    if (!options.check && options.header) out_.write(formatter_.header());
    if (options.check && options.input == Input::book) blocks_.emplace();
    if (!options.check && options.duplicates == Duplicates::exact)
      duplicates_ = DuplicateFinder::exact();
  }

  // Under --duplicates=near: the texts folded as --grep folds them.
  void find_near_duplicates(TextSearch folder) { duplicates_ = DuplicateFinder::near(std::move(folder)); }

  // number is the record's in the book, whichever records a selection leaves out around it.
  void record(std::uint64_t number, const PhoneBookRecord& record, std::FILE* err) {
    LineNotes notes;
    // Every record counts as an earlier one, whether it is selected or not.
    if (duplicates_ && (notes.repeats = duplicates_->repeats(number, record)) == 0) return;
    if (selection_ != nullptr && !selection_->selects(read_record(record))) return;
    ++selected_;
    if (keep_) {
      keep_(number, record, notes);
    } else {
      show(number, record, notes, err);
    }
  }

  // Under --sort: each selected record goes to keep, to be printed later by show().
  using Keep = std::function<void(std::uint64_t, const PhoneBookRecord&, const LineNotes&)>;
  void keep_instead(Keep keep) { keep_ = std::move(keep); }

  // One selected record printed or checked.
  void show(std::uint64_t number, const PhoneBookRecord& record, const LineNotes& notes,
             std::FILE* err) {
    std::uint64_t offset = (number - 1) * kRecordSize;
    if (options_.check) {
      check(number, offset, record);
      if (blocks_) blocks_->add(number, record);
    } else if (options_.format == Format::listing) {
      listing(number, record, err);
    } else {
      RecordTexts texts = read_record(record);
      if (converting_) warn_if_misread(number, texts, err);
      out_.write(formatter_.line(number, offset, record, notes));
    }
  }

  // The book is read again, and a record read there failed.
  void reread_failed(std::uint64_t number, const std::error_code& error, std::FILE* err) {
    has_problems_ = true;
    SaidFields fields = about_file();
    fields.record = number;
    const std::string reason = error ? error.message() : kShorterThanRead;
    fields.reason = reason;
    to_error(err, Said::reread_failed, fields);
  }

  // The person's locale is none the system has: the records go in code point order.
  void unknown_collation(std::FILE* err) {
    SaidFields fields = about_file();
    fields.set = collation_locale();
    to_error(err, Said::unknown_collation, fields);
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
    say_repeated_blocks();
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
    if (part.lock_planted) return words(Said::lock_planted, fields) + "\n";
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
    std::string reason = row_refusal_words(refusal);
    fields.reason = reason;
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
  std::uint64_t selected() const { return selected_; }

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

  // Warnings, not problems: a book loaded twice is sound, and pbedit takes the second back.
  void say_repeated_blocks() {
    if (!blocks_) return;
    std::string all;
    std::vector<RepeatBlocks::Block> blocks = blocks_->blocks();
    for (const RepeatBlocks::Block& block : blocks) {
      std::string range = std::to_string(block.first) + "-" + std::to_string(block.last);
      std::string repeated = std::to_string(block.repeated_first) + "-" +
                             std::to_string(block.repeated_first + (block.last - block.first));
      all += (all.empty() ? "" : ",") + range;
      if (&block - blocks.data() >= static_cast<std::ptrdiff_t>(kMaxProblemsShown)) continue;
      SaidFields fields = about_file();
      fields.range = range;
      fields.repeated = repeated;
      out_.write(words(Said::repeated_block, fields) + "\n");
    }
    SaidFields fields = about_file();
    if (blocks.size() > 1) {
      fields.range = all;
      out_.write(words(Said::blocks_together, fields) + "\n");
    }
    if (blocks_->lone() > 0) {
      fields.count = blocks_->lone();
      out_.write(words(Said::lone_duplicates, fields) + "\n");
    }
    if (blocks_->full()) {
      fields.count = RepeatBlocks::kDistinctKept;
      out_.write(words(Said::duplicates_looked_for_among, fields) + "\n");
    }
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
  RecordSelection* selection_;  // nullptr when every record is printed
  ListingLine line_{};
  bool converting_;      // texts are read as a character set, not passed as bytes
  bool warned_ = false;  // a misread character set is named once
  std::uint64_t problems_ = 0;
  std::uint64_t selected_ = 0;  // records printed or checked
  bool has_problems_ = false;
  std::optional<std::uint64_t> partial_at_;  // where a partial record at the end starts
  std::optional<DuplicateFinder> duplicates_;  // under --duplicates
  std::optional<RepeatBlocks> blocks_;         // under --check of a book
  Keep keep_;                                  // under --sort
};

// How a run ends, before it is said: each flow returns one, and report() alone turns it
// into its message and status.
struct RunOutcome {
  enum class Ending {
    all_well,
    file_has_problems,
    // A selection's, as grep's; its problems were said as they were found.
    selected,
    none_selected,
    selection_trouble,
    // --diff's.
    same_records,
    books_differ,
    side_refused,  // a book that cannot be compared, why in words
    said,          // the run cannot go on, and its problem was said where it was found
    usage,
    unknown_encoding,
    cannot_read,
    output
  };
  Ending ending = Ending::all_well;
  std::error_code error;  // why the file could not be read, or standard output written
  std::string usage;      // what the command line got wrong; side_refused: why, in words
};
using Ending = RunOutcome::Ending;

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
  SaidFields fields;
  std::string reason = outcome.error.message();
  switch (outcome.ending) {
    case Ending::all_well: return kAllWell;
    case Ending::file_has_problems: return kFileHasProblems;
    case Ending::selected: return kSelected;
    case Ending::none_selected: return kNoneSelected;
    case Ending::selection_trouble: return kSelectionTrouble;
    case Ending::same_records: return kSameRecords;
    case Ending::books_differ: return kBooksDiffer;
    case Ending::said: return kCannotRun;
    case Ending::side_refused:
      print(err, "pbdump: " + outcome.usage + "\n");
      return kCannotRun;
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
  std::optional<RecordSelection> chosen;  // under --grep or --kind
  std::optional<TextSearch> folder;       // under --duplicates=near: the texts' small letters

  Utf8Converter* texts() { return converter ? &*converter : nullptr; }
  RecordSelection* selection() { return chosen ? &*chosen : nullptr; }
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
  std::optional<TextSearch> search;
  if (options.grep) {
    search = TextSearch::open(*options.grep, encoding);
    if (!search) return std::nullopt;
  }
  if (options.grep || options.kinds)
    printing.chosen.emplace(std::move(search), options.grep_fields, options.kinds);
  if (options.duplicates == Duplicates::near) {
    printing.folder = TextSearch::open("", encoding);
    if (!printing.folder) return std::nullopt;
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

RunOutcome finish(Dumper& dumper, Output& out, const DumpOptions& options) {
  if (!out.flush()) return ended(Ending::output, out.error());
  if (options.selecting() && !options.check) {
    if (dumper.has_problems()) return ended(Ending::selection_trouble);
    return ended(dumper.selected() > 0 ? Ending::selected : Ending::none_selected);
  }
  return ended(dumper.has_problems() ? Ending::file_has_problems : Ending::all_well);
}

RunOutcome side_refused(const std::string& why) {
  RunOutcome outcome = ended(Ending::side_refused);
  outcome.usage = why;
  return outcome;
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

// The kept records in their sorted order, each read again where it is in the book.
void print_sorted(SortedRecords& sorted, const RecordFileReader& file, Dumper& dumper,
                  Output& out, std::FILE* err) {
  sorted.sort();
  PhoneBookRecord record;
  for (const SortedRecords::Entry& entry : sorted.entries()) {
    if (out.failed()) return;
    std::size_t count = 0;
    std::error_code error = file.read_at((entry.number - 1) * kRecordSize, record.bytes, count);
    if (error || count != kRecordSize) return dumper.reread_failed(entry.number, error, err);
    LineNotes notes;
    notes.repeats = entry.repeats;
    dumper.show(entry.number, record, notes, err);
  }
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
  if (printing->folder) dumper.find_near_duplicates(std::move(*printing->folder));
  if (part.undo == CommittedPart::Undo::untrusted) dumper.untrusted_undo(part, err);
  BookRecords source(file, skipped / kRecordSize, part.size - skipped);
  std::optional<SortedRecords> sorted;
  if (!options.sort.empty()) {
    if (!SortedRecords::take_collation_from_environment()) dumper.unknown_collation(err);
    sorted.emplace(options.sort, printing->texts());
    if (std::optional<std::uint64_t> last = printing->table.last_record; last && *last > options.skip)
      sorted->reserve(*last - options.skip);
    dumper.keep_instead([&](std::uint64_t number, const PhoneBookRecord& record,
                            const LineNotes& notes) { sorted->add(number, record, notes.repeats); });
  }
  ItemsRead read = dump_items(source, dumper, options, 0, nullptr, out, err);
  if (source.error()) return cannot_read(source.error());
  if (sorted) print_sorted(*sorted, file, dumper, out, err);
  dumper.summary(read.records, part);
  return finish(dumper, out, options);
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
  if (printing->folder) dumper.find_near_duplicates(std::move(*printing->folder));
  ListingRecords source(file, quoted_name(options.file), options.check ? "pbdump" : "");
  ItemsRead read = dump_items(source, dumper, options, options.skip,
                              options.check ? &*charset : nullptr, out, err);
  if (source.error()) return cannot_read(source.error());
  if (options.check && !read.ended_at) dumper.listing_summary(read.records);
  return finish(dumper, out, options);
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
  if (printing->folder) dumper.find_near_duplicates(std::move(*printing->folder));
  TableRecords source(table_form(options.input), file, *encoder);
  ItemsRead read = dump_items(source, dumper, options, options.skip, nullptr, out, err);
  if (source.error()) return cannot_read(source.error());
  dumper.table_summary(read.records, read.ended_at, err);
  return finish(dumper, out, options);
}

// --diff: the records of FILE (new) against OTHER (old), matched by fingerprint.
RunOutcome dump_diff(const DumpOptions& options, Output& out, Console* console, std::FILE* err) {
  std::optional<Printing> printing = prepare_printing(options, out, console);
  if (!printing) return unknown_encoding();
  DiffSide old_side;
  DiffSide new_side;
  for (auto [path, side] : {std::pair{*options.diff, &old_side}, std::pair{options.file, &new_side}}) {
    std::string warning;
    std::string problem = open_side(path, *side, warning);
    if (!warning.empty()) print(err, "pbdump: " + warning + "\n");
    if (!problem.empty()) return side_refused(problem);
  }
  printing->table.last_record = std::max(old_side.prints.size(), new_side.prints.size());
  RecordFormatter formatter(options.format, printing->texts(), printing->table, {.change = true});
  if (options.header) out.write(formatter.header());
  std::vector<MatchRun> runs = match_records(old_side.prints, new_side.prints);
  bool differ = false;
  PhoneBookRecord record;
  auto show = [&](DiffSide& side, std::uint64_t index, std::string_view change) {
    std::size_t count = 0;
    std::error_code error = side.file.read_at(index * kRecordSize, record.bytes, count);
    if (error || count != kRecordSize) {
      SaidFields fields;
      fields.file = side.name;
      fields.record = index + 1;
      const std::string reason = error ? error.message() : kShorterThanRead;
      fields.reason = reason;
      print(err, "pbdump: " + words(Said::reread_failed, fields) + "\n");
      return false;
    }
    LineNotes notes;
    notes.change = change;
    notes.side = &side == &old_side ? "old" : "new";
    out.write(formatter.line(index + 1, index * kRecordSize, record, notes));
    return !out.failed();
  };
  for (const MatchRun& run : runs) {
    differ |= run.kind != MatchKind::same;
    for (std::uint64_t i = 0; i < run.count; ++i) {
      bool shown = true;
      if (run.kind == MatchKind::removed) shown = show(old_side, run.old_first + i, "removed");
      if (run.kind == MatchKind::added) shown = show(new_side, run.new_first + i, "added");
      if (run.kind == MatchKind::changed) {
        shown = show(old_side, run.old_first + i, "changed") &&
                show(new_side, run.new_first + i, "changed");
      }
      if (!shown) return out.failed() ? ended(Ending::output, out.error()) : ended(Ending::said);
    }
  }
  if (!out.flush()) return ended(Ending::output, out.error());
  return ended(differ ? Ending::books_differ : Ending::same_records);
}

RunOutcome dump(const DumpOptions& options, Output& out, Console* console, std::FILE* err) {
  if (options.diff) return dump_diff(options, out, console, err);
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
