// The sentences of the refusals. A field is {name}: the row's value quoted ({value}), the
// text at fault ({subject}: its name of a record, its value of a row), and the numbers.
#include "forms/refusal_words.h"

#include <algorithm>

#include <cstdio>
#include <string_view>

#include "forms/filled_text.h"
#include "record/listing_columns.h"

namespace pbload::forms {
namespace {

using Fault = Unlistable::Fault;

// Turns each kind of refusal into the sentence a person reads. Constant tables pair a fault with a
// template, a lookup picks the template by the fault, and filled() hands each {field} in it to a
// lambda that appends the matching value. row_refusal_words() is the entry for a table's row and
// passes unreadable rows, misdirected inputs and unlistable values on to their own functions,
// while unlistable_words() words the same faults for a record of a book. A field name the lambda
// has no branch for adds nothing, so a new {field} in a template needs a branch in the lambda that
// fills it.
struct UnlistableRow {
  Fault fault;
  std::string_view of_record;
  std::string_view of_row;
};

// The first row doubles as the fallback of unlistable_row(), so the order matters there. The two
// sentences differ where a record is named by its field but a row has its value quoted, as in
// wide_number.
constexpr UnlistableRow kUnlistable[] = {
    {Fault::invalid_record, "byte {byte}: {problem}", "{subject} {predicate}"},
    {Fault::line_feed, "{subject} holds a line feed", "{subject} holds a line feed"},
    {Fault::trailing_blank, "{subject} ends in a blank, which a line loses",
     "{subject} ends in a blank, which a line loses"},
    {Fault::wide_number, "composite_text's number {number} is wider than its {width} columns",
     "{subject}: composite_text's number {number} is wider than its {width} columns"},
    {Fault::blank_after_dash, "{subject} has a blank after its dash, which a line loses",
     "{subject} has a blank after its dash, which a line loses"},
    {Fault::does_not_fit, "a field does not fit its columns", "a field does not fit its columns"},
};

// Said after a row's composite_text that no line gives.
constexpr std::string_view kCompositeShape =
    " (as 42-AB: up to 6 digits, a dash, up to 3 characters)";

// The row refusals' sentences; the unencodable ones split by what the character is.
enum class RowWords {
  missing,
  holds_nul,
  not_utf8,
  unholdable,
  // Leaves {sequence} out of its sentence, so the control character itself is not printed, just
  // its code point.
  unholdable_control,
  too_wide,
  kind_letter,
  not_a_kind_code,
  not_a_record_number,
  // Also what row_words() gives for a fault it has no case for.
  would_not_load_back,
};

struct RowWordsRow {
  RowWords words;
  std::string_view text;
};

// None of these texts names the column at fault, and row_refusal_words() does not add
// refusal.field either.
constexpr RowWordsRow kRowWords[] = {
    {RowWords::missing, "is missing"},
    {RowWords::holds_nul, "holds a NUL, which ends a text"},
    {RowWords::not_utf8,
     "is not valid UTF-8 (a table in the book's own character set, as a spreadsheet may save "
     "it, reads with -e raw)"},
    {RowWords::unholdable, "holds '{sequence}' ({code}), which the book's character set cannot hold"},
    {RowWords::unholdable_control, "holds ({code}), which the book's character set cannot hold"},
    {RowWords::too_wide,
     "{value} is {bytes} bytes long in the book, wider than its {width} columns: shorten it by "
     "{excess}"},
    {RowWords::kind_letter,
     "is {value}, a kind letter of a listing, where the kind code it gives belongs: write "
     "{kind_code} (kind codes: {kind_codes})"},
    {RowWords::not_a_kind_code, "is {value}, which is no kind code: write {kind_codes}"},
    {RowWords::not_a_record_number, "is no record number: leave it empty for a new row"},
    {RowWords::would_not_load_back, "would not load back as written"},
};

// Why a table cannot be read: a row, or the whole input.
struct TableWordsRow {
  TableFault::Kind kind;
  std::string_view text;
};

// {name} is the fault's name quoted by shown(), while {column} is the same name bare. {its column}
// vanishes together with its trailing space when the fault has no name, so the sentence reads well
// both ways.
constexpr TableWordsRow kTableWords[] = {
    {TableFault::Kind::utf16,
     "is UTF-16, which no table is read in: save it as UTF-8 (iconv -f UTF-16 -t UTF-8)"},
    {TableFault::Kind::tabs_in_csv,
     "its values are separated by tabs: it is TSV, not CSV; read it with --from=tsv"},
    {TableFault::Kind::semicolons,
     "its values are separated by ';', as a spreadsheet saves CSV where ',' is the decimal "
     "comma: save it again with ',' between the values, or with tabs and read it with "
     "--from=tsv"},
    {TableFault::Kind::unknown_column,
     "the header names {name}, which is no column of a record ({columns}): remove or rename "
     "that column, then read it again"},
    {TableFault::Kind::foreign_header,
     "the header names none of the columns pbdump writes ({name} is none of {columns}): name "
     "its columns so, as pbdump writes them"},
    {TableFault::Kind::missing_column,
     "the header names no {column} column, which every row needs: add it (pbdump writes "
     "{columns}), then read it again"},
    {TableFault::Kind::unknown_key,
     "names {name}, which is no field of a record ({columns}): remove it from every object, "
     "then read it again"},
    {TableFault::Kind::not_an_object, "is not a JSON object"},
    {TableFault::Kind::object_does_not_end, "holds an object that does not end"},
    {TableFault::Kind::object_too_long,
     "holds an object that does not close within {count} bytes, far more than any row holds: "
     "nothing after it is read; close its braces, then read it again"},
    {TableFault::Kind::key_twice, "names the field {column} twice"},
    {TableFault::Kind::not_string_or_integer, "{column} is not a JSON string or integer"},
    {TableFault::Kind::quote_does_not_end, "a quoted value does not end"},
    {TableFault::Kind::unknown_escape,
     "{its column}holds a backslash escape pbdump never writes (\\t, \\n, \\r, \\\\, "
     "\\xHH and \\uHHHH are what it writes; a backslash itself is \\\\)"},
    {TableFault::Kind::value_count, "holds {count} values where a row has {expected}"},
    {TableFault::Kind::too_long, "{value} is longer than any value a row may carry ({limit} bytes)"},
};

// A listing's file that is another input, and the command that reads it.
constexpr std::string_view kBookNotListing =
    "is a phone book, not a listing: check it with pbdump --check {file}";
// {FORM} and {form} are one name in two cases: "pbdump's CSV" and "--from=csv".
constexpr std::string_view kTableNotListing =
    "is pbdump's {FORM}, not a listing: read it with {program} --from={form} {file}";

}  // namespace

// A row's value as a message quotes it: control bytes as \xHH, the rest as written; a long
// one by its first bytes and its length, so no refusal grows with the value.
std::string shown(std::string_view value) {
  return shown(value, value.size());
}

// length is the size of the whole value, which may be more than value holds when the caller kept
// just its front. The cut works on value, the note about the size on length.
std::string shown(std::string_view value, std::uint64_t length) {
  constexpr std::size_t kShownBytes = 80;  // wider than any field
  // The cut moves back while the first byte left out is a UTF-8 continuation byte (10xxxxxx). With
  // a two-byte character at offsets 79 and 80, the byte at 80 is a continuation, so the cut drops
  // to 79 and the character is left out whole.
  std::size_t shown_bytes = std::min(value.size(), kShownBytes);
  // Never in the middle of a UTF-8 character.
  while (shown_bytes < value.size() && shown_bytes > 0 &&
         (static_cast<unsigned char>(value[shown_bytes]) & 0xC0) == 0x80)
    --shown_bytes;
  std::string text = "'";
  for (char c : value.substr(0, shown_bytes)) {
    // Where char is signed, bytes from 0x80 up would compare as negative and be escaped as
    // controls; unsigned, they pass through and UTF-8 letters stay readable.
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      text += c;
      continue;
    }
    constexpr char kHex[] = "0123456789ABCDEF";
    // The high four bits pick the first digit and the low four the second: 0x1B gives \x1B.
    text += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
  }
  // Tests length, not the bytes shown, so a value held just by its front is still marked as cut. A
  // length of 80 is shown plain; 81 ends in "...' (81 bytes)".
  if (length > kShownBytes) return text + "...' (" + std::to_string(length) + " bytes)";
  return text + "'";
}

namespace {

// The columns a table may have, as a header names them.
std::string column_list() {
  std::string names;
  for (const Column& column : kColumns)
    names += (names.empty() ? "" : ", ") + std::string(column.name);
  return names;
}

// The kind codes a row may hold, with the letter of a listing that gives each.
std::string kind_codes() {
  // Code 0 comes from no letter, so it is written here and the loop adds the lettered codes, with
  // " or " before the last and a comma before the others.
  std::string codes = "0 (no letter)";
  for (std::size_t i = 0; i < kKindLetters.size(); ++i) {
    codes += i + 1 == kKindLetters.size() ? " or " : ", ";
    codes += std::to_string(kKindLetters[i].kind_code) + " (" + kKindLetters[i].letter + ")";
  }
  return codes;
}

// At least four hex digits, more when needed: U+009B, U+1F600. Sixteen bytes hold the longest
// result, "U+" with eight digits and the terminating NUL.
std::string code_point_name(char32_t code_point) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code_point));
  return name;
}

// C0, DEL and C1, that is 0x00 to 0x1F and 0x7F to 0x9F; U+00A0 is the first code point past them.
bool is_control(char32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0);
}

// why's words, the subject of the sentence being subject.
std::string unlistable_text(std::string_view text, const Unlistable& why, std::string_view subject) {
  return filled(text, [&](std::string_view field, std::string& out) {
    if (field == "subject") out += subject;
    if (field == "byte") out += std::to_string(why.problem.offset);
    if (field == "problem") out += why.problem.reason();
    if (field == "predicate") out += why.problem.predicate;
    if (field == "number") out += why.number;
    if (field == "width") out += std::to_string(kNumberTextField.width);
  });
}

// A fault with no row of its own gets the first row's sentence, so the returned reference is valid
// for any fault.
const UnlistableRow& unlistable_row(Fault fault) {
  for (const UnlistableRow& row : kUnlistable) {
    if (row.fault == fault) return row;
  }
  return kUnlistable[0];
}

// why.text points at the field at fault when one is known; without it the subject comes from the
// record's problem.
std::string_view subject_of_record(const Unlistable& why) {
  return why.text != nullptr ? why.text->name : std::string_view(why.problem.subject);
}

// Needs refusal.unlistable to be set, since it is dereferenced untested; row_refusal_words() calls
// this for the unlistable fault alone. Unlike the wording for a record, the subject is the row's
// quoted value when a field is known.
std::string unlistable_row_words(const RowRefusal& refusal) {
  const Unlistable& why = *refusal.unlistable;
  std::string subject = why.text != nullptr ? shown(refusal.value) : why.problem.subject;
  std::string text = unlistable_text(unlistable_row(why.fault).of_row, why, subject);
  // Compares addresses, not names: the hint about the shape follows just for the one
  // kCompositeTextSlot object.
  if (why.text == &kCompositeTextSlot) text += kCompositeShape;
  if (!refusal.written_so.empty())
    text += ": write '" + refusal.written_so + "', as a number is written without leading zeros";
  return text;
}

// Expects unread, other_input and unlistable to have been dealt with by row_refusal_words(); here
// they would fall to the default and get the wrong sentence.
RowWords row_words(const RowRefusal& refusal) {
  using RowFault = RowRefusal::Fault;
  switch (refusal.fault) {
    case RowFault::missing: return RowWords::missing;
    case RowFault::holds_nul: return RowWords::holds_nul;
    case RowFault::unencodable:
      // Tested before the code point, because bytes that are not UTF-8 give no character to
      // classify.
      if (!refusal.unencodable.utf8) return RowWords::not_utf8;
      return is_control(refusal.unencodable.code_point) ? RowWords::unholdable_control
                                                        : RowWords::unholdable;
    case RowFault::too_wide: return RowWords::too_wide;
    case RowFault::kind_letter: return RowWords::kind_letter;
    case RowFault::not_a_kind_code: return RowWords::not_a_kind_code;
    case RowFault::not_a_record_number: return RowWords::not_a_record_number;
    default: return RowWords::would_not_load_back;
  }
}

std::string_view row_text(RowWords words) {
  for (const RowWordsRow& row : kRowWords) {
    if (row.words == words) return row.text;
  }
  return "";
}

}  // namespace

std::string unlistable_words(const Unlistable& why) {
  return unlistable_text(unlistable_row(why.fault).of_record, why, subject_of_record(why));
}

// Each kind has one row in kTableWords, so running the search to the end changes nothing. A kind
// without a row would leave text empty, and the message with it.
std::string table_fault_words(const TableFault& fault) {
  std::string_view text;
  for (const TableWordsRow& row : kTableWords) {
    if (row.kind == fault.kind) text = row.text;
  }
  return filled(text, [&](std::string_view field, std::string& out) {
    if (field == "name") out += shown(fault.name);
    if (field == "column") out += fault.name;
    if (field == "its column" && !fault.name.empty()) out += "its " + fault.name + " ";
    if (field == "columns") out += column_list();
    if (field == "count") out += std::to_string(fault.count);
    if (field == "expected") out += std::to_string(fault.expected);
    // For a value that is too long, count is its length in bytes, so the message tells the full
    // size whatever part of it value holds.
    if (field == "value") out += shown(fault.value, fault.count);
    if (field == "limit") out += std::to_string(kLongestValue);
  });
}

std::string other_input_words(const OtherInput& other) {
  using Form = OtherInput::Form;
  // The book form has no entry, so form stays empty for it; its sentence uses neither {form} nor
  // {FORM}.
  static constexpr std::pair<Form, std::string_view> kForms[] = {
      {Form::csv, "csv"}, {Form::tsv, "tsv"}, {Form::json, "json"}};
  std::string_view form;
  for (const auto& [each, name] : kForms) {
    if (each == other.form) form = name;
  }
  const std::string_view text = other.form == Form::book ? kBookNotListing : kTableNotListing;
  return filled(text, [&](std::string_view field, std::string& out) {
    if (field == "file") out += other.quoted_file;
    if (field == "program") out += other.program;
    if (field == "form") out += form;
    if (field == "FORM") {
      // Plain ASCII arithmetic, free of the locale; it holds because the names in kForms are all
      // lowercase letters.
      for (char c : form) out += static_cast<char>(c - 'a' + 'A');
    }
  });
}

// The three faults with wording of their own leave first; the rest share kRowWords and the fields
// below.
std::string row_refusal_words(const RowRefusal& refusal) {
  if (refusal.fault == RowRefusal::Fault::unread) return table_fault_words(refusal.table);
  if (refusal.fault == RowRefusal::Fault::other_input) return other_input_words(refusal.other);
  if (refusal.fault == RowRefusal::Fault::unlistable) return unlistable_row_words(refusal);
  return filled(row_text(row_words(refusal)), [&](std::string_view field, std::string& out) {
    if (field == "value") out += shown(refusal.value);
    if (field == "sequence") out += refusal.unencodable.sequence;
    if (field == "code") out += code_point_name(refusal.unencodable.code_point);
    if (field == "bytes") out += std::to_string(refusal.bytes);
    if (field == "width") out += std::to_string(refusal.width);
    // Worked out just when a template asks for it, which is the too_wide one, where bytes exceeds
    // width: 25 bytes in 20 columns give 5.
    if (field == "excess") out += std::to_string(refusal.bytes - refusal.width);
    if (field == "kind_code") out += std::to_string(refusal.kind_code);
    if (field == "kind_codes") out += kind_codes();
  });
}

}  // namespace pbload::forms
