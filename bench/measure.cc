// Runs a command and prints its wall time, user and system CPU time, peak RSS, status, the
// page cache's peak growth while it ran (Cached of /proc/meminfo, sampled every 5 ms) and its
// minor page faults: measure COMMAND [ARGUMENT]...
//   -> "wall_s user_s sys_s max_rss_kib status cache_growth_kib minor_faults"
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// The Cached line of /proc/meminfo in KiB, or 0 where there is none.
long cached_kib() {
  static char text[8192];
  int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t count = read(fd, text, sizeof text - 1);
  close(fd);
  if (count <= 0) return 0;
  text[count] = '\0';
  const char* line = std::strstr(text, "\nCached:");
  return line ? std::strtol(line + 8, nullptr, 10) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: measure COMMAND [ARGUMENT]...\n");
    return 2;
  }
  const long cached_before = cached_kib();
  long cached_peak = cached_before;
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  // Sampled on a thread of its own, so that the wall time ends the moment the child does.
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done.load()) {
      cached_peak = std::max(cached_peak, cached_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  done = true;
  sampler.join();
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  std::printf("%.6f %.6f %.6f %ld %d %ld %ld\n", wall.count(), seconds(usage.ru_utime),
              seconds(usage.ru_stime), usage.ru_maxrss,
              WIFEXITED(status) ? WEXITSTATUS(status) : -1, cached_peak - cached_before,
              usage.ru_minflt);
  return 0;
}
