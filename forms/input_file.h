// The one way the programs open the file a person names: "-" is standard input.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "platform/record_file_reader.h"

namespace pbload::forms {

inline constexpr std::string_view kStandardInputName = "-";

inline std::error_code open_named(RecordFileReader& file, const std::string& name) {
  return name == kStandardInputName ? file.open_standard_input() : file.open(name);
}

}  // namespace pbload::forms
