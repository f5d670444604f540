// What an editor session needs of the system: a private folder for the table, the
// person's editor, and questions on the terminal.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace pbload::edit {

// A folder only this user may enter (mode 0700) under $TMPDIR, else /tmp; removed with
// what it holds when the object goes, unless kept.
class PrivateFolder {
 public:
  PrivateFolder() = default;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();

  std::error_code make();
  // Creates name in the folder, readable and writable by this user only (0600).
  std::error_code write(const std::string& name, std::string_view text);
  std::string path_of(const std::string& name) const { return path_ + "/" + name; }
  // Leaves the folder and its files for the person.
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

// The editor a person chose: $VISUAL, else $EDITOR, else editor when the system has one,
// else vi.
std::string chosen_editor();

// Runs editor on file through the shell, as "editor 'file'", and waits for it. The editor's
// exit status, or an error when it could not be run or ended by a signal.
std::error_code run_editor(const std::string& editor, const std::string& file, int& status);

// Asks question on the terminal (standard input and error where there is none) until the
// answer starts with one of choices, and returns that; 0 when the input ends.
char ask_on_terminal(const std::string& question, std::string_view choices);

// text quoted for the POSIX shell: in single quotes, each ' as '\''.
std::string shell_quoted(std::string_view text);

}  // namespace pbload::edit
