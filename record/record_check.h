// What a record must look like if the loader wrote it, problem by problem.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "record/phone_book_record.h"

namespace pbload {

struct RecordProblem {
  std::size_t offset;  // of the offending byte, from the start of the record
  std::string reason;
};

// Every problem of one record, in offset order; empty when the record is sound.
std::vector<RecordProblem> check_record(const PhoneBookRecord& record);

}  // namespace pbload
