#include "pbedit/progress_words.h"

#include <cstdlib>

#include "platform/console.h"

namespace pbload::edit {
namespace {

// A second, or what the tests set to see the words of a short step at once.
std::chrono::milliseconds words_after() {
  const char* setting = std::getenv("PBEDIT_TEST_PROGRESS_AFTER_MS");
  if (setting == nullptr || *setting == '\0') return std::chrono::seconds(1);
  return std::chrono::milliseconds(std::strtol(setting, nullptr, 10));
}

}  // namespace

ProgressWords::ProgressWords(std::FILE* err, Said step)
    : err_(err), after_(words_after()), start_(std::chrono::steady_clock::now()) {
  if (!is_terminal(err_)) return;
  words_ = "pbedit: " + words(step, {});
  if (after_.count() <= 0) show(std::chrono::seconds(0));
  ticker_ = std::thread([this] { tick(); });
}

ProgressWords::~ProgressWords() {
  if (!ticker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    over_ = true;
  }
  ended_.notify_one();
  ticker_.join();
  if (shown_ == 0) return;
  // Blanks over the line, then back to its start: what is said next begins there.
  const std::string blank = "\r" + std::string(shown_, ' ') + "\r";
  std::fwrite(blank.data(), 1, blank.size(), err_);
  std::fflush(err_);
}

void ProgressWords::tick() {
  std::unique_lock lock(mutex_);
  auto next = start_ + std::max(after_, std::chrono::milliseconds(0));
  if (shown_ > 0) next = start_ + std::chrono::seconds(1);
  while (!ended_.wait_until(lock, next, [this] { return over_; })) {
    show(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_));
    next += std::chrono::seconds(1);
  }
}

void ProgressWords::show(std::chrono::seconds so_far) {
  std::string line = words_;
  if (so_far.count() > 0) line += words(Said::seconds_so_far, {.count = static_cast<std::uint64_t>(so_far.count())});
  // Blanks over what is left of a longer line before.
  const std::size_t width = line.size();
  if (line.size() < shown_) line.append(shown_ - line.size(), ' ');
  line = "\r" + line;
  std::fwrite(line.data(), 1, line.size(), err_);
  std::fflush(err_);
  shown_ = std::max(shown_, width);
}

}  // namespace pbload::edit
