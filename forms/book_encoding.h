// The character set a person's phone books are in, named once in the environment so that
// nobody repeats --encoding; pbdump reads it, and so may every program that shows texts.
#pragma once

#include <string>
#include <string_view>

namespace pbload::forms {

// The character set of the records' texts when nothing names another.
inline constexpr std::string_view kDefaultEncoding = "Windows-1252";

// The environment variable that names the books' character set; --encoding overrides it.
inline constexpr const char* kEncodingVariable = "PBLOAD_ENCODING";

// The books' character set: variable_value when it holds a name, else kDefaultEncoding.
std::string books_encoding(const char* variable_value);

// books_encoding() of kEncodingVariable as this process's environment holds it.
std::string books_encoding_from_environment();

// Whether an --encoding name asks for the bytes as they are ("raw").
bool is_raw_encoding(std::string_view name);

}  // namespace pbload::forms
