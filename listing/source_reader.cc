// Block reading of the source with the Ctrl-Z end-of-file rule.
#include "listing/source_reader.h"

#include <cstring>

namespace pbload {

SourceReader::SourceReader(SourceFile& file, std::span<char> block) : file_(file), block_(block) {}

void SourceReader::refill() {
  begin_ = end_ = 0;
  while (!ended_ && end_ == 0) {
    // A Ctrl-Z held back from the last block goes first, since more bytes may follow it.
    std::size_t carried = holding_ctrl_z_ ? 1 : 0;
    if (carried != 0) block_[0] = kCtrlZ;
    ReadResult read = file_.read(block_.subspan(carried));
    if (read.error || read.count == 0) {
      error_ = read.error;
      ended_ = true;  // a held Ctrl-Z was the file's last byte: it is dropped
      return;
    }
    holding_ctrl_z_ = false;
    end_ = carried + read.count;
    if (file_.is_stream()) {
      if (const void* ctrl_z = std::memchr(block_.data() + carried, kCtrlZ, read.count)) {
        end_ = static_cast<std::size_t>(static_cast<const char*>(ctrl_z) - block_.data());
        ended_ = true;
      }
    } else if (block_[end_ - 1] == kCtrlZ) {
      holding_ctrl_z_ = true;
      --end_;
    }
  }
}

}  // namespace pbload
