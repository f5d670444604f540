// What reading a phone-book file does the same way on every platform.
#include "platform/record_file_reader.h"

#include <algorithm>

namespace pbload {

std::error_code RecordFileReader::skip(std::uint64_t bytes) {
  FileFacts file;
  if (std::error_code error = facts(file)) return error;
  if (file.regular) return seek_forward(std::min(bytes, file.size));
  std::byte discard[1 << 14];
  while (bytes > 0) {
    std::size_t count = 0;
    std::span<std::byte> part(
        discard, static_cast<std::size_t>(std::min<std::uint64_t>(bytes, sizeof discard)));
    if (std::error_code error = read(part, count)) return error;
    if (count < part.size()) break;
    bytes -= count;
  }
  return {};
}

}  // namespace pbload
