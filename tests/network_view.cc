#include "tests/network_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "loader/load_buffers.h"
#include "tests/listing.h"

namespace pbload::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool run_quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

FedLoad::FedLoad(const fs::path& folder, const fs::path& fifo, const fs::path& book_path)
    : listing_(numbered_listing(static_cast<int>(records_in_batches(1)) + 1, 7000)) {
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  feed_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(::fcntl(feed_, F_SETPIPE_SZ, 1 << 20), static_cast<int>(listing_.size()));
  EXPECT_EQ(::write(feed_, listing_.data(), listing_.size()),
            static_cast<ssize_t>(listing_.size()));
  const std::uintmax_t before = fs::file_size(book_path);
  child_ = std::make_unique<Child>(PBLOAD_BINARY, std::vector<std::string>{fifo.string()},
                                   ChildOptions{.directory = folder});
  const auto first_batch = static_cast<std::uintmax_t>(records_in_batches(1) * kRecordSize);
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < deadline && !appended_;
       std::this_thread::sleep_for(2ms)) {
    std::error_code error;
    appended_ = fs::file_size(book_path, error) >= before + first_batch;
  }
}

FedLoad::~FedLoad() { close_feed(); }

std::string FedLoad::records() const { return records_for(listing_); }

ChildResult FedLoad::finish() {
  close_feed();
  return child_->wait();
}

void FedLoad::close_feed() {
  if (feed_ >= 0) ::close(feed_);
  feed_ = -1;
}

}  // namespace pbload::testing
