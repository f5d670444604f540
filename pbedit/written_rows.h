// Rows a table holds as they were written, known by their bytes without being read: the
// fast way past the rows a person left alone. Such a row is its record unchanged, which
// resolve_row() finds of it the plain way, reading and comparing it field by field; the
// rows fuzzer holds the two ways to the same verdict.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "forms/output_format.h"
#include "forms/record_source.h"
#include "pbedit/keyed_hash.h"
#include "pbedit/row_base.h"
#include "pbedit/rows_read.h"

namespace pbload::edit {

// The number a row starts with, before its first comma or tab; nullopt when it starts
// otherwise (quoted, empty, too long for a number).
std::optional<std::uint64_t> leading_number(std::string_view line);

// The table an editor session wrote: a hash of each record's line (8 bytes a record), so
// that a line is known for its record's by its hash alone; keyed, so that no line is made
// to hash as another.
class WrittenLines final : public forms::WrittenRows {
 public:
  // Room for the lines of records records.
  void reserve(std::uint64_t records) { hashes_.reserve(static_cast<std::size_t>(records)); }
  // The next record's line as written, its line end included.
  void add(std::string_view line);
  std::optional<std::uint64_t> record_of(std::string_view line) override;

 private:
  KeyedHash hash_;
  std::vector<std::uint64_t> hashes_;
};

// A table of old's records as pbdump writes them in form, its texts through the character
// set encoding names (as RowAgainstBase reads them): a line is compared with its record
// written again. The records are written a window at a time by up to kMostWriters threads
// of its own, the window after the one the rows are in written while they are compared,
// so that the rows never wait on the writing; each window keeps the records it was
// written from, for the new book, so the book is read once.
class RewrittenRows final : public forms::WrittenRows {
 public:
  RewrittenRows(forms::TableForm form, std::string encoding, const OldRecords& old);
  RewrittenRows(const RewrittenRows&) = delete;
  RewrittenRows& operator=(const RewrittenRows&) = delete;
  ~RewrittenRows() override;
  std::optional<std::uint64_t> record_of(std::string_view line) override;
  const PhoneBookRecord* written_record(std::uint64_t number) override;

 private:
  static constexpr std::uint64_t kWindow = 4096;  // records, 4.9 MB and 0.5 MB of lines
  static constexpr std::uint64_t kChunk = 512;    // records a writer takes at a time
  static constexpr std::size_t kMostWriters = 8;

  // Records [first, first + count) of the book and their lines, each without its line end,
  // one after another in their chunk's text (read in the order they were written, not
  // gathered from a string each); a record that could not be read has an empty line, for
  // the plain way to say why.
  struct Window {
    std::uint64_t first = UINT64_MAX;
    std::uint64_t count = 0;
    std::vector<PhoneBookRecord> records;
    std::vector<std::string> texts;  // a chunk's lines
    std::vector<std::uint32_t> ends;  // where each record's line ends in its chunk's text
    std::uint64_t chunks = 0;       // of the window's writing, under mutex_
    std::uint64_t next_chunk = 0;   // the next a writer takes
    std::uint64_t chunks_done = 0;  // done = chunks_done == chunks

    // The line of record at (from the window's first, below count).
    std::string_view line(std::size_t at) const;
  };

  // The window that holds index (from 0), written now unless it was written ahead; then,
  // when the rows went on to it in the book's order, the one after it set writing.
  // nullptr when it would be written too soon after the last (rows in another order).
  const Window* window_of(std::uint64_t index);
  // Sets the writers on window at first; the caller holds mutex_.
  void start(Window& window, std::uint64_t first);
  // Takes chunks of window until none is left, then waits until all are written.
  void finish(Window& window, std::unique_lock<std::mutex>& lock);
  struct LineWriter;
  // Writes one chunk of window, outside the lock.
  void write_chunk(Window& window, std::uint64_t chunk, LineWriter& writer);
  // What each writer thread runs until stopping_.
  void serve();
  void start_writers();

  forms::TableForm form_;
  std::string encoding_;
  const OldRecords& old_;
  std::array<Window, 2> windows_;
  std::size_t current_ = 0;  // of windows_: the one the rows are in
  std::uint64_t rows_since_window_ = 0;  // asked of since a window was written for them
  std::mutex mutex_;
  std::condition_variable work_;  // a chunk to take, or stopping_
  std::condition_variable done_;  // a window written
  Window* writing_ = nullptr;     // the window writers take chunks of, when set
  bool stopping_ = false;
  bool writers_started_ = false;
  std::vector<std::thread> writers_;
  std::unique_ptr<LineWriter> own_writer_;  // the rows' thread's
};

}  // namespace pbload::edit
