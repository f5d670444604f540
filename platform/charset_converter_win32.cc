// The system's character sets on Windows: single-byte code pages, each byte's UTF-8 looked
// up in a table made once with MultiByteToWideChar and WideCharToMultiByte.
#include <windows.h>

#include <algorithm>
#include <array>

#include "platform/charset_converter.h"

namespace pbload {
namespace {

struct CodePageName {
  std::string_view name;  // as normalized_encoding_name() spells it
  UINT code_page;
  // Windows gives the bytes a Windows-125x page leaves undefined C1 control characters;
  // iconv calls them undefined. They become U+FFFD, as with iconv.
  bool c1_is_undefined;
};

constexpr auto kCodePages = std::to_array<CodePageName>({
    {"ISO885915", 28605, false}, {"LATIN9", 28605, false},    {"CP437", 437, false},
    {"IBM437", 437, false},      {"437", 437, false},         {"CP850", 850, false},
    {"IBM850", 850, false},      {"850", 850, false},         {"CP852", 852, false},
    {"IBM852", 852, false},      {"852", 852, false},         {"CP866", 866, false},
    {"IBM866", 866, false},      {"866", 866, false},         {"CP1250", 1250, true},
    {"WINDOWS1250", 1250, true}, {"CP1251", 1251, true},      {"WINDOWS1251", 1251, true},
    {"CP1252", 1252, true},      {"WINDOWS1252", 1252, true}, {"KOI8R", 20866, false},
    {"CSKOI8R", 20866, false},   {"IBM00858", 858, false},    {"CP858", 858, false},
});

// One byte of code_page as UTF-8, or U+FFFD when the page does not define it.
std::string utf8_of_byte(const CodePageName& page, char byte) {
  wchar_t wide[2];
  int length = MultiByteToWideChar(page.code_page, MB_ERR_INVALID_CHARS, &byte, 1, wide, 2);
  bool c1 = length == 1 && wide[0] >= 0x80 && wide[0] <= 0x9F;
  if (length <= 0 || (page.c1_is_undefined && c1)) return "\xEF\xBF\xBD";
  char utf8[8];
  int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, length, utf8, sizeof utf8, nullptr, nullptr);
  if (bytes <= 0) return "\xEF\xBF\xBD";
  return std::string(utf8, static_cast<std::size_t>(bytes));
}

class CodePageCharacterSet : public SystemCharacterSet {
 public:
  explicit CodePageCharacterSet(const CodePageName& page) {
    for (int byte = 0; byte < 256; ++byte)
      table_[static_cast<std::size_t>(byte)] = utf8_of_byte(page, static_cast<char>(byte));
  }

  void append(std::string_view text, std::string& out) override {
    for (char c : text) out += table_[static_cast<unsigned char>(c)];
  }

 private:
  std::array<std::string, 256> table_;
};

}  // namespace

std::unique_ptr<SystemCharacterSet> open_system_character_set(const std::string& name) {
  std::string normalized = normalized_encoding_name(name);
  auto page = std::find_if(kCodePages.begin(), kCodePages.end(),
                           [&](const CodePageName& entry) { return entry.name == normalized; });
  if (page == kCodePages.end() || !IsValidCodePage(page->code_page)) return nullptr;
  return std::make_unique<CodePageCharacterSet>(*page);
}

}  // namespace pbload
