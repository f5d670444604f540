// SourceReader: a source file's bytes in blocks, with the Ctrl-Z end-of-file rule applied.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/file_services.h"

namespace pbload {

inline constexpr char kCtrlZ = '\x1a';

// Delivers a source's bytes through a caller-owned block. A Ctrl-Z that is the last byte
// of a file is never delivered; on a pipe or character device the first Ctrl-Z ends the
// input. Every other byte passes unchanged.
class SourceReader {
 public:
  // block must hold at least two bytes; larger blocks mean fewer reads.
  SourceReader(SourceFile& file, std::span<char> block);

  // The bytes not yet consumed, refilled from the file when none are left.
  // Empty at the end of the input or after a failed read (see error()).
  std::string_view pending() {
    if (begin_ == end_) refill();
    return {block_.data() + begin_, end_ - begin_};
  }
  void consume(std::size_t count) { begin_ += count; }
  const std::error_code& error() const { return error_; }

 private:
  void refill();

  SourceFile& file_;
  std::span<char> block_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
  bool holding_ctrl_z_ = false;  // a trailing Ctrl-Z, delivered only if more bytes follow
  std::error_code error_;
};

}  // namespace pbload
