// Reading a stream to its end into a private file, a block at a time.
#include "pbedit/edit_input.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "forms/input_file.h"
#include "forms/listing_source.h"
#include "forms/quoted_name.h"

namespace pbload::edit {
namespace {

// Opens the input, reads a regular file where it is, and copies any other stream into a private
// folder, then opens the copy so that the caller reads from its start. Afterwards file_ is the
// reader, bytes_ its size and path_ the place open_again uses. Failed C calls are reported through
// errno, or as EIO when it is zero.
std::error_code last_error() {
  return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
}

}  // namespace

EditOutcome EditInput::open(const std::string& path) {
  const std::string name = forms::quoted_name(path);
  file_.emplace();
  std::error_code error = forms::open_named(*file_, path);
  FileFacts facts;
  if (!error) error = file_->facts(facts);
  if (error) return failed_on(EditFailure::read_input, name, error);
  if (facts.regular) {
    bytes_ = facts.size;
    if (path != "-") path_ = path;
    return {};
  }
  return copy_stream(*file_, name);
}

bool EditInput::open_again(RecordFileReader& file) const {
  return !path_.empty() && !file.open(path_);
}

EditOutcome EditInput::copy_stream(RecordFileReader& stream, const std::string& name) {
  const std::string file_name = "input";
  std::error_code error = folder_.make();
  if (!error) error = folder_.write(file_name, "");
  if (error) return edit_failed(EditFailure::temporary_folder, error);
  const std::string path = folder_.path_of(file_name);
  std::FILE* copy = std::fopen(path.c_str(), "ab");
  if (copy == nullptr) return edit_failed(EditFailure::temporary_folder, last_error());
  std::array<std::byte, 1 << 16> block;
  std::uint64_t line_bytes = 0;  // since the last line end: an input without any is no table
  for (std::size_t count = block.size(); count > 0;) {
    if ((error = stream.read(block, count))) break;
    std::span<const std::byte> read(block.data(), count);
    auto last_end = std::find(read.rbegin(), read.rend(), std::byte{'\n'});
    // The distance from the back is the number of bytes after the last line end: a block ending in
    // a line end and 10 more bytes gives 10. A block without one adds its whole count.
    line_bytes = last_end == read.rend() ? line_bytes + count
                                         : static_cast<std::uint64_t>(last_end - read.rbegin());
    if (line_bytes > forms::kLongestListingLine) {
      error = forms::no_line_end_error();
      break;
    }
    // Cleared so that an errno left by an earlier call is not reported as this write's failure.
    errno = 0;
    if (std::fwrite(block.data(), 1, count, copy) != count) {
      std::fclose(copy);
      return edit_failed(EditFailure::temporary_folder, last_error());
    }
    bytes_ += count;
  }
  // Buffered bytes may be written only on closing, so a full disk can first show here. A read
  // error met before it is reported instead.
  if (std::fclose(copy) != 0 && !error)
    return edit_failed(EditFailure::temporary_folder, last_error());
  if (error) return failed_on(EditFailure::read_input, name, error);
  // stream refers to this same object, so it must not be used from here on.
  file_.reset();
  file_.emplace();
  path_ = path;
  if ((error = file_->open(path))) return failed_on(EditFailure::read_input, name, error);
  return {};
}

}  // namespace pbload::edit
