// Taking, reading and telling again an editor session's snapshot, a block at a time.
#include "pbedit/snapshot.h"

#include <algorithm>
#include <cerrno>

#include "forms/record_blocks.h"
#include "pbedit/content_hash.h"
#include "record/record_texts.h"

namespace pbload::edit {
namespace {

EditOutcome errno_failure(EditFailure failure) {
  return edit_failed(failure, std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
}

// The hash of the first count records of book.
EditOutcome hash_records(LockedBook& book, std::uint64_t count, Hash& hash) {
  ContentHash content;
  EditOutcome read = book.read_blocks(0, count, [&](std::span<const PhoneBookRecord> block) {
    content.add(std::as_bytes(block));
    return EditOutcome{};
  });
  hash = content.value();
  return read;
}

}  // namespace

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
  if (first >= snapshot.records || !snapshot.file) return {};
  const auto wanted = static_cast<std::size_t>(
      std::min<std::uint64_t>(into.size(), snapshot.records - first));
  std::size_t bytes = 0;
  if (std::error_code error = snapshot.file->read_at(
          first * kRecordSize, std::as_writable_bytes(into.first(wanted)), bytes))
    return edit_failed(EditFailure::read_book, error);
  count = bytes / kRecordSize;
  return {};
}

EditOutcome write_table(Snapshot& snapshot, forms::RecordFormatter& formatter, std::FILE* out) {
  ContentHash table;
  ContentHash records;
  auto put = [&](const std::string& text) {
    table.add(std::as_bytes(std::span(text)));
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
  };
  errno = 0;
  bool written = put(formatter.header());
  if (!written) return errno_failure(EditFailure::temporary_folder);
  // Fewer records than the count taken under the lock: the file was cut meanwhile.
  EditOutcome read = forms::read_in_blocks<EditOutcome>(
      0, snapshot.records,
      [&](std::uint64_t first, std::span<PhoneBookRecord> into, std::size_t& count) {
        return read_snapshot(snapshot, first, into, count);
      },
      [&](std::span<const PhoneBookRecord> block, std::uint64_t first) {
        records.add(std::as_bytes(block));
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
  for (std::size_t count = block.size(); count == block.size();) {
    if (std::error_code error = file.read(block, count)) return error;
    content.add(std::span(block).first(count));
  }
  hash = content.value();
  return {};
}

}  // namespace pbload::edit
