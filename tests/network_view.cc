/*
 * Runs a server in a network namespace of its own and plays out meetings between programs that
 * reach one phone book from two folders. LoopbackNamespace starts the server through unshare,
 * waits until that process has become the server, and from then on finds the namespace's processes
 * by comparing /proc links with the identity it stored. FedLoad fills a FIFO before it starts the
 * loader, which then stays in the middle of its run until the feed is closed. The scenarios at the
 * end use that pause to start a second loader or an edit, or to kill the load, and then compare
 * the whole book with the bytes expected.
 */
#include "tests/network_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "loader/load_buffers.h"
#include "tests/listing.h"

namespace pbload::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool run_quietly(const std::string& command) {
  // The redirection is added as text, so in a list such as "a && b" it silences b alone.
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

namespace {

// What a /proc link reads, or "" once its process is gone (a zombie's too).
std::string link_text(const fs::path& path) {
  std::error_code error;
  return fs::read_symlink(path, error).string();
}

fs::path proc(pid_t pid) { return fs::path("/proc") / std::to_string(pid); }

}  // namespace

std::string missing_network_namespace() {
  for (const char* program : {"/usr/bin/unshare", "/usr/bin/nsenter", "/usr/sbin/ip"}) {
    if (!fs::exists(program)) return std::string(program) + " is not installed";
  }
  // Having the programs installed does not show that this user may make a namespace, so one is
  // made and dropped as a trial.
  if (!run_quietly("unshare --net true")) return "no network namespace may be made (unshare --net)";
  return "";
}

// The shell takes the word after its script as $0 and the rest as "$@", so program and arguments
// need no quoting. If the loopback cannot be brought up, && keeps the server from starting and the
// process ends. Each exec keeps the process number, so server_->pid() becomes the server's own.
LoopbackNamespace::LoopbackNamespace(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     const fs::path& folder) {
  // unshare execs the shell, which execs the server: one process, the namespace's first.
  std::vector<std::string> command{"--net", "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\"",
                                   program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  server_ = std::make_unique<Child>("/usr/bin/unshare", command, ChildOptions{.directory = folder});
  namespace_path_ = (proc(server_->pid()) / "ns" / "net").string();
  wait_until_serving(program);
}

LoopbackNamespace::~LoopbackNamespace() {
  end_processes();
  EXPECT_EQ(programs(), std::vector<std::string>{}) << "left running in the test's network namespace";
}

std::string LoopbackNamespace::joined(const std::string& command) const {
  // The path leads through the server's /proc entry, so it serves while that process exists. In a
  // list of commands just the first would join the namespace.
  return "nsenter --net=" + namespace_path_ + " " + command;
}

// /proc/PID/net/tcp shows the sockets of that process's namespace, a listening one with
// its port in hexadecimal and state 0A.
bool LoopbackNamespace::wait_until_listening(int port) const {
  char wanted[8];
  // Four digits with leading zeros, as the table prints them: port 8080 gives ":1F90". The colon
  // makes the match cover the whole port, not the tail of something longer.
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  const fs::path sockets = proc(server_->pid()) / "net" / "tcp";
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
    // Opened anew each round to get the present sockets. The heading line is parsed like the rest
    // and matches nothing.
    std::ifstream table(sockets);
    std::string line;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (local.ends_with(wanted) && state == "0A") return true;
    }
  }
  return false;
}

std::vector<pid_t> LoopbackNamespace::processes() const {
  std::vector<pid_t> found;
  // Without this an empty identity would equal the empty link text of processes that are gone or
  // may not be read, and end_processes() would send SIGKILL to them.
  if (identity_.empty()) return found;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (link_text(entry.path() / "ns" / "net") == identity_) found.push_back(std::stoi(name));
  }
  return found;
}

std::vector<std::string> LoopbackNamespace::programs() const {
  std::vector<std::string> names;
  for (pid_t pid : processes()) {
    std::string name;
    std::getline(std::ifstream(proc(pid) / "comm"), name);
    // A process may end between the search and this read, which leaves its name empty.
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// Once the first process is the server, the namespace is made and its loopback is up.
void LoopbackNamespace::wait_until_serving(const std::string& program) {
  std::error_code error;
  // The exe link reads as a resolved path, so program must be resolved too or a symbolic link to
  // the server would never match.
  const std::string server = fs::canonical(program, error).string();
  const fs::path executable = proc(server_->pid()) / "exe";
  std::string running = link_text(executable);
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       running != server && !running.empty() && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(5ms))
    running = link_text(executable);
  // Never the test's own namespace: ending this one ends every process in it.
  if (std::string identity = link_text(namespace_path_); identity != link_text("/proc/self/ns/net"))
    identity_ = identity;
  if (running != server)
    failure_ = program + " did not start in a network namespace of its own with its loopback up";
  else if (identity_.empty())
    failure_ = program + " runs in the test's own network namespace";
}

// The server asked to end first, as a person would, so that it ends its own processes;
// then whatever is still in the namespace killed.
void LoopbackNamespace::end_processes() {
  server_->send(SIGTERM);
  wait_until_empty();
  for (pid_t pid : processes()) ::kill(pid, SIGKILL);
  // kill() returns before the processes are gone, and the destructor checks for leftovers right
  // after this.
  wait_until_empty();
}

// Gives up after 5 seconds without reporting it; callers look at processes() again themselves.
void LoopbackNamespace::wait_until_empty() const {
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       !processes().empty() && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(10ms)) {
  }
}

// One line more than a batch holds, so that a full batch can be written while input is still
// awaited. Numbering from 7000 keeps these records apart from those of the seven-entry listing.
FedLoad::FedLoad(const fs::path& folder, const fs::path& fifo, const fs::path& book_path)
    : listing_(numbered_listing(static_cast<int>(records_in_batches(1)) + 1, 7000)) {
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening for both reading and writing does not wait for a reader on Linux. O_CLOEXEC keeps this
  // write end out of the loader, which would otherwise hold its own input open and never see its
  // end.
  feed_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  // Nobody reads yet, so the whole listing must fit in the pipe or the write below would block
  // forever.
  EXPECT_GE(::fcntl(feed_, F_SETPIPE_SZ, 1 << 20), static_cast<int>(listing_.size()));
  EXPECT_EQ(::write(feed_, listing_.data(), listing_.size()),
            static_cast<ssize_t>(listing_.size()));
  // Measured before the loader starts, so that its growth is counted from the right size.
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

// Runs before child_ is destroyed, so a load still waiting for input can come to its end.
FedLoad::~FedLoad() { close_feed(); }

std::string FedLoad::records() const { return records_for(listing_); }

ChildResult FedLoad::finish() {
  // Must come before the wait: the loader is waiting for the end of this input, and each would
  // wait for the other.
  close_feed();
  return child_->wait();
}

void FedLoad::close_feed() {
  if (feed_ >= 0) ::close(feed_);
  // finish() and the destructor both come here; the reset stops a second close from hitting a
  // descriptor that has since reused the number.
  feed_ = -1;
}

namespace {

ChildResult load_in(const ServedView& served, const std::filesystem::path& folder) {
  // The listing is named through the server folder in either case, so the working folder alone
  // decides from which side the book is reached.
  return run_pbload({(served.server / "in.txt").string()}, {.directory = folder});
}

std::string book_of(const ServedView& served) { return read_file(served.server / "PHONEBK"); }

}  // namespace

void second_loader_on_either_side_ends_with_status_8(const ServedView& served) {
  struct Side {
    const char* name;
    std::filesystem::path first, second;
  };
  // Carried over both rounds, as the second starts with the book the first left behind.
  std::string expected = served.before;
  for (const Side& side : {Side{"view first", served.view, served.server},
                           Side{"server first", served.server, served.view}}) {
    SCOPED_TRACE(side.name);
    // Each round needs its own FIFO name, because the first FIFO is still there and mkfifo fails
    // on an existing path.
    FedLoad first(side.first, served.root / (std::string("feed ") + side.name),
                  served.server / "PHONEBK");
    ASSERT_TRUE(first.appended());
    ChildResult second = load_in(served, side.second);
    EXPECT_EQ(second.exit_status, 8) << second.out;
    EXPECT_TRUE(second.out.ends_with(kOpenFailed)) << second.out;
    ChildResult committed = first.finish();
    EXPECT_EQ(committed.exit_status, 0) << committed.out;
    expected += first.records();
    EXPECT_TRUE(book_of(served) == expected)
        << std::filesystem::file_size(served.server / "PHONEBK") << " bytes, not "
        << expected.size();
    served.expect_nothing_beside();
  }
}

void edit_on_the_server_during_a_view_load_is_refused(const ServedView& served) {
  FedLoad load(served.view, served.root / "feed", served.server / "PHONEBK");
  ASSERT_TRUE(load.appended());
  Child edit(PBEDIT_BINARY, {"--delete=1"}, ChildOptions{.directory = served.server});
  ChildResult refused = edit.wait();
  EXPECT_EQ(refused.exit_status, 2) << refused.out << refused.err;
  ChildResult committed = load.finish();
  EXPECT_EQ(committed.exit_status, 0) << committed.out;
  EXPECT_TRUE(book_of(served) == served.before + load.records());
  served.expect_nothing_beside();
}

void killed_view_load_is_taken_back_and_nothing_committed_is_lost(const ServedView& served) {
  ASSERT_EQ(load_in(served, served.server).exit_status, 0);
  {
    FedLoad killed(served.view, served.root / "feed", served.server / "PHONEBK");
    ASSERT_TRUE(killed.appended());
    killed.kill();
    // Waits for the killed process, so the next load starts once it is gone.
    killed.finish();
  }
  ChildResult after = load_in(served, served.server);
  EXPECT_EQ(after.exit_status, 0) << after.out;
  ChildResult through_view = load_in(served, served.view);
  EXPECT_EQ(through_view.exit_status, 0) << through_view.out;
  // Three loads are committed, two on the server and one through the view. The killed load's
  // batch, numbered from 7000, must not appear among them.
  const std::string seven = records_for(numbered_listing(7));
  EXPECT_TRUE(book_of(served) == served.before + seven + seven + seven)
      << std::filesystem::file_size(served.server / "PHONEBK") << " bytes";
  served.expect_nothing_beside();
}

}  // namespace pbload::testing
