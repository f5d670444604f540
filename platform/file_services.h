// The file services the loader needs from the operating system, as one interface.
#pragma once

#include <array>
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

// What stands under the undo record's name beside the phone book. Only a regular file of
// the phone book's owner, not reached through a symbolic link, is read.
enum class UndoFileKind { absent, regular, not_regular, other_owner };

struct UndoFileContents {
  static constexpr std::size_t kMaxBytes = 64;  // more than any undo record holds
  UndoFileKind kind = UndoFileKind::absent;
  std::array<std::byte, kMaxBytes> bytes{};
  std::size_t size = 0;  // the bytes read: kMaxBytes for a file of that size or more
  std::error_code error;
  std::span<const std::byte> content() const { return std::span(bytes).first(size); }
};

// The phone book, open for appending and locked against other writers, with its undo
// record beside it. Sizes are in bytes.
class PhoneBookFile {
 public:
  virtual ~PhoneBookFile() = default;
  virtual FileIdentity identity() const = 0;
  // The size when it was opened, under the lock.
  virtual std::uint64_t size_at_open() const = 0;
  // Appends all of bytes, retrying short writes; any error leaves an unknown part written.
  virtual std::error_code append(std::span<const std::byte> bytes) = 0;
  // Makes the file's data durable, and its name too when this run created it, and
  // reports any write error a file system defers to the close.
  virtual std::error_code sync() = 0;
  // Truncates the file to size; appends go on from there.
  virtual std::error_code cut_back_to(std::uint64_t size) = 0;

  virtual UndoFileContents read_undo_record() = 0;
  // Creates the undo record exclusively (never through a link) holding bytes, and makes
  // its content and its name durable.
  virtual std::error_code write_undo_record(std::span<const std::byte> bytes) = 0;
  // Removes the undo record and makes the removal durable: the commit point of a load.
  virtual std::error_code remove_undo_record() = 0;

  // From now on an interrupt cuts the file back to size, makes that durable, removes the
  // undo record, prints one of the messages and ends the process by that same interrupt.
  // When the cut-back fails the undo record stays, for the next run to finish the job.
  virtual void cut_back_on_interrupt(std::uint64_t size, const InterruptMessages& messages) = 0;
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
  // Opens or creates a regular file for appending; a lock held by anyone else, or a file
  // of another kind (a FIFO, a device), is an error. undo_name is its undo record's name.
  virtual Opened<PhoneBookFile> open_phone_book(const char* name, const char* undo_name) = 0;
};

// The file services of the platform this program was built for. Making them also makes
// the process safe to run: standard descriptors that were closed are opened on the null
// device, so no file of the run can take their place.
std::unique_ptr<FileServices> make_platform_file_services();

}  // namespace pbload
