// One side of pbdump --diff: a book opened only as a regular file, and the fingerprints of
// its committed records, which is all the comparison holds of it.
#pragma once

#include <string>
#include <vector>

#include "pbdump/committed_part.h"
#include "platform/record_file_reader.h"
#include "record/record_fingerprint.h"

namespace pbload::dump {

struct DiffSide {
  std::string name;  // quoted for messages
  RecordFileReader file;
  CommittedPart part;
  std::vector<Fingerprint> prints;
};

// Opens path and reads its fingerprints: why it cannot be compared, said as pbdump says it
// ("" when it can), and in warning what is to be said all the same.
std::string open_side(const std::string& path, DiffSide& side, std::string& warning);

}  // namespace pbload::dump
