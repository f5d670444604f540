// Reading a phone-book file, for programs that only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <system_error>

#include "platform/undo_evidence.h"

namespace pbload {

// What the system says of an open file.
struct FileFacts {
  bool regular = false;
  std::uint64_t size = 0;         // of a regular file
  std::uint64_t file_number = 0;  // the inode, or Windows' file index
};

// Why open_regular() refused a name whose file the system would have opened.
enum class OpenRefusal {
  none,
  planted_link,  // a symbolic link another user (not root) owns
  not_regular,   // a FIFO, a device or a socket, which may never end or answer
};

// One file opened for reading, or standard input; closed with the object.
class RecordFileReader {
 public:
  RecordFileReader() = default;
  RecordFileReader(const RecordFileReader&) = delete;
  RecordFileReader& operator=(const RecordFileReader&) = delete;
  ~RecordFileReader();

  // Opens path for reading. A directory is refused (EISDIR) before anything is read, and a
  // link another user planted in a sticky world-writable folder (EACCES), as the loader
  // refuses it for PHONEBK.
  std::error_code open(const std::string& path);
  // Opens path only when it names a regular file, without waiting on a FIFO and without
  // following a symbolic link another user planted; refusal says why it did not.
  std::error_code open_regular(const std::string& path, OpenRefusal& refusal);
  // Reads standard input from here on, in binary.
  std::error_code open_standard_input();

  std::error_code facts(FileFacts& out) const;
  // Moves bytes forward: a seek in a regular file, else reading and dropping; stops at the end.
  std::error_code skip(std::uint64_t bytes);
  // Fills buffer as far as the file allows: count is short only at the end of the file.
  std::error_code read(std::span<std::byte> buffer, std::size_t& count);
  // The same from offset of a regular file, leaving the position where it is.
  std::error_code read_at(std::uint64_t offset, std::span<std::byte> buffer,
                          std::size_t& count) const;

  // The undo record of a regular file: its attribute name (not_supported where the file
  // system keeps none), the file's real name past symbolic links, and what stands under
  // a name beside it. As the loader's file services find them.
  UndoEvidence read_undo_attribute(const char* name) const;
  std::error_code find_real_name(std::string& name) const;
  // Whether the file may only be appended to (Linux's chattr +a), so never cut back.
  bool append_only() const;
  UndoEvidence read_undo_file(const std::string& name) const;

 private:
  // Moves bytes forward in a regular file, which holds at least that many.
  std::error_code seek_forward(std::uint64_t bytes);

  std::intptr_t handle_ = -1;
  bool owned_ = false;
  std::string path_;  // as opened; empty for standard input
};

}  // namespace pbload
