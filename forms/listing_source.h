// A listing read through the loader's source rules, from a file or standard input: what
// pbdump --from=listing prints and pbedit --from=listing puts in the book.
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <system_error>

#include "platform/file_services.h"
#include "platform/record_file_reader.h"

namespace pbload::forms {

// A listing's lines are a few hundred bytes: past this many with no line end (a device such as
// /dev/zero, a binary file) the input is no listing, and reading it would never end.
inline constexpr std::uint64_t kLongestListingLine = 1 << 20;

// The error of such an input, in its own words.
inline std::error_code no_line_end_error() {
  struct Category final : std::error_category {
    const char* name() const noexcept override { return "listing"; }
    std::string message(int) const override {
      return "no line end within " + std::to_string(kLongestListingLine) + " bytes: not a listing";
    }
  };
  static const Category category;
  return {1, category};
}

class ListingSource : public SourceFile {
 public:
  explicit ListingSource(RecordFileReader& file) : file_(file) {
    FileFacts facts;
    stream_ = file.facts(facts) || !facts.regular;
  }
  ReadResult read(std::span<char> into) override {
    ReadResult result;
    result.error = file_.read(std::as_writable_bytes(into), result.count);
    std::span<const char> read = into.first(result.count);
    auto last_end = std::find(read.rbegin(), read.rend(), '\n');
    line_bytes_ = last_end == read.rend() ? line_bytes_ + read.size()
                                          : static_cast<std::uint64_t>(last_end - read.rbegin());
    if (!result.error && line_bytes_ > kLongestListingLine) result = {0, no_line_end_error()};
    return result;
  }
  bool is_stream() const override { return stream_; }
  FileIdentity identity() const override { return {}; }

 private:
  RecordFileReader& file_;
  bool stream_ = false;
  std::uint64_t line_bytes_ = 0;  // read since the last line end
};

}  // namespace pbload::forms
