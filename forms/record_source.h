// Where records come from: a book's committed part, a listing's lines, a table's rows.
// Each source gives its items one at a time, in constant memory, and pbdump and pbedit
// run one loop over whichever they read.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "forms/book_encoder.h"
#include "forms/listing_source.h"
#include "forms/record_blocks.h"
#include "forms/row_record.h"
#include "forms/table_reader.h"
#include "listing/source_line.h"
#include "listing/source_reader.h"
#include "platform/record_file_reader.h"
#include "record/phone_book_record.h"

namespace pbload::forms {

struct SourceItem {
  enum class Kind {
    record,             // record holds the next record
    refused,            // a row no listing line gives: refusal says why
    partial_record,     // a book ends in partial_bytes that are no whole record
    looks_like_listing, // a book's first bytes are text: said once, before its records
    input_ended,        // the whole input is wrong (a character set, a header): nothing follows
    as_written,         // a table's row byte for byte as written for record named_record:
                        // neither read into values nor built
  };
  Kind kind = Kind::record;
  std::uint64_t number = 0;  // among the source's records, refused rows and partial record, from 1
  std::uint64_t line = 0;    // where a listing line or a table row starts; 0 in a book
  std::optional<std::uint64_t> named_record;  // a table row's "record", when it gives one
  PhoneBookRecord record{};
  RowRefusal refusal;
  std::size_t partial_bytes = 0;
  const SourceLine* listing_line = nullptr;  // the line a listing's record was built from
  // as_written: the record the row was written from, as read for it, when the written rows
  // keep it (valid until the next item); else nullptr, and the book has it.
  const PhoneBookRecord* written_record = nullptr;
};

// Rows known by their bytes: a row a table holds as it was written for a record, byte for
// byte, needs no reading, for it is that record unchanged.
class WrittenRows {
 public:
  virtual ~WrittenRows() = default;
  // The number (from 1) of the record whose row was written as line, its line end ("\n"
  // or "\r\n") left out; nullopt when line is no row as written, or it cannot say.
  virtual std::optional<std::uint64_t> record_of(std::string_view line) = 0;
  // The record numbered number whose row record_of() last knew, as it was written from,
  // until the next record_of(); nullptr when it keeps none.
  virtual const PhoneBookRecord* written_record(std::uint64_t /*number*/) { return nullptr; }
};

class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // The next item; false at the end, or when the input could not be read (error()).
  virtual bool next(SourceItem& item) = 0;
  virtual std::error_code error() const = 0;
  // The values of the table row the last item came from, as the person wrote them; nullptr
  // for sources that are no table, and for a row that could not be read into columns.
  virtual const RowValues* row_values() const { return nullptr; }
  // From now on, a table's row written knows is given as_written, unread; the rest as
  // ever. Sources that are no table have no such rows.
  virtual void take_written_rows(WrittenRows& /*written*/) {}
};

// The records of a phone-book file from its current position up to end bytes into it,
// numbered on from first_number.
class BookRecords final : public RecordSource {
 public:
  BookRecords(RecordFileReader& file, std::uint64_t first_number, std::uint64_t bytes);
  bool next(SourceItem& item) override;
  std::error_code error() const override { return error_; }

 private:
  bool read_block();

  RecordFileReader& file_;
  std::uint64_t number_;
  std::uint64_t bytes_left_;
  // On the heap, once: 76 KB is too much for a stack frame the caller may not expect.
  std::unique_ptr<RecordBlock> block_;
  std::size_t in_block_ = 0;  // whole records read into block_
  std::size_t taken_ = 0;     // of them given out
  std::size_t partial_ = 0;   // bytes of a partial record after them, at the end
  bool started_ = false;
  bool at_end_ = false;
  std::error_code error_;
};

// Each line of a listing cut and built into a record by the loader's own code. When a
// program is named, a file that is another of its inputs (a table, a phone book) ends the
// input at its first line, with that program's command that reads it.
class ListingRecords final : public RecordSource {
 public:
  ListingRecords(RecordFileReader& file, std::string quoted_name, std::string_view program);
  bool next(SourceItem& item) override;
  std::error_code error() const override { return reader_.error(); }

 private:
  ListingSource file_;
  std::optional<std::uint64_t> file_size_;  // nullopt for a stream
  std::string quoted_name_;
  std::string_view program_;
  std::vector<char> block_;
  SourceReader reader_;
  SourceLine line_;
  std::uint64_t number_ = 0;
};

// Each row of a CSV, TSV or JSON table made into the record a listing line loads as, in
// the book's character set; a row none gives is refused, naming its field.
class TableRecords final : public RecordSource {
 public:
  TableRecords(TableForm form, RecordFileReader& file, const BookEncoder& encoder);
  bool next(SourceItem& item) override;
  std::error_code error() const override { return reader_.error(); }
  const RowValues* row_values() const override {
    return !as_written_row_ && !row_.fault && !row_.ends_input ? &row_.values : nullptr;
  }
  void take_written_rows(WrittenRows& written) override { written_ = &written; }

 private:
  // The next row as written, when it is one.
  bool next_as_written(SourceItem& item);

  TableReader reader_;
  WrittenRows* written_ = nullptr;
  bool as_written_row_ = false;
  const BookEncoder& encoder_;
  TableRow row_;
  ListingLine line_{};
  std::uint64_t number_ = 0;
};

}  // namespace pbload::forms
