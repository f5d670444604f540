// pbedit's one message table: every end of a run has its words and its status there.
#include "pbedit/edit_messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "pbedit/edit.h"

namespace pbload::edit {
namespace {

// Checks the message table from outside, by running report_outcome into a memory stream and
// looking at the words and status that come back. Two tests walk whole enumerations, so a failure
// added without its words is noticed, and the last pins the exact text around a kept table. The
// stream is closed before its buffer is read, since only then are the pointer and size sure to be
// current, and the buffer is freed once copied.
std::string reported(const EditOutcome& outcome, int& status) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&text, &size);
  status = report_outcome(stream, outcome);
  std::fclose(stream);
  std::string words(text, size);
  std::free(text);
  return words;
}

TEST(EditMessages, EveryEndOfARunHasOneLineOfWordsAndAStatus) {
  // Walks the numbers between the first and last enumerators, so a new failure is covered only if
  // it stands before no_change.
  for (int value = static_cast<int>(EditFailure::none) + 1;
       value <= static_cast<int>(EditFailure::no_change); ++value) {
    const auto failure = static_cast<EditFailure>(value);
    if (failure == EditFailure::load_refused) continue;  // pbload's own words
    int status = -1;
    const std::string words = reported(edit_failed(failure), status);
    // Also catches a failure without a row, for which report_outcome prints nothing.
    EXPECT_TRUE(words.starts_with("pbedit: ")) << value << ": " << words;
    // One prefix per message: the words never say it twice.
    EXPECT_EQ(words.find("pbedit: ", 1), std::string::npos) << value << ": " << words;
    EXPECT_TRUE(status == kDone || status == kRefused || status == kCannotRun) << value;
    // Holds in both directions: no_change must end with kDone, and no other failure may.
    EXPECT_EQ(status == kDone, failure == EditFailure::no_change) << value;
  }
}

// A pending load pbedit cannot take back: pbload's cause and pbedit's fix in one message,
// for every failure of the load protocol but those only a load's own listing meets.
TEST(EditMessages, EveryRefusedLoadIsOneMessageNamingItsCause) {
  for (int value = static_cast<int>(Failure::none) + 1;
       value <= static_cast<int>(Failure::mounted_unseen); ++value) {
    const auto failure = static_cast<Failure>(value);
    if (failure == Failure::read_source || failure == Failure::out_of_memory) continue;
    EditOutcome outcome = edit_failed(EditFailure::load_refused);
    outcome.load = failed(failure, std::make_error_code(std::errc::io_error), 2);
    outcome.undo_words = "PHONEBK.pbload-undo";
    outcome.lock_words = "PHONEBK.pbload-lock";
    int status = -1;
    const std::string words = reported(outcome, status);
    EXPECT_TRUE(words.starts_with("pbedit: ")) << value << ": " << words;
    // The cause has to come first; a message that opened with the advice would have lost it.
    EXPECT_FALSE(words.starts_with("pbedit: PHONEBK was left unchanged")) << value << ": " << words;
    EXPECT_FALSE(words.starts_with("pbedit: cannot load into PHONEBK")) << value << ": " << words;
    EXPECT_EQ(words.find("pbedit: ", 1), std::string::npos) << value << ": " << words;
    EXPECT_FALSE(words.starts_with("pbedit: error: ")) << value << ": " << words;
    // The first line end is also the last character, so the whole message is one line.
    EXPECT_EQ(words.find('\n'), words.size() - 1) << value << ": " << words;
    EXPECT_NE(words.find("pbdump --check says what it holds"), std::string::npos) << value;
    EXPECT_NE(status, kDone) << value;
  }
}

TEST(EditMessages, AKeptTableIsNamedOnce) {
  EditOutcome outcome = edit_failed(EditFailure::left_as_it_was);
  outcome.kept_table = "/tmp/t.csv";
  int status = -1;
  // This sentence has a {table} field, so no second line follows.
  EXPECT_EQ(reported(outcome, status), "pbedit: PHONEBK left as it was; the table is kept as /tmp/t.csv\n");
  EXPECT_EQ(status, kRefused);
  outcome = edit_failed(EditFailure::read_book, std::make_error_code(std::errc::io_error));
  outcome.kept_table = "/tmp/t.csv";
  // This one has none, so the table gets its own line.
  EXPECT_EQ(reported(outcome, status),
            "pbedit: cannot read PHONEBK: Input/output error; PHONEBK left unchanged\n"
            "pbedit: the table is kept as /tmp/t.csv\n");
  EXPECT_EQ(status, kCannotRun);
}

}  // namespace
}  // namespace pbload::edit
