// Rows known by their bytes: by a hash of each line written, or by the line written again.
#include "pbedit/written_rows.h"

#include <algorithm>
#include <span>
#include <system_error>
#include <thread>

#include "forms/record_blocks.h"
#include "forms/utf8_converter.h"

#include "record/phone_book_record.h"

namespace pbload::edit {
namespace {

// A line without its line end, "\n" or "\r\n".
std::string_view without_line_end(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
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
  hashes_.push_back(hash_.of(without_line_end(line)));
}

std::optional<std::uint64_t> WrittenLines::record_of(std::string_view line) {
  std::optional<std::uint64_t> number = leading_number(line);
  if (!number || *number == 0 || *number > hashes_.size()) return std::nullopt;
  if (hashes_[static_cast<std::size_t>(*number - 1)] != hash_.of(line)) return std::nullopt;
  return number;
}

std::optional<std::uint64_t> RewrittenRows::record_of(std::string_view line) {
  std::optional<std::uint64_t> number = leading_number(line);
  if (!number || *number == 0 || *number > old_.count()) return std::nullopt;
  const std::uint64_t index = *number - 1;
  ++rows_since_window_;
  if (index < first_ || index - first_ >= lines_.size()) {
    // Rows in another order than the book's (a table sorted by a column) would have a
    // window written for each: another waits until the rows have used up half of one's
    // worth, and a row before then is read the plain way.
    if (first_ != UINT64_MAX && rows_since_window_ < kWindow / 2) return std::nullopt;
    write_window(index - index % kWindow);
    rows_since_window_ = 0;
  }
  const std::string& written = lines_[static_cast<std::size_t>(index - first_)];
  if (written.empty() || written != line) return std::nullopt;
  return number;
}

void RewrittenRows::write_window(std::uint64_t first) {
  first_ = first;
  const std::uint64_t count = std::min(kWindow, old_.count() - first);
  lines_.assign(static_cast<std::size_t>(count), std::string());
  const std::uint64_t writers = std::min<std::uint64_t>(
      {std::max(1u, std::thread::hardware_concurrency()), kMostWriters,
       (count + kWrittenByOne - 1) / kWrittenByOne});
  std::vector<std::thread> helpers;
  std::uint64_t begin = 0;
  for (std::uint64_t i = 1; i < writers; ++i) {
    const std::uint64_t end = count * i / writers;
    try {
      helpers.emplace_back([this, begin, end] { write_lines(begin, end); });
    } catch (const std::system_error&) {
      break;  // the rest by this one
    }
    begin = end;
  }
  write_lines(begin, count);
  for (std::thread& helper : helpers) helper.join();
}

void RewrittenRows::write_lines(std::uint64_t begin, std::uint64_t end) {
  std::optional<forms::Utf8Converter> converter = forms::Utf8Converter::open(encoding_);
  forms::RecordFormatter formatter(format_of(form_), converter ? &*converter : nullptr);
  forms::RecordBlock block;
  while (begin < end) {
    std::size_t count = 0;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - begin));
    if (!old_.read(first_ + begin, std::span(block).first(wanted), count).ok() || count == 0) return;
    for (std::size_t i = 0; i < count; ++i, ++begin) {
      const std::uint64_t index = first_ + begin;
      lines_[static_cast<std::size_t>(begin)] =
          without_line_end(formatter.line(index + 1, index * kRecordSize, block[i]));
    }
  }
}

}  // namespace pbload::edit
