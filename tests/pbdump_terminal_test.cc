// pbdump on a pseudo-terminal: the text table fits the terminal's width (or COLUMNS) and
// the file's numbers, the texts come in the locale's character set with every control
// character escaped; into a pipe, the full table in UTF-8.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>

#include "tests/child_process.h"
#include "tests/listing.h"

namespace pbload::testing {
namespace {

namespace fs = std::filesystem;

// What pbdump shows on a terminal of columns columns with LC_ALL=locale (and COLUMNS when
// given), its CR LF line ends (the terminal's own) made LF again.
std::string run_on_terminal(const std::vector<std::string>& arguments, const fs::path& directory,
                            unsigned short columns, const std::string& locale,
                            const char* columns_variable = nullptr) {
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 40;
  int terminal = -1;
  pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(PBDUMP_BINARY)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    ::setenv("LC_ALL", locale.c_str(), 1);
    if (columns_variable != nullptr) {
      ::setenv("COLUMNS", columns_variable, 1);
    } else {
      ::unsetenv("COLUMNS");
    }
    ::execv(PBDUMP_BINARY, argv.data());
    ::_exit(127);
  }
  std::string shown;
  char buffer[4096];
  for (;;) {
    ssize_t count = ::read(terminal, buffer, sizeof buffer);
    if (count > 0) {
      shown.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      break;  // EIO once the program has ended and closed its side
    }
  }
  ::close(terminal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::string lf;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (!(shown[i] == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n')) lf += shown[i];
  }
  return lf;
}

// The widest line in terminal columns, a UTF-8 character taking one.
std::size_t widest_line(const std::string& text) {
  std::size_t widest = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::size_t width =
        static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) {
          return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    widest = std::max(widest, width);
  }
  return widest;
}

std::string to_hex(int byte) {
  const char* digits = "0123456789ABCDEF";
  return {digits[byte >> 4], digits[byte & 15]};
}

class PbdumpTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string listing = read_file(fs::path(PBLOAD_SOURCE_DIR) / "sample/listing.txt");
    listing += listing_line({.wide_text = "Gr\xfcnwald, J\xf6rg and the long name of a firm",
                             .mid_text = "Stra\xdf"
                                         "e 1 in a long place name"}) +
               "\n";
    write_file(dir_ / "in.txt", listing);
    ASSERT_EQ(run_pbload({"in.txt"}, {.directory = dir_.path()}).exit_status, 0);
  }

  TempDir dir_;
};

TEST_F(PbdumpTerminal, TheTableFitsTheTerminalWidth) {
  const std::string piped = Child(PBDUMP_BINARY, {}, {.directory = dir_.path()}).wait().out;
  EXPECT_GT(widest_line(piped), 100u);
  struct Width {
    unsigned short columns;
    std::vector<std::string> arguments;
    bool cut;  // whether some text must be cut to fit
  };
  const Width widths[] = {
      {40, {}, true},   {50, {}, true},   {60, {}, true},           {66, {}, true},
      {67, {}, true},   {72, {}, true},   {80, {}, true},           {100, {}, false},
      {120, {}, false}, {200, {}, false}, {50, {"--offset"}, true}, {80, {"--offset"}, true},
  };
  for (const Width& row : widths) {
    std::string shown = run_on_terminal(row.arguments, dir_.path(), row.columns, "C.UTF-8");
    std::string at = std::to_string(row.columns) + " " + ::testing::PrintToString(row.arguments);
    bool whole = row.columns >= widest_line(piped);
    // A terminal wide enough shows the table as a pipe gets it.
    if (whole) {
      EXPECT_EQ(shown, piped) << at;
    }
    EXPECT_LE(widest_line(shown), row.columns) << at << "\n" << shown;
    // The offset leaves first, unless asked for; the numbers and kind codes stay whole.
    bool offset = whole || !row.arguments.empty();
    EXPECT_EQ(shown.find("offset") != std::string::npos, offset) << at << "\n" << shown;
    EXPECT_NE(shown.find(offset ? "\n13  14304   " : "\n13  "), std::string::npos) << at;
    // Cut texts end in an ellipsis.
    EXPECT_NE(shown.find("Gr\xc3\xbcnwald"), std::string::npos) << at;
    EXPECT_EQ(shown.find("\xe2\x80\xa6") != std::string::npos, row.cut) << at << "\n" << shown;
  }
  // COLUMNS, when set, is the user's word over the window's.
  EXPECT_LE(widest_line(run_on_terminal({}, dir_.path(), 200, "C.UTF-8", "70")), 70u);
  EXPECT_EQ(run_on_terminal({}, dir_.path(), 200, "C.UTF-8", "junk"), piped);
}

// The number columns are as wide as the file's largest record number and offset, so a
// small book leaves its texts more room and a huge one never cuts a number, its offset
// kept on request.
TEST(PbdumpTableSize, NumberColumnsFitTheFile) {
  TempDir dir;
  write_file(dir / "PHONEBK",
             records_for(read_file(fs::path(PBLOAD_SOURCE_DIR) / "sample/listing.txt")));
  std::string twelve = run_on_terminal({"-n", "2"}, dir.path(), 80, "C.UTF-8");
  EXPECT_EQ(twelve,
            "#  wide                       mid                    composite   short      kind\n"
            "1  Amberly, Hugo              12 Linden Walk         120-XYZ     0301       1\n"
            "2  Brightwater Bakery         4 Mill Lane            -42-AB      0412       3\n");
  // Ten million records, all but the first twelve a hole in a sparse file.
  fs::resize_file(dir / "PHONEBK", std::uint64_t{10'000'000} * kRecordSize);
  std::string huge = run_on_terminal({"--skip=9999998", "--offset"}, dir.path(), 80, "C.UTF-8");
  EXPECT_EQ(huge.substr(0, huge.find("wide")), "#         offset       ");
  EXPECT_NE(huge.find("\n9999999   11919997616  "), std::string::npos) << huge;
  EXPECT_NE(huge.find("\n10000000  11919998808  "), std::string::npos) << huge;
  EXPECT_LE(widest_line(huge), 80u) << huge;
}

TEST_F(PbdumpTerminal, TextsComeInTheLocalesCharacterSet) {
  struct Row {
    std::vector<std::string> arguments;
    std::string locale;
    std::string shown;  // what must be somewhere in the output
  };
  const Row rows[] = {
      {{"-f", "tsv"}, "C.UTF-8", "Gr\xc3\xbcnwald, J\xc3\xb6rg"},
      {{"-f", "tsv"}, "C", "Gr?nwald, J?rg"},  // ASCII has no u umlaut
      {{"-f", "tsv", "-e", "raw"}, "C", "Gr\xfcnwald, J\xf6rg"},
      {{"-f", "listing"}, "C.UTF-8", "Gr\xfcnwald, J\xf6rg"},
  };
  for (const Row& row : rows) {
    std::string shown = run_on_terminal(row.arguments, dir_.path(), 200, row.locale);
    EXPECT_NE(shown.find(row.shown), std::string::npos) << row.locale << " " << row.arguments[1];
  }
}

// Every control byte a text can hold, C0, DEL and C1, reaches the terminal escaped, in the
// table as in TSV, whichever character set makes it a control character.
TEST(PbdumpControlBytes, AreEscapedOnTheTerminal) {
  std::string c0;
  for (char byte = 1; byte < 0x20; ++byte) {
    if (byte != '\n') c0 += byte;  // a line feed would end the listing line
  }
  std::string c1;
  for (int byte = 0x80; byte < 0xA0; ++byte) c1 += static_cast<char>(byte);
  TempDir dir;
  write_file(dir / "PHONEBK",
             records_for(listing_line({.wide_text = c0 + "\x7f", .mid_text = c1.substr(0, 21)}) +
                         "\n" + listing_line({.wide_text = c1}) + "\n" +
                         listing_line({.wide_text = "csi \xc2\x9b"
                                                    "31m"}) +
                         "\n"));
  std::string c0_escaped = "\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\t\\x0B\\x0C\\r\\x0E\\x0F";
  for (int byte = 0x10; byte < 0x20; ++byte) c0_escaped += "\\x" + to_hex(byte);
  c0_escaped += "\\x7F";
  std::string c1_escaped;
  for (int byte = 0x80; byte < 0xA0; ++byte) c1_escaped += "\\u00" + to_hex(byte);
  struct Row {
    std::vector<std::string> arguments;
    std::vector<std::string> shown;  // each somewhere in the output
  };
  const Row rows[] = {
      // Windows-1252 leaves five bytes undefined: they keep their C1 code points.
      {{"-f", "tsv"}, {c0_escaped, "\\u0081", "\\u008D", "\\u008F", "\\u0090", "\\u009D"}},
      {{"-f", "tsv", "-e", "ISO-8859-1"}, {c0_escaped, c1_escaped}},
      // The table cuts a text at its column's width: the escapes that fit.
      {{"-f", "text", "-e", "ISO-8859-1"}, {"\\x01\\x02\\x03", "\\u0080\\u0081\\u0082"}},
      {{"-f", "tsv", "-e", "UTF-8"}, {c0_escaped, "csi \\u009B31m"}},
      {{"-f", "text", "-e", "UTF-8"}, {"csi \\u009B31m"}},
  };
  for (const Row& row : rows) {
    std::string shown = run_on_terminal(row.arguments, dir.path(), 400, "C.UTF-8");
    for (const std::string& part : row.shown) {
      EXPECT_NE(shown.find(part), std::string::npos)
          << part << " in " << ::testing::PrintToString(row.arguments) << "\n"
          << shown;
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
      auto byte = static_cast<unsigned char>(shown[i]);
      bool c1_character = byte == 0xC2 && i + 1 < shown.size() &&
                          (static_cast<unsigned char>(shown[i + 1]) & 0xE0) == 0x80;
      // Tabs and line feeds here are TSV's own separators and line ends.
      bool own = byte == '\t' || byte == '\n';
      ASSERT_FALSE((byte < 0x20 && !own) || byte == 0x7F || c1_character)
          << "raw control byte at " << i << " in " << ::testing::PrintToString(row.arguments);
    }
  }
}

// Wide characters take two columns and combining marks none, so every row of the table
// keeps its columns at 80 and a cut never splits a character.
TEST(PbdumpTableSize, WideAndCombiningCharactersKeepTheColumns) {
  TempDir dir;
  const std::string kanji = "\xe5\xb1\xb1\xe7\x94\xb0";  // two wide characters
  const std::string o_umlaut = "o\xcc\x88";              // o and a combining diaeresis
  std::string listing;
  for (const std::string& name : {std::string("Plain"), kanji + kanji + kanji, kanji + " Ltd",
                                  "Bj" + o_umlaut + "rk, J" + o_umlaut + "rg",
                                  kanji + kanji + kanji + kanji + kanji + kanji + kanji}) {
    listing += listing_line({.wide_text = name, .mid_text = "Street"}) + "\n";
  }
  write_file(dir / "PHONEBK", records_for(listing));
  EXPECT_EQ(
      run_on_terminal({"-e", "UTF-8"}, dir.path(), 80, "C.UTF-8"),
      "#  wide                       mid                    composite   short      kind\n"
      "1  Plain                      Street                 0-                     0\n"
      "2  \u5c71\u7530\u5c71\u7530\u5c71\u7530               Street                 0-    "
      "                 0\n"
      "3  \u5c71\u7530 Ltd                   Street                 0-                     0\n"
      "4  Bjo\u0308rk, Jo\u0308rg                Street                 0-                     0\n"
      "5  \u5c71\u7530\u5c71\u7530\u5c71\u7530\u5c71\u7530\u5c71\u7530\u5c71\u7530\u2026  "
      "Street                 0-                     0\n");
}

// In a locale without the ellipsis, a cut text and a character the locale cannot show
// are told apart.
TEST_F(PbdumpTerminal, CutAndUnshowableHaveDistinctMarkers) {
  std::string shown = run_on_terminal({}, dir_.path(), 80, "C");
  EXPECT_NE(shown.find("\n13  Gr?nwald, J?rg and the ~  Stra?e 1 in a long pl  "),
            std::string::npos)
      << shown;
}

}  // namespace
}  // namespace pbload::testing
