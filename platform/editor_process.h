// What an editor session needs of the system: a private folder for the table, the
// person's editor, and questions on the terminal. One side for POSIX
// (editor_process_posix.cc) and one for Windows (editor_process_win32.cc); where they
// differ, each says so below.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace pbload {

// A folder only this user may enter: mode 0700 under $TMPDIR, else /tmp; on Windows an
// access list naming this user alone, under the user's temp folder (GetTempPath: %TMP%,
// %TEMP%, else the profile's). Removed with what it holds when the object goes, unless
// kept.
class PrivateFolder {
 public:
  PrivateFolder() = default;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();

  std::error_code make();
  // Creates name in the folder, readable and writable by this user only (0600; on Windows
  // the folder's access list, which it inherits).
  std::error_code write(const std::string& name, std::string_view text);
  // The path of name in the folder, with the system's own separator.
  std::string path_of(const std::string& name) const;
  // Leaves the folder and its files for the person.
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

// The system's own editor, for a person who names none: editor when the system has one,
// else vi; on Windows notepad.
std::string system_editor();

// Runs editor on file through the shell, as "editor 'file'", and waits for it; an interrupt
// from the keyboard meanwhile is the editor's, not this program's. On Windows through
// cmd /c, as editor "%PBEDIT_TABLE%", that variable of the editor's environment holding
// file: cmd would expand a % of the name itself. The editor's exit status, or an error when
// it could not be run or ended by a signal.
std::error_code run_editor(const std::string& editor, const std::string& file, int& status);

// Asks question on the terminal (the console's CONIN$ and CONOUT$ on Windows; standard
// input and error where there is none) until the answer starts with one of choices, and
// returns that; 0 when the input ends.
char ask_on_terminal(const std::string& question, std::string_view choices);

// text quoted for the shell run_editor uses: for the POSIX shell in single quotes, each '
// as '\''; for cmd in double quotes (a Windows file name holds none).
std::string shell_quoted(std::string_view text);

}  // namespace pbload
