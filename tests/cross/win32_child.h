// Starting the real programs under Windows (or wine) and collecting what they leave.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace pbload::testing {

struct RunResult {
  DWORD exit_code = 0;
  std::string out;
  std::string err;
};

// The folder of this test program, where the programs under test are built too.
std::filesystem::path own_directory();

// program (a file beside this test) started with arguments as one raw command line, as
// a shell would pass it, in directory, with its standard output and error on pipes.
class Win32Child {
 public:
  Win32Child(const std::string& program, const std::string& arguments,
             const std::filesystem::path& directory);
  Win32Child(const Win32Child&) = delete;
  Win32Child& operator=(const Win32Child&) = delete;

  // Ends the process at once: no handler runs, as in a crash or a power cut.
  void kill();
  RunResult wait();

 private:
  HANDLE out_ = nullptr;
  HANDLE err_ = nullptr;
  PROCESS_INFORMATION process_{};
};

RunResult run_program(const std::string& program, const std::string& arguments,
                      const std::filesystem::path& directory);

// A fresh folder, removed again with the object.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Whole files through the Windows API; readers share with writers.
std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace pbload::testing
