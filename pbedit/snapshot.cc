// Taking, reading and telling again an editor session's snapshot, a block at a time.
#include "pbedit/snapshot.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "forms/record_blocks.h"
#include "pbedit/content_hash.h"
#include "record/record_texts.h"

namespace pbload::edit {
namespace {

// A failing call may leave errno at 0, which would read as success; EIO stands in for it.
EditOutcome errno_failure(EditFailure failure) {
  return edit_failed(failure, std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
}

// The records are hashed a chunk at a time and the chunks' hashes, in order, into one: so
// the check at the replace hashes chunks side by side, one a core, where one core alone
// took a quarter of a large book's edit.
constexpr std::uint64_t kChunkRecords = 1 << 15;  // 39 MB
constexpr std::size_t kMostHashers = 8;

void add_chunk(ContentHash& chunks, const Hash& chunk) {
  chunks.add(std::as_bytes(std::span(chunk)));
}

// The hash of the first count records of book, the chunks on as many cores as help.
EditOutcome hash_records(LockedBook& book, std::uint64_t count, Hash& hash) {
  const std::uint64_t chunks = (count + kChunkRecords - 1) / kChunkRecords;
  std::vector<Hash> hashes(static_cast<std::size_t>(chunks));
  std::atomic<std::uint64_t> next{0};
  auto hash_chunks = [&](EditOutcome& failed) {
    for (std::uint64_t chunk; (chunk = next++) < chunks;) {
      ContentHash content;
      const std::uint64_t end = std::min(count, (chunk + 1) * kChunkRecords);
      EditOutcome read = book.read_blocks(chunk * kChunkRecords, end,
                                          [&](std::span<const PhoneBookRecord> block) {
                                            content.add(std::as_bytes(block));
                                            return EditOutcome{};
                                          });
      if (!read.ok()) {
        failed = read;
        next = chunks;
        return;
      }
      hashes[static_cast<std::size_t>(chunk)] = content.value();
    }
  };
  const std::size_t hashers = static_cast<std::size_t>(std::min<std::uint64_t>(
      {std::max(1u, std::thread::hardware_concurrency()), kMostHashers, std::max<std::uint64_t>(chunks, 1)}));
  std::vector<EditOutcome> failed(hashers);
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < hashers; ++i) {
    try {
      helpers.emplace_back(hash_chunks, std::ref(failed[i]));
    } catch (const std::system_error&) {
      break;  // fewer helpers, the same hash
    }
  }
  hash_chunks(failed[0]);
  for (std::thread& helper : helpers) helper.join();
  for (const EditOutcome& outcome : failed) {
    if (!outcome.ok()) return outcome;
  }
  ContentHash all;
  for (const Hash& chunk : hashes) add_chunk(all, chunk);
  hash = all.value();
  return {};
}

// The same hash of records given in order, a block at a time, as the table is written.
class RecordsHash {
 public:
  void add(std::span<const PhoneBookRecord> block) {
    while (!block.empty()) {
      const auto room = static_cast<std::size_t>(kChunkRecords - in_chunk_);
      const std::span<const PhoneBookRecord> part = block.first(std::min(room, block.size()));
      chunk_.add(std::as_bytes(part));
      in_chunk_ += part.size();
      block = block.subspan(part.size());
      if (in_chunk_ == kChunkRecords) end_chunk();
    }
  }
  Hash value() {
    if (in_chunk_ > 0) end_chunk();
    return all_.value();
  }

 private:
  void end_chunk() {
    add_chunk(all_, chunk_.value());
    chunk_ = {};
    in_chunk_ = 0;
  }

  ContentHash all_;
  ContentHash chunk_;
  std::uint64_t in_chunk_ = 0;
};

}  // namespace

// Fills in the identity, record count and open file only. Both hashes come from write_table, which
// must have succeeded before holds_snapshot can compare anything.
EditOutcome take_snapshot(LockedBook& book, Snapshot& snapshot) {
  snapshot.book = book.file().identity();
  snapshot.records = book.record_count();
  if (std::error_code error = snapshot.file.emplace().open(book.real_name()))
    return edit_failed(EditFailure::read_book, error);
  return {};
}

EditOutcome read_snapshot(Snapshot& snapshot, std::uint64_t first,
                          std::span<PhoneBookRecord> into, std::size_t& count) {
  count = 0;
  // The count taken with the snapshot is the limit here, so records appended to the file later are
  // not seen.
  if (first >= snapshot.records || !snapshot.file) return {};
  const auto wanted = static_cast<std::size_t>(
      std::min<std::uint64_t>(into.size(), snapshot.records - first));
  std::size_t bytes = 0;
  if (std::error_code error = snapshot.file->read_at(
          first * kRecordSize, std::as_writable_bytes(into.first(wanted)), bytes))
    return edit_failed(EditFailure::read_book, error);
  // The division drops a record that was read only in part.
  count = bytes / kRecordSize;
  return {};
}

EditOutcome write_table(Snapshot& snapshot, forms::RecordFormatter& formatter, std::FILE* out) {
  ContentHash table;
  RecordsHash records;
  auto put = [&](const std::string& text) {
    table.add(std::as_bytes(std::span(text)));
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
  };
  errno = 0;
  bool written = put(formatter.header());
  if (!written) return errno_failure(EditFailure::temporary_folder);
  // Held at once: grown a doubling at a time it took half as much again (130.8 MiB of peak
  // RSS for 10,000,000 records' 80 MB).
  snapshot.lines.reserve(snapshot.records);
  // Fewer records than the count taken under the lock: the file was cut meanwhile.
  EditOutcome read = forms::read_in_blocks<EditOutcome>(
      0, snapshot.records,
      [&](std::uint64_t first, std::span<PhoneBookRecord> into, std::size_t& count) {
        return read_snapshot(snapshot, first, into, count);
      },
      [&](std::span<const PhoneBookRecord> block, std::uint64_t first) {
        records.add(block);
        for (std::size_t i = 0; i < block.size(); ++i, ++first) {
          const std::string line = formatter.line(first + 1, first * kRecordSize, block[i]);
          snapshot.lines.add(line);
          if (!put(line)) return errno_failure(EditFailure::temporary_folder);
        }
        return EditOutcome{};
      },
      [] { return edit_failed(EditFailure::read_book, std::make_error_code(std::errc::io_error)); });
  if (!read.ok()) return read;
  snapshot.table_hash = table.value();
  snapshot.records_hash = records.value();
  return {};
}

EditOutcome holds_snapshot(LockedBook& book, const Snapshot& snapshot) {
  const EditOutcome changed = edit_failed(EditFailure::changed_otherwise);
  if (book.file().identity() != snapshot.book || book.record_count() < snapshot.records)
    return changed;
  Hash hash{};
  if (EditOutcome hashed = hash_records(book, snapshot.records, hash); !hashed.ok()) return hashed;
  return hash == snapshot.records_hash ? EditOutcome{} : changed;
}

std::error_code hash_file(const std::string& path, Hash& hash) {
  RecordFileReader file;
  if (std::error_code error = file.open(path)) return error;
  ContentHash content;
  std::array<std::byte, 1 << 16> block;
  // count starts at the full block size so that the loop is entered; a block that is not full is
  // taken as the end. A file of exactly 65536 bytes takes a second read, which adds nothing.
  for (std::size_t count = block.size(); count == block.size();) {
    if (std::error_code error = file.read(block, count)) return error;
    content.add(std::span(block).first(count));
  }
  hash = content.value();
  return {};
}

}  // namespace pbload::edit
