// pbdump's CSV, TSV and JSON told by their header or their first values, and a phone
// book by its NULs and its size in whole records.
#include "forms/not_a_listing.h"

#include "forms/output_format.h"
#include "record/phone_book_record.h"

namespace pbload::forms {
namespace {

// Whether line starts as a row of pbdump's table with this separator: a column's name, or
// the record number and offset a row without a header starts with.
bool starts_as_table(std::string_view line, char separator) {
  std::string_view first = line.substr(0, line.find(separator));
  if (first.size() == line.size()) return false;
  for (const Column& column : kColumns) {
    if (first == column.name) return true;
  }
  std::string_view second = line.substr(first.size() + 1);
  second = second.substr(0, second.find(separator));
  auto is_number = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return is_number(first) && is_number(second) && second.size() < line.size() - first.size() - 1;
}

bool starts_as_json(std::string_view line) {
  std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string_view::npos) return false;
  std::string_view rest = line.substr(at);
  if (rest.starts_with("{\"")) return true;
  if (!rest.starts_with("[")) return false;
  std::size_t next = rest.find_first_not_of(" \t", 1);
  return next == std::string_view::npos || rest.substr(next).starts_with("{");
}

bool is_book(std::string_view line, std::optional<std::uint64_t> file_size) {
  return file_size && *file_size > 0 && *file_size % kRecordSize == 0 &&
         line.find('\0') != std::string_view::npos && !line.starts_with("\xFF\xFE") &&
         !line.starts_with("\xFE\xFF");
}

}  // namespace

OtherInput not_a_listing(std::string_view first_line, std::optional<std::uint64_t> file_size,
                         std::string_view quoted_file, std::string_view program) {
  using Form = OtherInput::Form;
  if (first_line.starts_with("\xEF\xBB\xBF")) first_line.remove_prefix(3);
  Form form = Form::none;
  if (is_book(first_line, file_size))
    form = Form::book;
  else if (starts_as_table(first_line, ','))
    form = Form::csv;
  else if (starts_as_table(first_line, '\t'))
    form = Form::tsv;
  else if (starts_as_json(first_line))
    form = Form::json;
  if (form == Form::none) return {};
  return {form, std::string(quoted_file), std::string(program)};
}

}  // namespace pbload::forms
