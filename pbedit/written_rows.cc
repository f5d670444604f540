// Rows known by their bytes: by a hash of each line written, or by the line written again.
#include "pbedit/written_rows.h"

#include <algorithm>
#include <span>
#include <system_error>
#include <thread>

#include "forms/record_blocks.h"
#include "forms/utf8_converter.h"

#include "record/phone_book_record.h"

namespace pbload::edit {
namespace {

// A line without its line end, "\n" or "\r\n".
std::string_view without_line_end(std::string_view line) {
  // The newline goes first: in "12,Ann\r\n" the "\r" is last only once "\n" is off.
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::optional<std::uint64_t> leading_number(std::string_view line) {
  // Nineteen nines are still below 2^64. The loop may take a twentieth digit, which can wrap
  // number, but at is then 20 and the result is refused. "12,Ann" gives 12; "12" with no separator
  // gives nullopt.
  constexpr std::size_t kMostDigits = 19;  // below 2^64
  std::uint64_t number = 0;
  std::size_t at = 0;
  for (; at < line.size() && at <= kMostDigits && line[at] >= '0' && line[at] <= '9'; ++at)
    number = number * 10 + static_cast<std::uint64_t>(line[at] - '0');
  if (at == 0 || at > kMostDigits || at == line.size() || (line[at] != ',' && line[at] != '\t'))
    return std::nullopt;
  return number;
}

// Lines have to come in record order from the first, since a line's place in hashes_ is its record
// number less one.
void WrittenLines::add(std::string_view line) {
  hashes_.push_back(hash_.of(without_line_end(line)));
}

std::optional<std::uint64_t> WrittenLines::record_of(std::string_view line) {
  std::optional<std::uint64_t> number = leading_number(line);
  if (!number || *number == 0 || *number > hashes_.size()) return std::nullopt;
  // line is hashed as it comes, while add() took the line end off, so a line passed with its line
  // end does not match.
  if (hashes_[static_cast<std::size_t>(*number - 1)] != hash_.of(line)) return std::nullopt;
  return number;
}

// One writer's way of writing lines: a converter of its own, for none is shared.
struct RewrittenRows::LineWriter {
  LineWriter(forms::TableForm form, const std::string& encoding)
      : converter(forms::Utf8Converter::open(encoding)),
        formatter(format_of(form), converter ? &*converter : nullptr) {}
  // Declared before formatter because members are built in this order and formatter is given
  // converter's address.
  std::optional<forms::Utf8Converter> converter;
  forms::RecordFormatter formatter;
};

RewrittenRows::RewrittenRows(forms::TableForm form, std::string encoding, const OldRecords& old)
    : form_(form), encoding_(std::move(encoding)), old_(old) {}

RewrittenRows::~RewrittenRows() {
  {
    // Set under the lock so that a writer between testing stopping_ and going to sleep cannot miss
    // the notify and leave join() waiting for good.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& writer : writers_) writer.join();
}

std::optional<std::uint64_t> RewrittenRows::record_of(std::string_view line) {
  std::optional<std::uint64_t> number = leading_number(line);
  if (!number || *number == 0 || *number > old_.count()) return std::nullopt;
  const std::uint64_t index = *number - 1;
  ++rows_since_window_;
  const Window* window = window_of(index);
  if (window == nullptr) return std::nullopt;
  const std::string_view written = window->line(static_cast<std::size_t>(index - window->first));
  // An empty line marks a record that could not be read, so it matches no row.
  if (written.empty() || written != line) return std::nullopt;
  return number;
}

// The pointer leads into the current window's records. It holds until record_of() moves to another
// window, which may set writers on this one again.
const PhoneBookRecord* RewrittenRows::written_record(std::uint64_t number) {
  const Window& window = windows_[current_];
  const std::uint64_t index = number - 1;
  if (number == 0 || index < window.first || index - window.first >= window.count) return nullptr;
  const auto at = static_cast<std::size_t>(index - window.first);
  return window.line(at).empty() ? nullptr : &window.records[at];
}

std::string_view RewrittenRows::Window::line(std::size_t at) const {
  // ends counts from the start of the chunk's text: record 512 of a window opens chunk 1 at 0, and
  // record 513 begins at ends[512].
  const std::size_t begin = at % kChunk == 0 ? 0 : ends[at - 1];
  return std::string_view(texts[at / kChunk]).substr(begin, ends[at] - begin);
}

const RewrittenRows::Window* RewrittenRows::window_of(std::uint64_t index) {
  Window& current = windows_[current_];
  // Read without the lock: finish() has seen all chunks of the current window done, and writers
  // are set on the other one alone.
  if (index >= current.first && index - current.first < current.count) return &current;
  const std::uint64_t first = index - index % kWindow;
  const bool in_order = current.first == UINT64_MAX || first == current.first + kWindow;
  std::unique_lock lock(mutex_);
  if (!writers_started_) start_writers();
  Window& other = windows_[1 - current_];
  if (other.first != first) {
    // Rows in another order than the book's (a table sorted by a column) would have a
    // window written for each: another waits until the rows have used up half of one's
    // worth, and a row before then is read the plain way.
    if (!in_order && rows_since_window_ < kWindow / 2) return nullptr;
    // What was written ahead is not wanted.
    if (writing_ == &other) {
      // Cutting chunks to those already handed out stops writers taking more. With 3 of 8 taken
      // and 2 done, the wait is for the third, whose writer still uses the buffers start() is
      // about to resize.
      other.chunks = other.next_chunk;
      done_.wait(lock, [&] { return other.chunks_done == other.chunks; });
      writing_ = nullptr;
    }
    start(other, first);
  }
  finish(other, lock);
  current_ = 1 - current_;
  rows_since_window_ = 0;
  // The window just left is reused for the one ahead. The bound keeps start() from a first past
  // the book's end, where its count would wrap.
  if (in_order && first + kWindow < old_.count()) start(windows_[1 - current_], first + kWindow);
  return &windows_[current_];
}

void RewrittenRows::start(Window& window, std::uint64_t first) {
  window.first = first;
  // The last window may be short: in a book of 5000 records the one at 4096 has 904, in 2 chunks.
  window.count = std::min(kWindow, old_.count() - first);
  window.records.resize(static_cast<std::size_t>(window.count));
  window.chunks = (window.count + kChunk - 1) / kChunk;
  window.texts.resize(static_cast<std::size_t>(window.chunks));
  window.ends.resize(static_cast<std::size_t>(window.count));
  window.next_chunk = 0;
  window.chunks_done = 0;
  writing_ = &window;
  work_.notify_all();
}

// lock is held on entry and on return, and let go while a chunk is written. The caller takes
// chunks itself, so the window gets done even with no writer threads.
void RewrittenRows::finish(Window& window, std::unique_lock<std::mutex>& lock) {
  if (!own_writer_) own_writer_ = std::make_unique<LineWriter>(form_, encoding_);
  while (window.next_chunk < window.chunks) {
    const std::uint64_t chunk = window.next_chunk++;
    lock.unlock();
    write_chunk(window, chunk, *own_writer_);
    lock.lock();
    // No notify is needed, as the rows' thread is the one that waits on done_.
    ++window.chunks_done;
  }
  done_.wait(lock, [&] { return window.chunks_done == window.chunks; });
  if (writing_ == &window) writing_ = nullptr;
}

// Runs unlocked because each chunk has its own text and its own range of records and ends, all
// sized beforehand by start().
void RewrittenRows::write_chunk(Window& window, std::uint64_t chunk, LineWriter& writer) {
  const auto begin = static_cast<std::size_t>(chunk * kChunk);
  const auto end = static_cast<std::size_t>(std::min(window.count, (chunk + 1) * kChunk));
  std::size_t count = 0;
  if (!old_.read(window.first + begin, std::span(window.records).subspan(begin, end - begin), count)
           .ok())
    count = 0;
  std::string& text = window.texts[static_cast<std::size_t>(chunk)];
  text.clear();
  for (std::size_t i = begin; i < end; ++i) {
    const std::uint64_t index = window.first + i;
    if (i - begin < count)
      text += without_line_end(
          writer.formatter.line(index + 1, index * kRecordSize, window.records[i]));
    // Set for unread records too: their end equals the one before, which makes their line empty.
    window.ends[i] = static_cast<std::uint32_t>(text.size());
  }
}

void RewrittenRows::serve() {
  LineWriter writer(form_, encoding_);
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] {
      return stopping_ || (writing_ != nullptr && writing_->next_chunk < writing_->chunks);
    });
    if (stopping_) return;
    Window& window = *writing_;
    const std::uint64_t chunk = window.next_chunk++;
    lock.unlock();
    write_chunk(window, chunk, writer);
    lock.lock();
    // The chunk is counted after it is written and under the lock, so the window is not reused
    // while this thread still holds a reference to it.
    if (++window.chunks_done == window.chunks) done_.notify_all();
  }
}

void RewrittenRows::start_writers() {
  writers_started_ = true;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // The rows' own thread writes too, when it waits: a book of one chunk needs no other.
  const std::uint64_t chunks = (old_.count() + kChunk - 1) / kChunk;
  // With 8 cores and 5000 records, 10 chunks, this is min(7, 8, 9) = 7. Neither subtraction wraps:
  // cores is at least 1, and record_of() lets no row through for an empty book.
  const auto writers = static_cast<std::size_t>(
      std::min<std::uint64_t>({cores - 1, kMostWriters, chunks - 1}));
  for (std::size_t i = 0; i < writers; ++i) {
    try {
      writers_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
      break;  // fewer writers, or none: the rows' thread writes what they leave
    }
  }
}

}  // namespace pbload::edit
