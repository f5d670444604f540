// Under --check of a listing: a file that is another of pbdump's inputs, told by its first
// line, with the command that reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pbload::forms {

// "is pbdump's CSV, not a listing: read it with pbdump --from=csv FILE", or "" when
// first_line (without its line end) may well begin a listing. file_size is nullopt for a
// stream; quoted_file is the file's name as a shell reads it; program the one whose
// --from reads a table.
std::string not_a_listing(std::string_view first_line, std::optional<std::uint64_t> file_size,
                          std::string_view quoted_file, std::string_view program = "pbdump");

}  // namespace pbload::forms
