// Choosing the conversion for an --encoding name; the three that need no system are built in.
#include "forms/utf8_converter.h"

#include <algorithm>
#include <array>

#include "forms/utf8_text.h"

namespace pbload::forms {
namespace {

using namespace std::string_view_literals;
// Entries are compared with what normalized_encoding_name returns, so each must be written in that
// normalized form or it never matches.
constexpr std::array kLatin1Names{"ISO88591"sv, "LATIN1"sv, "L1"sv, "CP819"sv, "IBM819"sv};
constexpr std::array kWindows1252Names{"WINDOWS1252"sv, "CP1252"sv, "MSCP1252"sv};

bool named(std::string_view normalized, const auto& names) {
  return std::find(names.begin(), names.end(), normalized) != names.end();
}

}  // namespace

// The built-in kinds hold a null system_, which append reads only for Kind::system. The system
// lookup gets the name as given, not the normalized one.
std::optional<Utf8Converter> Utf8Converter::open(const std::string& encoding) {
  if (encoding.empty()) return std::nullopt;
  std::string normalized = normalized_encoding_name(encoding);
  if (normalized == "UTF8") return Utf8Converter(Kind::utf8, nullptr);
  if (named(normalized, kLatin1Names)) return Utf8Converter(Kind::latin1, nullptr);
  if (named(normalized, kWindows1252Names)) return Utf8Converter(Kind::windows1252, nullptr);
  std::unique_ptr<SystemCharacterSet> system = open_system_character_set(encoding);
  if (!system) return std::nullopt;
  return Utf8Converter(Kind::system, std::move(system));
}

// Each call stands alone for UTF-8 input: a sequence split between two calls is not joined, and
// its parts become U+FFFD.
void Utf8Converter::append(std::string_view text, std::string& out) {
  switch (kind_) {
    case Kind::utf8:
      append_valid_utf8(text, out);
      return;
    case Kind::latin1:
      append_latin1_as_utf8(text, out);
      return;
    case Kind::windows1252:
      append_windows1252_as_utf8(text, out);
      return;
    case Kind::system:
      // converted_ outlives the call, so text left from the previous one must go first.
      converted_.clear();
      system_->append(text, converted_);
      append_valid_utf8(converted_, out);
      return;
  }
}

}  // namespace pbload::forms
