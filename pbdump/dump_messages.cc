// The words of pbdump's sentences. A field is {name}; {name:one|many} is a number and the
// word for it; {name?one|many} the word alone; {, field} a table's column after ", ", or
// nothing when the row as a whole is wrong.
#include "pbdump/dump_messages.h"

#include <optional>

#include "forms/book_encoding.h"
#include "forms/filled_text.h"
#include "forms/plural.h"
#include "pbdump/listing_check.h"
#include "record/listing_columns.h"

namespace pbload::dump {

using namespace forms;

namespace {

// One sentence of the table: the enumerator that words() searches for, and its template. The text
// is a view, so it has to point at something that outlives the table, as the string literals below
// do.
struct SaidRow {
  Said said;
  std::string_view text;
};

// Rows are found by their Said, not by position, so their order is free; were two rows to share a
// Said, the first would win. A Said without a row compiles and yields an empty sentence, so a new
// enumerator needs its row here. Texts that begin with "; " or ", " or a space are tails, meant to
// follow a sentence already written: "b: 12 records checked, 3 problems" and then "; pbload would
// still load every line as it stands" have to join without further punctuation.
constexpr SaidRow kSaid[] = {
    {Said::record_problem, "{file}: record {record}, byte {byte}: {reason}"},
    {Said::partial_record,
     "{file}: record {record}, byte {byte}: partial record of {bytes:byte|bytes} at the end"},
    {Said::no_listing_line,
     "{file}: record {record}, byte {byte}: cannot be written as a listing line: {reason}"},
    {Said::looks_like_listing,
     "{file}: this looks like a listing, not a phone book: read it with --from=listing"},
    {Said::untrusted_undo, "{file}: undo record {undo} {distrust}, so all of {file} is {done}"},
    {Said::misread_record,
     "{file}: record {record}'s texts do not read as {set} but as {likely}: try -e {likely}, "
     "or {variable}={likely} for every run"},
    {Said::misread_line,
     "{file}: line {line}'s texts do not read as {set} but as {likely}: try -e {likely}, or "
     "{variable}={likely} for every run"},
    {Said::unknown_collation,
     "{file}: the locale '{set}' is not installed, so the records are sorted by the code "
     "points of their texts: install it (locale -a lists those there are)"},
    {Said::reread_failed, "{file}: record {record} could not be read again: {reason}"},
    {Said::line_problem, "{file}: line {line}, column {column}: {reason}"},
    {Said::refused_row, "{file}: line {line}{, field}: {reason}"},
    {Said::other_input, "{file}: {reason}"},
    {Said::more_problems, "{file}: {count:more problem|more problems} not shown"},
    {Said::repeated_block,
     "{file}: records {range} repeat records {repeated}, as a listing loaded twice does: "
     "pbedit --delete={range} takes them back"},
    {Said::blocks_together, "{file}: pbedit --delete={range} takes every such block back at once"},
    {Said::lone_duplicates,
     "{file}: {count:other record repeats an earlier one|other records repeat earlier ones}: "
     "pbdump --duplicates lists {count?it|them}"},
    {Said::duplicates_looked_for_among,
     "{file}: records that repeat others were looked for among the first {count} distinct "
     "ones only: pbdump --duplicates looks among all"},
    {Said::book_checked, "{file}: {of:record|records} checked, {count:problem|problems}"},
    {Said::pending_load_ignored,
     "; an unfinished load of {bytes:byte|bytes} after {of?it|them} is ignored ({undo})"},
    {Said::pipe_hides_pending_load, "; a pending load cannot be seen through a pipe"},
    {Said::listing_checked, "{file}: {of:line|lines} checked, {count:problem|problems}"},
    {Said::listing_loads_anyway, "; pbload would still load every line as it stands"},
    {Said::output_incomplete, "{file}: the output is incomplete: {reason}"},
    {Said::rows_left_out, "{count:row|rows} of {of} left out"},
    {Said::rows_not_shown, " ({count} not shown)"},
    {Said::nothing_read_after, "nothing read from line {line} on"},
    {Said::refused_while_undo_untrusted,
     "{file}: pbload refuses to load into it (status 10) while {undo} is there; once sure no "
     "load is running, look at it and remove it by hand"},
    {Said::refused_while_append_only,
     "{file}: pbload refuses to load into it (status 10) while it may only be appended to "
     "(chattr +a); an administrator may lift that (chattr -a {file})"},
    {Said::pending_load_after_lift, ", and the next pbload run then takes the unfinished load back"},
    {Said::pending_load_taken_back,
     "{file}: the next pbload run takes the unfinished load back before it loads anything; "
     "until then pbdump reads only the records before it"},
    {Said::refused_while_unseen,
     "{file}: pbload refuses to load into it here (status 10): {undo} {distrust}"},
    {Said::refused_while_partial,
     "{file}: pbload refuses to load into it (status 10) while it ends in a partial record; "
     "keep a copy of the bytes from byte {byte} if they matter, then cut it back there "
     "(truncate -s {byte} {file})"},
    {Said::lock_live,
     "{file}: a load or an edit is running: {lock} says {holder} holds it, and its lease is "
     "live; a pbload run now ends with status 8"},
    {Said::lock_gone,
     "{file}: {lock} was left by {holder}, which is gone; the next pbload run takes it over"},
    {Said::lock_planted,
     "{file}: {lock} is no lock but {holder}: a pbload run removes it where its user may, and "
     "otherwise ends with status 10 until its owner or an administrator removes it"},
    {Said::cannot_read, "{file}: {reason}"},
    {Said::planted_link,
     "{file}: is a symbolic link another user owns, which pbdump does not follow: name the "
     "file it leads to, if you trust it"},
    {Said::not_regular,
     "{file}: is no regular file (a FIFO, a device or a socket), which pbdump does not "
     "compare: copy the book into a file first"},
    {Said::unknown_encoding, "unknown encoding '{set}'"},
    {Said::usage, "{reason}\nTry 'pbdump --help' for more information."},
};

// The counterpart of SaidRow for listing lines. The two tables stay apart because their fields are
// filled by different functions and the same name can differ in meaning: {bytes} is a count in
// kSaid, but here it is the bytes at fault themselves. A template moved from one table to the
// other would be filled wrongly.
struct LineRow {
  LineFault fault;
  std::string_view text;
};

// Of a listing line's likely mistakes, {bytes} shows the bytes at fault, {field} the field
// they lie in.
constexpr LineRow kLineSaid[] = {
    {LineFault::utf8_byte_order_mark,
     "a UTF-8 byte-order mark: the load keeps its 3 bytes at the start of wide_text, and every "
     "other field is read 3 columns early"},
    {LineFault::utf16_byte_order_mark,
     "a UTF-16 byte-order mark: the file is UTF-16, which the load reads byte by byte, a NUL in "
     "every other column"},
    {LineFault::read_early,
     "bytes {bytes} form a UTF-8 character; the line's {characters} such characters take "
     "{extra_bytes} more columns than they show, so the fields after them are read early"},
    {LineFault::read_early_in_8bit,
     "bytes {bytes} form a UTF-8 character; the line's {characters} such characters take "
     "{extra_bytes} more columns than they show, so the fields after them are read early (a "
     "UTF-8 listing is checked with -e UTF-8)"},
    {LineFault::no_letter,
     "byte {bytes} is no letter in {set}: the listing may be in another character set"},
    {LineFault::not_utf8, "byte {bytes} is not UTF-8: the listing is in another character set"},
    {LineFault::cut_at_start,
     "the UTF-8 character {bytes} is cut by the start of {field}: the line's columns have "
     "shifted"},
    {LineFault::cut_at_end,
     "the UTF-8 character {bytes} is cut by the end of {field}: the line's columns have shifted"},
    {LineFault::tab, "a tab in {field}: it is one column, however wide it shows"},
    {LineFault::nul, "a NUL byte in {field}: the load ends the field there"},
    {LineFault::not_a_number,
     "number_text '{bytes}' is not a number: the load makes composite_text '{text}'"},
    {LineFault::empty_line, "an empty line: the load makes a record of empty texts"},
    {LineFault::ends_before_kind,
     "the line ends before the kind letter's column {kind_column}: the load gives kind_code 0"},
    {LineFault::text_after_kind,
     "text after the kind letter's column {kind_column}, which the load ignores: the line's "
     "columns may have shifted (the load gives kind_code {kind_code})"},
    {LineFault::unknown_kind_letter,
     "kind letter '{bytes}' is none of {kind_letters}: the load gives kind_code 0"},
};

// Where a tab or a NUL lies outside every field.
constexpr std::string_view kIgnoredColumn = "an ignored column";

// Lists the letters from kKindLetters itself, so the unknown_kind_letter message follows that
// table when a kind is added. The separator goes before every letter but the first, which leaves
// no comma at the end: two letters X and Y give "X, Y".
std::string kind_letters() {
  std::string known;
  for (const KindLetter& kind : kKindLetters) {
    if (!known.empty()) known += ", ";
    known += kind.letter;
  }
  return known;
}

// Appends the value of one {field} of a kLineSaid template to text. The tests are independent and
// there is no final else: a name that matches none of them appends nothing, so a misspelled field
// disappears from the sentence without an error.
void append_line_field(std::string_view field, const LineProblem& problem, std::string& text) {
  if (field == "bytes") text += shown_bytes(problem.bytes);
  // An empty field name means the fault lies in a column that belongs to no field, so the sentence
  // reads "a tab in an ignored column" rather than ending in nothing.
  if (field == "field") text += problem.field.empty() ? kIgnoredColumn : problem.field;
  if (field == "text") text += shown_bytes(problem.text);
  // LineProblem::text serves two fields: for {text} it goes through shown_bytes like other bytes
  // of the line, for {set} it is appended unchanged as the name of a character set. Which of the
  // two it holds depends on the fault.
  if (field == "set") text += problem.text;
  if (field == "characters") text += std::to_string(problem.characters);
  if (field == "extra_bytes") text += std::to_string(problem.extra_bytes);
  // The column comes from the field's own layout, not from the problem, so the message names the
  // column that kKindLetterField gives.
  if (field == "kind_column") text += std::to_string(kKindLetterField.first_column);
  if (field == "kind_code") text += std::to_string(problem.kind_code);
  if (field == "kind_letters") text += kind_letters();
}

// Looks a name up among the fields that are texts. nullopt says that the name is no text field,
// which sends append_field on to the numbers; a text field that the caller left empty is still
// found and returns an empty view, which prints nothing. Without that difference an empty {reason}
// would come out as "0".
std::optional<std::string_view> text_field(std::string_view name, const SaidFields& fields) {
  // {variable} is the one entry not taken from fields: it is the constant name of the environment
  // variable, so callers need not set it.
  const std::pair<std::string_view, std::string_view> kTexts[] = {
      {"file", fields.file},     {"reason", fields.reason}, {"undo", fields.undo},
      {"distrust", fields.distrust}, {"set", fields.set},
      {"likely", fields.likely}, {"done", fields.done},     {"variable", kEncodingVariable},
      {"range", fields.range},   {"repeated", fields.repeated},
      {"lock", fields.lock},     {"holder", fields.holder},
  };
  for (const auto& [known, value] : kTexts) {
    // The view returned points at the caller's characters, not into the local array, so it stays
    // valid after this function returns for as long as the caller's text does.
    if (known == name) return value;
  }
  return std::nullopt;
}

// The second half of the lookup, for names text_field does not know. A new numeric member of
// SaidFields has to be added to this list before a template can name it.
std::uint64_t number_field(std::string_view name, const SaidFields& fields) {
  const std::pair<std::string_view, std::uint64_t> kNumbers[] = {
      {"record", fields.record}, {"byte", fields.byte},   {"bytes", fields.bytes},
      {"line", fields.line},     {"column", fields.column}, {"count", fields.count},
      {"of", fields.of},
  };
  for (const auto& [known, value] : kNumbers) {
    if (known == name) return value;
  }
  // An unknown name is not reported: a misspelled {field} in kSaid passes through text_field, ends
  // here and is printed as "0".
  return 0;
}

// One field's words: see the top of this file.
void append_field(std::string_view field, const SaidFields& fields, std::string& text) {
  if (field == ", field") {
    if (!fields.field.empty()) text.append(", ").append(fields.field);
    return;
  }
  // The first ':' or '?' ends the name; whatever follows belongs to the words, which may hold
  // spaces and further marks.
  std::size_t mark = field.find_first_of(":?");
  if (mark == std::string_view::npos) {
    // Texts are tried first, then numbers, so a name present in both lists would be taken as a
    // text.
    if (std::optional<std::string_view> value = text_field(field, fields)) {
      text += *value;
    } else {
      text += std::to_string(number_field(field, fields));
    }
    return;
  }
  // Traced with "count:more problem|more problems" and count 4: the mark is at 5, the name before
  // it gives 4, and the words split at the bar, at 12, into "more problem" and "more problems".
  // The ':' writes "4 " first, so the result is "4 more problems".
  std::uint64_t number = number_field(field.substr(0, mark), fields);
  std::string_view words = field.substr(mark + 1);
  // Every marked field needs its '|'. Without one, find returns npos, and both substr calls below
  // then yield the whole text, so the singular and the plural come out the same.
  std::size_t bar = words.find('|');
  // With '?' the number is left out but still chooses the word, as in "lists {count?it|them}",
  // where the count was already printed earlier in the sentence.
  if (field[mark] == ':') text.append(std::to_string(number)).append(" ");
  text += plural(number, words.substr(0, bar), words.substr(bar + 1));
}

}  // namespace

// Finds the row for said and lets filled call back for each field, with append_field writing the
// value straight into the sentence being built. The lambda holds fields by reference, which is
// enough because the result is a finished string that no longer depends on the caller's views.
std::string words(Said said, const SaidFields& fields) {
  for (const SaidRow& row : kSaid) {
    if (row.said != said) continue;
    return filled(row.text, [&](std::string_view field, std::string& text) {
      append_field(field, fields, text);
    });
  }
  return "";
}

// The same search over kLineSaid, with the values taken from the problem itself. The text names
// neither the file nor the line: the caller can pass it as the {reason} of Said::line_problem,
// which has both.
std::string words(const LineProblem& problem) {
  for (const LineRow& row : kLineSaid) {
    if (row.fault != problem.fault) continue;
    return filled(row.text, [&](std::string_view field, std::string& text) {
      append_line_field(field, problem, text);
    });
  }
  // Reached when a LineFault has no row: the caller gets an empty string, not an error.
  return "";
}

}  // namespace pbload::dump
