// A file that stands in for a program's standard output or error in a test of its run().
#pragma once

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace pbload::testing {

// Named for this process and this file alone: the Windows C runtime's tmpfile() names its
// files in one folder by a counter, so test processes side by side under wine meet each
// other's names and get no file.
class OutputFile {
 public:
  OutputFile() : name_(unique_name()), file_(std::fopen(name_.string().c_str(), "w+b")) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
    std::error_code ignored;
    std::filesystem::remove(name_, ignored);
  }

  // Null where the file could not be made; the test then fails on it, never writes to it.
  std::FILE* get() const { return file_; }
  // Everything written so far.
  std::string text() const {
    std::string text;
    if (file_ == nullptr) return text;
    std::fflush(file_);
    std::rewind(file_);
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, file_)) text.append(buffer, got);
    return text;
  }

 private:
  static std::filesystem::path unique_name() {
    static std::random_device seed;
    static unsigned long made = 0;
    return std::filesystem::temp_directory_path() /
           ("pbload-test-output-" + std::to_string(seed()) + "-" + std::to_string(++made));
  }

  std::filesystem::path name_;
  std::FILE* file_;
};

}  // namespace pbload::testing
