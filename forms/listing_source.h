// A listing read through the loader's source rules, from a file or standard input: what
// pbdump --from=listing prints and pbedit --from=listing puts in the book.
#pragma once

#include <span>

#include "platform/file_services.h"
#include "platform/record_file_reader.h"

namespace pbload::forms {

class ListingSource : public SourceFile {
 public:
  explicit ListingSource(RecordFileReader& file) : file_(file) {
    FileFacts facts;
    stream_ = file.facts(facts) || !facts.regular;
  }
  ReadResult read(std::span<char> into) override {
    ReadResult result;
    result.error = file_.read(std::as_writable_bytes(into), result.count);
    return result;
  }
  bool is_stream() const override { return stream_; }
  FileIdentity identity() const override { return {}; }

 private:
  RecordFileReader& file_;
  bool stream_ = false;
};

}  // namespace pbload::forms
