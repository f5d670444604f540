// What a record must look like if the loader wrote it, problem by problem.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "record/phone_book_record.h"

namespace pbload {

// What is wrong, said as its subject (a text's name, as "wide_text", or the bytes it is
// about) and what is said of it, so that a row's message can put the row's value first.
struct RecordProblem {
  std::size_t offset;  // of the offending byte, from the start of the record
  const RecordSlot* text = nullptr;  // the text at fault, when it is one of the four texts
  std::string subject;
  std::string predicate;  // as "has no NUL within 47 bytes"

  std::string reason() const { return subject + " " + predicate; }
};

// Every problem of one record, in offset order; empty when the record is sound.
std::vector<RecordProblem> check_record(const PhoneBookRecord& record);

}  // namespace pbload
