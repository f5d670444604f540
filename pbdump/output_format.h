// The four output formats of pbdump: aligned text, TSV, CSV and JSON lines.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pbdump/utf8_converter.h"
#include "record/record_texts.h"

namespace pbload::dump {

enum class Format { text, tsv, csv, json };

// nullopt for a name that is none of "text", "tsv", "csv", "json".
std::optional<Format> format_named(std::string_view name);

// Formats records one line each. Texts go through converter when there is one
// (always for JSON, which must be UTF-8); otherwise their bytes pass unchanged.
class RecordFormatter {
 public:
  RecordFormatter(Format format, Utf8Converter* converter)
      : format_(format), converter_(converter) {}

  // The header line, or nothing for JSON lines.
  std::string header() const;
  // One record's line, with its line end. number counts from 1; offset is in bytes.
  std::string line(std::uint64_t number, std::uint64_t offset, const RecordTexts& texts);

 private:
  // text converted (or not), then escaped or quoted for the format.
  std::string field(std::string_view text);
  // The values of one line, separated and ended as the format wants.
  std::string join(const std::array<std::string, 7>& values) const;

  Format format_;
  Utf8Converter* converter_;
};

// Backslash escapes for text and TSV: \t \n \r \\ and \xHH for other control bytes.
std::string escape_backslash(std::string_view text);
// RFC 4180: quoted, quotes doubled, when the text holds a comma, quote, CR or LF.
std::string quote_csv(std::string_view text);
// A JSON string with its quotes; text must be UTF-8.
std::string quote_json(std::string_view text);

}  // namespace pbload::dump
