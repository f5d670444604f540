// The file a --from or --update reads, made whole before the loaders' lock is taken: a
// regular file is read where it is, anything else (a pipe, a terminal) is first copied
// into a private folder, so that a slow producer never holds the lock and loads end 8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pbedit/edit_outcome.h"
#include "platform/editor_process.h"
#include "platform/record_file_reader.h"

namespace pbload::edit {

class EditInput {
 public:
  // Opens path ("-" for standard input); the outcome names it as messages do.
  EditOutcome open(const std::string& path);

  RecordFileReader& file() { return *file_; }
  std::uint64_t bytes() const { return bytes_; }
  // Opens the same bytes again into file, from their start; false when the input was
  // standard input, which cannot be read twice.
  bool open_again(RecordFileReader& file) const;

 private:
  EditOutcome copy_stream(RecordFileReader& stream, const std::string& name);

  PrivateFolder folder_;
  std::optional<RecordFileReader> file_;
  std::uint64_t bytes_ = 0;
  std::string path_;  // where the bytes are; empty for standard input read where it is
};

}  // namespace pbload::edit
