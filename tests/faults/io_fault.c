/* An LD_PRELOAD library that makes chosen I/O calls on one file fail.
 *
 * IO_FAULT_FILE   the file whose calls are counted (matched by device and inode)
 * IO_FAULT        faults, comma-separated: CALL:N:ERRNO[:sticky] makes the Nth call of
 *                 CALL on that file fail with ERRNO (and every later one when sticky).
 *                 CALL is read, write, writev, fdatasync, fsync, ftruncate or close.
 * IO_FAULT_LOG    a file that gets one line per failure injected.
 */
#define _GNU_SOURCE
/* Both ftruncate and ftruncate64 are defined here by their own names, which the build's
 * _FILE_OFFSET_BITS=64 would turn into one. */
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

enum { kRead, kWrite, kWritev, kFdatasync, kFsync, kFtruncate, kClose, kCalls };
static const char* const kCallNames[kCalls] = {"read",  "write",     "writev", "fdatasync",
                                               "fsync", "ftruncate", "close"};

struct fault { int call, on_call, error, sticky; };
static struct fault faults[8];
static int fault_count = -1; /* -1: not parsed yet */
static int counts[kCalls];

static void parse_faults(void) {
  fault_count = 0;
  const char* next = getenv("IO_FAULT");
  char name[16];
  int on_call, error, consumed;
  while (next && fault_count < 8 &&
         sscanf(next, "%15[a-z]:%d:%d%n", name, &on_call, &error, &consumed) == 3) {
    next += consumed;
    struct fault* f = &faults[fault_count++];
    f->call = -1;
    for (int i = 0; i < kCalls; ++i) if (strcmp(name, kCallNames[i]) == 0) f->call = i;
    f->on_call = on_call;
    f->error = error;
    f->sticky = strncmp(next, ":sticky", 7) == 0;
    if (f->sticky) next += 7;
    if (*next == ',') ++next;
  }
}

static int is_target(int fd) {
  const char* path = getenv("IO_FAULT_FILE");
  struct stat target, file;
  return path && stat(path, &target) == 0 && fstat(fd, &file) == 0 &&
         target.st_dev == file.st_dev && target.st_ino == file.st_ino;
}

static void log_failure(int call, int count) {
  const char* path = getenv("IO_FAULT_LOG");
  if (!path) return;
  char line[64];
  int length = snprintf(line, sizeof line, "%s %d\n", kCallNames[call], count);
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t (*real_write)(int, const void*, size_t) = dlsym(RTLD_NEXT, "write");
  real_write(fd, line, (size_t)length);
  int (*real_close)(int) = dlsym(RTLD_NEXT, "close");
  real_close(fd);
}

/* 0 to let the call through, or the errno it must fail with. */
static int injected_error(int call, int fd) {
  if (fault_count < 0) parse_faults();
  if (fault_count == 0 || !is_target(fd)) return 0;
  int count = ++counts[call];
  for (int i = 0; i < fault_count; ++i) {
    const struct fault* f = &faults[i];
    if (f->call == call && (count == f->on_call || (f->sticky && count > f->on_call))) {
      log_failure(call, count);
      return f->error;
    }
  }
  return 0;
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))
#define FAIL_OR_PASS(call, fd)           \
  do {                                   \
    int error = injected_error(call, fd); \
    if (error) {                         \
      errno = error;                     \
      return -1;                         \
    }                                    \
  } while (0)

ssize_t read(int fd, void* buffer, size_t count) {
  FAIL_OR_PASS(kRead, fd);
  return NEXT(read)(fd, buffer, count);
}
ssize_t write(int fd, const void* buffer, size_t count) {
  FAIL_OR_PASS(kWrite, fd);
  return NEXT(write)(fd, buffer, count);
}
ssize_t writev(int fd, const struct iovec* parts, int count) {
  FAIL_OR_PASS(kWritev, fd);
  return NEXT(writev)(fd, parts, count);
}
int fdatasync(int fd) {
  FAIL_OR_PASS(kFdatasync, fd);
  return NEXT(fdatasync)(fd);
}
int fsync(int fd) {
  FAIL_OR_PASS(kFsync, fd);
  return NEXT(fsync)(fd);
}
int ftruncate(int fd, off_t length) {
  FAIL_OR_PASS(kFtruncate, fd);
  return NEXT(ftruncate)(fd, length);
}
int ftruncate64(int fd, off64_t length) {
  FAIL_OR_PASS(kFtruncate, fd);
  return NEXT(ftruncate64)(fd, length);
}
int close(int fd) {
  /* A failed close still frees the descriptor, as on Linux. */
  int error = injected_error(kClose, fd);
  int result = NEXT(close)(fd);
  if (error) {
    errno = error;
    return -1;
  }
  return result;
}
