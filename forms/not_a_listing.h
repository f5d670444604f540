// Under --check of a listing: a file that is another of pbdump's inputs, told by its first
// line, with the command that reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pbload::forms {

// Another input a listing's file is, as data: forms/refusal_words.cc words it.
struct OtherInput {
  enum class Form { none, book, csv, tsv, json };
  Form form = Form::none;
  std::string quoted_file;  // the file's name as a shell reads it
  std::string program;      // the one whose --from reads a table
  explicit operator bool() const { return form != Form::none; }
};

// The input first_line (without its line end) tells the file is, or none when it may well
// begin a listing. file_size is nullopt for a stream.
OtherInput not_a_listing(std::string_view first_line, std::optional<std::uint64_t> file_size,
                          std::string_view quoted_file, std::string_view program = "pbdump");

}  // namespace pbload::forms
