// The book as an editor session took it, and what tells it again at the replace: its file
// opened again under the lock (a replace by another edit leaves what it reads as it was),
// its record count, and hashes of its records and of the table written from them. A load
// only appends, so the first records stay as they were once the lock is let go.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "forms/output_format.h"
#include "pbedit/edit_outcome.h"
#include "pbedit/locked_book.h"
#include "pbedit/written_rows.h"
#include "platform/record_file_reader.h"

namespace pbload::edit {

using Hash = std::array<std::uint64_t, 2>;

struct Snapshot {
  FileIdentity book;
  std::uint64_t records = 0;
  Hash records_hash{};
  Hash table_hash{};
  WrittenLines lines;  // the table's line of each record, known by its hash
  // Let go of before the replace: on Windows no rename replaces a file open anywhere.
  std::optional<RecordFileReader> file;
};

// Takes the snapshot of book, open and locked.
EditOutcome take_snapshot(LockedBook& book, Snapshot& snapshot);

// Records of the snapshot from the one numbered first (from 0) on into into; count is
// short only at its end.
EditOutcome read_snapshot(Snapshot& snapshot, std::uint64_t first,
                          std::span<PhoneBookRecord> into, std::size_t& count);

// The table of the snapshot's records, as formatter writes it, into out; the table's hash,
// its lines' and the records' into the snapshot.
EditOutcome write_table(Snapshot& snapshot, forms::RecordFormatter& formatter, std::FILE* out);

// ok() when book, open and locked, holds the snapshot's records still: the same file, as
// many records or more, and the first ones hashing the same; else changed_otherwise.
EditOutcome holds_snapshot(LockedBook& book, const Snapshot& snapshot);

// The hash of all of a file's bytes.
std::error_code hash_file(const std::string& path, Hash& hash);

}  // namespace pbload::edit
