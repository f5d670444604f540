// Rows known by their bytes: by a hash of each line written, or by the line written again.
#include "pbedit/written_rows.h"

#include <span>

#include "record/phone_book_record.h"

namespace pbload::edit {
namespace {

// A line without its line end, "\n" or "\r\n".
std::string_view without_line_end(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

Fingerprint line_hash(std::string_view line) {
  return fingerprint_of(std::as_bytes(std::span(line.data(), line.size())));
}

}  // namespace

std::optional<std::uint64_t> leading_number(std::string_view line) {
  constexpr std::size_t kMostDigits = 19;  // below 2^64
  std::uint64_t number = 0;
  std::size_t at = 0;
  for (; at < line.size() && at <= kMostDigits && line[at] >= '0' && line[at] <= '9'; ++at)
    number = number * 10 + static_cast<std::uint64_t>(line[at] - '0');
  if (at == 0 || at > kMostDigits || at == line.size() || (line[at] != ',' && line[at] != '\t'))
    return std::nullopt;
  return number;
}

void WrittenLines::add(std::string_view line) {
  hashes_.push_back(line_hash(without_line_end(line)));
}

std::optional<std::uint64_t> WrittenLines::record_of(std::string_view line) {
  std::optional<std::uint64_t> number = leading_number(line);
  if (!number || *number == 0 || *number > hashes_.size()) return std::nullopt;
  if (hashes_[static_cast<std::size_t>(*number - 1)] != line_hash(line)) return std::nullopt;
  return number;
}

std::optional<std::uint64_t> RewrittenRows::record_of(std::string_view line) {
  std::optional<std::uint64_t> number = leading_number(line);
  if (!number || *number == 0 || *number > old_.count()) return std::nullopt;
  const PhoneBookRecord* record = nullptr;
  // A record that cannot be read is left to the plain way, which says so.
  if (!old_.at(*number - 1, record).ok()) return std::nullopt;
  const std::string written = formatter_.line(*number, (*number - 1) * kRecordSize, *record);
  if (without_line_end(written) != line) return std::nullopt;
  return number;
}

}  // namespace pbload::edit
