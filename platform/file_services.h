// The file services the loader needs from the operating system, as one interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>

namespace pbload {

// Tells two names of one file apart from two files (device and inode on POSIX).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Bytes delivered by one read: count 0 with no error is the end of the file.
struct ReadResult {
  std::size_t count = 0;
  std::error_code error;
};

// A source listing, open for reading with writing refused to others.
class SourceFile {
 public:
  virtual ~SourceFile() = default;
  // Reads at most into.size() bytes; a short count is not the end of the file.
  virtual ReadResult read(std::span<char> into) = 0;
  // True for a pipe or a character device, where the first Ctrl-Z ends the input.
  virtual bool is_stream() const = 0;
  virtual FileIdentity identity() const = 0;
};

// What an interrupt prints once the phone book has been cut back, or has failed to be.
struct InterruptMessages {
  std::string_view cut_back;
  std::string_view cut_back_failed;
};

// The phone book, open for appending and locked against other writers.
class PhoneBookFile {
 public:
  virtual ~PhoneBookFile() = default;
  virtual FileIdentity identity() const = 0;
  // Appends all of bytes, retrying short writes; any error leaves an unknown part written.
  virtual std::error_code append(std::span<const std::byte> bytes) = 0;
  // Makes everything appended durable, and the file's name too when this run created it.
  virtual std::error_code sync() = 0;
  // Reports a deferred write error while still holding the file, then releases it.
  // On error the file stays open, so it can still be cut back.
  virtual std::error_code close() = 0;
  // Truncates the file to the size it had when it was opened.
  virtual std::error_code cut_back() = 0;
  // From now on an interrupt cuts the file back, prints one of the messages and ends
  // the process by that same interrupt.
  virtual void cut_back_on_interrupt(const InterruptMessages& messages) = 0;
  // From now on an interrupt waits for the end of the process and so changes nothing.
  virtual void hold_interrupts() = 0;
};

template <class File>
struct Opened {
  std::unique_ptr<File> file;
  std::error_code error;
};

class FileServices {
 public:
  virtual ~FileServices() = default;
  // Opens an existing file for reading; a directory or a lock held by a writer is an error.
  virtual Opened<SourceFile> open_source(const char* name) = 0;
  // Opens or creates a file for appending; a lock held by anyone else is an error.
  virtual Opened<PhoneBookFile> open_phone_book(const char* name) = 0;
};

// The file services of the platform this program was built for.
std::unique_ptr<FileServices> make_platform_file_services();

}  // namespace pbload
