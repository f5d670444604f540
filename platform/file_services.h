// The file services the loader needs from the operating system: primitives, no policy.
// The order in which they are called, and why, is protocol/load_transaction.cc's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/lock_file.h"
#include "platform/undo_evidence.h"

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

class CreatedFile;
class ReplaceFiles;

template <class File>
struct Opened {
  std::unique_ptr<File> file;
  std::error_code error;
};

// The phone book, open for appending and locked against other writers. Sizes in bytes.
class PhoneBookFile {
 public:
  virtual ~PhoneBookFile() = default;
  virtual FileIdentity identity() const = 0;
  // The size when it was opened, under the lock, as this machine's kernel knew it.
  virtual std::uint64_t size_at_open() const = 0;
  // The size as the file system itself has it now, past any size a view keeps in its cache
  // (statx with AT_STATX_FORCE_SYNC where the kernel has it).
  virtual std::error_code proven_size(std::uint64_t& size) = 0;
  // Where the next append lands: it writes at that offset, not where the view thinks the
  // end is.
  virtual void append_at(std::uint64_t end) = 0;
  // How many names (hard links) the file has now.
  virtual std::uint64_t link_count() const = 0;
  // Whether name is another name (a hard link) of this very file.
  virtual bool is_also_named(const std::string& name) const = 0;
  // Whether the file may only be appended to (Linux's chattr +a): it cannot be cut back.
  virtual bool append_only() const = 0;
  // Reads from offset until into is full or the file ends: count is short only at the end.
  virtual ReadResult read_at(std::uint64_t offset, std::span<std::byte> into) = 0;
  // Writes all of bytes where the last append ended, retrying short writes; any error
  // leaves an unknown part written.
  virtual std::error_code append(std::span<const std::byte> bytes) = 0;
  // Makes the file's data durable, and reports any write error a file system defers to
  // the close.
  virtual std::error_code sync_data() = 0;
  // Makes the file's data and all it keeps besides, its attributes included, durable.
  virtual std::error_code sync_all() = 0;
  // Truncates the file to size; appends go on from there.
  virtual std::error_code truncate(std::uint64_t size) = 0;

  // The attribute name of the file itself, through the open file: every name, mount and
  // move of the file sees the same. Where the file system keeps no attributes, the error
  // is not_supported (see is_not_supported).
  virtual UndoEvidence read_undo_attribute(const char* name) = 0;
  // Creates it: an error when it is already there.
  virtual std::error_code create_undo_attribute(const char* name,
                                                std::span<const std::byte> bytes) = 0;
  // Removes it, when it is there. Async-signal-safe, for the interrupt's cut-back.
  virtual std::error_code remove_undo_attribute(const char* name) = 0;

  // The file's own name, past symbolic links, found from the open file and checked to name
  // it still. A file mounted on its own is refused (device_or_resource_busy).
  virtual std::error_code find_real_name(std::string& name) = 0;
  // What stands under name, a file beside this one, judged by who may write this file.
  virtual UndoEvidence read_undo_file(const std::string& name) = 0;
  // Creates name beside this file, which must not exist, never through a link: writable by
  // its owner and by this file's group where that group may write this file, readable as
  // this file is, in this file's group, and owned by this file's owner when an
  // administrator creates it.
  virtual Opened<CreatedFile> create_undo_file(const std::string& name) = 0;
};

// A small file this run created, open for writing.
class CreatedFile {
 public:
  virtual ~CreatedFile() = default;
  virtual std::error_code write(std::span<const std::byte> bytes) = 0;
  // Writes bytes over its start, through the open file: every name it has sees the change.
  virtual std::error_code overwrite(std::span<const std::byte> bytes) = 0;
  // Makes its content and size durable (not its name: that is the folder's sync).
  virtual std::error_code sync() = 0;
  // Truncates it to size, through the open file: every name it has sees the change.
  virtual std::error_code truncate(std::uint64_t size) = 0;
  // Lets go of it, as a view may need before its name can be removed. Async-signal-safe.
  virtual void close() = 0;
};

// What an interrupt (Ctrl-C, SIGTERM, a closed terminal) runs before the process ends by
// it: a cut-back made of the primitives above, returning the message to print. It runs
// once, on a signal handler's stack or a console thread, so it must only call those
// primitives and build no string.
struct InterruptAction {
  std::string_view (*run)(void* context) = nullptr;
  void* context = nullptr;
};

class FileServices {
 public:
  virtual ~FileServices() = default;
  // Opens an existing file for reading; a directory or a lock held by a writer is an error.
  virtual Opened<SourceFile> open_source(const char* name) = 0;
  // Opens or creates a regular file for appending, and locks it; with Missing::refuse a name
  // that gives no file is an error (no_such_file_or_directory) and nothing is made. A lock
  // held by anyone else, a file of another kind (a FIFO, a device: invalid_argument), a
  // dangling symbolic link, or a link another user planted in a sticky world-writable folder
  // is an error. A file this call creates has its name made durable before it returns. The
  // file returned is the one the name gives once locked: one replaced meanwhile is let go of.
  enum class Missing { create, refuse };
  virtual Opened<PhoneBookFile> open_phone_book(const char* name, Missing missing) = 0;

  // Truncates the file at name to size, never through a link; every name it has sees it.
  virtual std::error_code truncate_file(const std::string& name, std::uint64_t size) = 0;
  virtual std::error_code remove(const std::string& name) = 0;
  // Makes the names in the folder holding name durable: its creations and removals. Windows
  // has no such call; there it does nothing, and the file system's journal stands in.
  virtual std::error_code sync_folder_of(const std::string& name) = 0;

  // From now on an interrupt runs action, prints its message and ends the process by that
  // interrupt. A primitive that changes a file never runs at the same time as the action.
  virtual void on_interrupt(const InterruptAction& action) = 0;
  // From now on an interrupt waits for the end of the process and so changes nothing.
  virtual void hold_interrupts() = 0;

  // The calls that put a new book in PHONEBK's place (platform/file_replace.h): the
  // platform's own, unless a test gives others.
  virtual ReplaceFiles& replace_files();
  // The lock file beside the phone book, which every view of its folder honours.
  virtual LockFileServices& lock_files() = 0;
};

// The file services of the platform this program was built for. Making them also makes
// the process safe to run: standard descriptors that were closed are opened on the null
// device, so no file of the run can take their place.
std::unique_ptr<FileServices> make_platform_file_services();

}  // namespace pbload
