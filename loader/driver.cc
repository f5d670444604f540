// The loading driver: argument check, opens, the load loop, commit or cut-back, messages.
#include "loader/driver.h"

#include <array>
#include <memory>
#include <string>

#include "loader/build_record.h"
#include "loader/record_batch.h"
#include "loader/source_line.h"

namespace pbload {
namespace {

inline constexpr std::size_t kReadBlockSize = 256 * 1024;

constexpr InterruptMessages kInterruptMessages{
    "error: interrupted; PHONEBK left unchanged!\n",
    "error: interrupted; PHONEBK may end in a partial load!\n"};

// The buffers of a whole run, allocated once, before the first line.
struct LoadBuffers {
  std::array<char, kReadBlockSize> read_block;
  SourceLine line;
  RecordBatch batch;
};

enum class Failure { none, read, write };

struct LoadOutcome {
  Failure failure = Failure::none;
  std::error_code error;
};

void print(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
}

LoadOutcome load_records(SourceFile& source, PhoneBookFile& phone_book, LoadBuffers& buffers) {
  SourceReader reader(source, buffers.read_block);
  RecordBatch& batch = buffers.batch;
  for (;;) {
    LineRead read = read_source_line(reader, buffers.line);
    if (!read.got_text && !read.at_end) return {Failure::read, reader.error()};
    if (!read.got_text) break;
    build_record(extract_fields(buffers.line), batch.next_slot());
    if (batch.full()) {
      if (std::error_code error = phone_book.append(batch.bytes())) return {Failure::write, error};
      batch.clear();
    }
  }
  if (std::error_code error = phone_book.append(batch.bytes())) return {Failure::write, error};
  return {};
}

LoadOutcome commit(PhoneBookFile& phone_book) {
  if (std::error_code error = phone_book.sync()) return {Failure::write, error};
  if (std::error_code error = phone_book.close()) return {Failure::write, error};
  return {};
}

int report_failure(std::FILE* out, const char* source_name, PhoneBookFile& phone_book,
                   const LoadOutcome& outcome) {
  bool cut_back = !phone_book.cut_back();
  if (outcome.failure == Failure::read) {
    print(out, "error: cannot read ");
    print(out, source_name);
  } else {
    print(out, "error: cannot write PHONEBK");
  }
  print(out, ": ");
  print(out, outcome.error.message());
  print(out, cut_back ? "; PHONEBK left unchanged!\n" : "; PHONEBK may end in a partial load!\n");
  return kLoadFailed;
}

}  // namespace

int run(FileServices& files, std::FILE* out, std::span<const char* const> arguments) {
  if (arguments.size() != 1) {
    print(out, "parameter error: pbload <infile>\n");
    return kUsageError;
  }
  const char* source_name = arguments[0];

  // Both opens come before either result is looked at.
  Opened<SourceFile> source = files.open_source(source_name);
  Opened<PhoneBookFile> phone_book = files.open_phone_book(kPhoneBookName);
  if (source.error || phone_book.error || source.file->identity() == phone_book.file->identity()) {
    print(out, "error: ");
    print(out, source_name);
    print(out, " or PHONEBK not found or access denied!\n");
    return kOpenFailed;
  }

  phone_book.file->cut_back_on_interrupt(kInterruptMessages);
  auto buffers = std::make_unique_for_overwrite<LoadBuffers>();
  LoadOutcome outcome = load_records(*source.file, *phone_book.file, *buffers);
  source.file.reset();

  // From here the run either commits or cuts back, and a late interrupt must change neither.
  phone_book.file->hold_interrupts();
  if (outcome.failure == Failure::none) outcome = commit(*phone_book.file);
  if (outcome.failure != Failure::none) {
    return report_failure(out, source_name, *phone_book.file, outcome);
  }
  return kLoaded;
}

}  // namespace pbload
