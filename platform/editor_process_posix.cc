// The editor session on POSIX: mkdtemp, the editor as a shell command through system(),
// and /dev/tty.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/editor_process.h"
#include "platform/fd_posix.h"

namespace pbload {

// Carries an editing session on POSIX: a folder made by mkdtemp holds the table, the shell runs
// the editor on it, and questions go to the terminal. make() has to succeed before path_of() and
// write() are of use, as both build on path_. That path is set on success alone, so after a failed
// make(), as after keep(), the destructor removes nothing.
PrivateFolder::~PrivateFolder() {
  if (path_.empty() || kept_) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::error_code PrivateFolder::make() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pbedit.XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable copy that ends in a null.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) return last_error();  // mode 0700
  path_ = name.data();
  return {};
}

std::string PrivateFolder::path_of(const std::string& name) const {
  return path_ + "/" + name;
}

std::error_code PrivateFolder::write(const std::string& name, std::string_view text) {
  // O_EXCL makes a name that already exists an error, so a second write to it fails instead of
  // replacing the file.
  UniqueFd fd(
      ::open(path_of(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return last_error();
  if (std::error_code error = write_all(fd.get(), std::as_bytes(std::span(text)))) return error;
  return fd.close();
}

namespace {

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    std::size_t colon = folders.find(':');
    std::string folder(folders.substr(0, colon));
    // An empty entry means the current folder: "/bin::/usr/bin" is searched as /bin, then ., then
    // /usr/bin.
    if (folder.empty()) folder = ".";
    if (::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    folders.remove_prefix(colon + 1);
  }
}

}  // namespace

std::string system_editor() {
  return on_path("editor") ? "editor" : "vi";
}

std::string shell_quoted(std::string_view text) {
  // Within single quotes only ' is special to the shell, so each one closes the quotes, stands
  // escaped and opens them again: it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::error_code run_editor(const std::string& editor, const std::string& file, int& status) {
  std::fflush(nullptr);
  // system() ignores SIGINT and SIGQUIT here while the editor runs, as a shell would.
  int result = std::system((editor + " " + shell_quoted(file)).c_str());
  if (result == -1) return last_error();
  if (!WIFEXITED(result)) return std::make_error_code(std::errc::interrupted);
  status = WEXITSTATUS(result);
  // The shell exits with 127 when it finds no such command. An editor that itself exits with 127
  // is reported the same way.
  if (status == 127) return std::make_error_code(std::errc::no_such_file_or_directory);
  return {};
}

char ask_on_terminal(const std::string& question, std::string_view choices) {
  // Without a terminal (a session of its own, as under a script), standard input answers.
  UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  int in = tty.valid() ? tty.get() : STDIN_FILENO;
  int out = tty.valid() ? tty.get() : STDERR_FILENO;
  while (true) {
    if (write_all(out, std::as_bytes(std::span(question)))) return 0;
    std::string answer;
    // Reading one byte at a time leaves whatever follows the line end for the next question.
    char c = 0;
    while (retry_interrupted([&] { return ::read(in, &c, 1); }) == 1 && c != '\n') answer += c;
    if (answer.empty() && c != '\n') return 0;  // the terminal ended
    const std::string echoed = answer + "\n";   // the answer, where no terminal shows it
    if (!tty.valid()) (void)write_all(out, std::as_bytes(std::span(echoed)));
    // With choices "yn", the answer "yes" returns 'y', while "maybe" or an empty line asks again.
    if (!answer.empty() && choices.find(answer.front()) != std::string_view::npos)
      return answer.front();
  }
}

}  // namespace pbload
