/* An LD_PRELOAD library that makes chosen I/O calls on one file fail.
 *
 * IO_FAULT_FILE   the file whose calls are counted (matched by device and inode)
 * IO_FAULT        faults, comma-separated: CALL:N:ERRNO[:sticky] makes the Nth call of
 *                 CALL on that file fail with ERRNO (and every later one when sticky).
 *                 CALL is read, write (write and pwrite), writev, fdatasync, fsync,
 *                 ftruncate, close, syncrange (sync_file_range) or fadvise (posix_fadvise).
 * IO_FAULT_LOG    a file that gets one line per failure injected.
 * IO_FAULT_NO_ATTRIBUTES  set: every extended-attribute call on any file fails "not
 *                 supported", as on a file system that keeps none.
 *
 * It can also kill the process instead, for crash tests:
 * IO_FAULT_DIE       CALL:N:before or CALL:N:after sends SIGKILL at the Nth call of CALL,
 *                    before or after the real call. CALL is write, fdatasync, fsync,
 *                    ftruncate, unlink, rename, create (an open with O_CREAT), setxattr,
 *                    removexattr or any (all of these counted together).
 * IO_FAULT_DIE_DIR   the folder whose files count: its own fsync (matched by inode), and
 * IO_FAULT_DIE_NAMES the comma-separated names in it (matched by name, since some do not
 *                    exist before the run).
 * IO_FAULT_DIE_SIGNAL the signal to send in place of SIGKILL, by number (2: an interrupt
 *                    that lands at exactly that call).
 * The line written to IO_FAULT_LOG says which call it died at: "die before fsync 2".
 */
#define _GNU_SOURCE
/* ftruncate, pwrite and their ...64 twins are defined here by their own names, which the
 * build's _FILE_OFFSET_BITS=64 would turn into one. */
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "folder_files.h"

enum { kRead, kWrite, kWritev, kFdatasync, kFsync, kFtruncate, kClose, kSyncRange, kFadvise,
       kGetxattr, kSetxattr, kRemovexattr, kCalls };
static const char* const kCallNames[kCalls] = {
    "read",      "write",     "writev",  "fdatasync", "fsync",       "ftruncate",
    "close",     "syncrange", "fadvise", "getxattr",  "setxattr",    "removexattr"};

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

/* The "die here" action: SIGKILL at the Nth matching call, before or after it. */
enum {
  kDieWrite,
  kDieFdatasync,
  kDieFsync,
  kDieFtruncate,
  kDieUnlink,
  kDieRename,
  kDieCreate,
  kDieSetxattr,
  kDieRemovexattr,
  kDieAny
};
static const char* const kDieNames[kDieAny + 1] = {
    "write",  "fdatasync", "fsync",    "ftruncate",   "unlink",
    "rename", "create",    "setxattr", "removexattr", "any"};

static struct {
  int parsed;
  int kind; /* -1: off */
  int on_call, after, count;
  char folder[PATH_MAX]; /* canonical */
  struct stat folder_status;
  char names[1024]; /* ",NAME,NAME," */
} die;

static void parse_die(void) {
  die.parsed = 1;
  die.kind = -1;
  const char* setting = getenv("IO_FAULT_DIE");
  const char* folder = getenv("IO_FAULT_DIE_DIR");
  const char* names = getenv("IO_FAULT_DIE_NAMES");
  char name[16], when[8];
  if (!setting || !folder || !names ||
      sscanf(setting, "%15[a-z]:%d:%7s", name, &die.on_call, when) != 3 ||
      !realpath(folder, die.folder) || stat(die.folder, &die.folder_status) != 0) {
    return;
  }
  snprintf(die.names, sizeof die.names, ",%s,", names);
  die.after = strcmp(when, "after") == 0;
  for (int i = 0; i <= kDieAny; ++i)
    if (strcmp(name, kDieNames[i]) == 0) die.kind = i;
}

static int die_armed(int kind) {
  if (!die.parsed) parse_die();
  return die.kind == kind || die.kind == kDieAny;
}

static int is_listed(const char* name) {
  if (!name[0]) return 0;
  char key[NAME_MAX + 3];
  snprintf(key, sizeof key, ",%s,", name);
  return strstr(die.names, key) != NULL;
}

/* Whether path, relative to dirfd, names a listed file in the folder. */
static int path_is_listed(int dirfd, const char* path) {
  char name[NAME_MAX + 1];
  return is_listed(folder_name_of_path(die.folder, dirfd, path, name));
}

/* Whether fd is a listed file in the folder, or (when folder_too) the folder itself. */
static int fd_is_listed(int fd, int folder_too) {
  struct stat status;
  if (folder_too && fstat(fd, &status) == 0 && status.st_dev == die.folder_status.st_dev &&
      status.st_ino == die.folder_status.st_ino) {
    return 1;
  }
  char name[NAME_MAX + 1];
  return is_listed(folder_name_of_fd(die.folder, fd, name));
}

/* Counts a matching call; true when it is the one to die at. */
#define DIE_DUE(kind, matches) (die_armed(kind) && (matches) && ++die.count == die.on_call)

static void die_now(int kind, int after_call) {
  if (after_call != die.after) return;
  const char* path = getenv("IO_FAULT_LOG");
  if (path) {
    char line[64];
    int length = snprintf(line, sizeof line, "die %s %s %d\n", after_call ? "after" : "before",
                          kDieNames[kind], die.count);
    int fd = NEXT(open)(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    /* The process dies next: a short or failed write of the log has no one to tell. */
    if (fd >= 0 && NEXT(write)(fd, line, (size_t)length) < 0) fd = -1;
  }
  const char* signal_number = getenv("IO_FAULT_DIE_SIGNAL");
  kill(getpid(), signal_number ? atoi(signal_number) : SIGKILL);
}

/* Runs the real call between the two chances to die. */
#define DIE_AROUND(kind, matches, type, real_call) \
  do {                                             \
    int due = DIE_DUE(kind, matches);              \
    if (due) die_now(kind, 0);                     \
    type result = real_call;                       \
    if (due) die_now(kind, 1);                     \
    return result;                                 \
  } while (0)

static mode_t mode_argument(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(arguments, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  DIE_AROUND(kDieCreate, (flags & O_CREAT) && path_is_listed(AT_FDCWD, path), int,
             NEXT(open)(path, flags, mode));
}
int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  DIE_AROUND(kDieCreate, (flags & O_CREAT) && path_is_listed(AT_FDCWD, path), int,
             NEXT(open64)(path, flags, mode));
}
int openat(int dirfd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  DIE_AROUND(kDieCreate, (flags & O_CREAT) && path_is_listed(dirfd, path), int,
             NEXT(openat)(dirfd, path, flags, mode));
}
int openat64(int dirfd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  DIE_AROUND(kDieCreate, (flags & O_CREAT) && path_is_listed(dirfd, path), int,
             NEXT(openat64)(dirfd, path, flags, mode));
}
int unlink(const char* path) {
  DIE_AROUND(kDieUnlink, path_is_listed(AT_FDCWD, path), int, NEXT(unlink)(path));
}
int unlinkat(int dirfd, const char* path, int flags) {
  DIE_AROUND(kDieUnlink, path_is_listed(dirfd, path), int, NEXT(unlinkat)(dirfd, path, flags));
}
int rename(const char* from, const char* to) {
  DIE_AROUND(kDieRename, path_is_listed(AT_FDCWD, from) || path_is_listed(AT_FDCWD, to), int,
             NEXT(rename)(from, to));
}
int renameat(int from_dirfd, const char* from, int to_dirfd, const char* to) {
  DIE_AROUND(kDieRename, path_is_listed(from_dirfd, from) || path_is_listed(to_dirfd, to), int,
             NEXT(renameat)(from_dirfd, from, to_dirfd, to));
}

ssize_t read(int fd, void* buffer, size_t count) {
  FAIL_OR_PASS(kRead, fd);
  return NEXT(read)(fd, buffer, count);
}
ssize_t write(int fd, const void* buffer, size_t count) {
  FAIL_OR_PASS(kWrite, fd);
  DIE_AROUND(kDieWrite, fd_is_listed(fd, 0), ssize_t, NEXT(write)(fd, buffer, count));
}
ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  FAIL_OR_PASS(kWrite, fd);
  DIE_AROUND(kDieWrite, fd_is_listed(fd, 0), ssize_t, NEXT(pwrite)(fd, buffer, count, offset));
}
ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  FAIL_OR_PASS(kWrite, fd);
  DIE_AROUND(kDieWrite, fd_is_listed(fd, 0), ssize_t, NEXT(pwrite64)(fd, buffer, count, offset));
}
ssize_t writev(int fd, const struct iovec* parts, int count) {
  FAIL_OR_PASS(kWritev, fd);
  return NEXT(writev)(fd, parts, count);
}
int fdatasync(int fd) {
  FAIL_OR_PASS(kFdatasync, fd);
  DIE_AROUND(kDieFdatasync, fd_is_listed(fd, 1), int, NEXT(fdatasync)(fd));
}
int fsync(int fd) {
  FAIL_OR_PASS(kFsync, fd);
  DIE_AROUND(kDieFsync, fd_is_listed(fd, 1), int, NEXT(fsync)(fd));
}
int ftruncate(int fd, off_t length) {
  FAIL_OR_PASS(kFtruncate, fd);
  DIE_AROUND(kDieFtruncate, fd_is_listed(fd, 0), int, NEXT(ftruncate)(fd, length));
}
int ftruncate64(int fd, off64_t length) {
  FAIL_OR_PASS(kFtruncate, fd);
  DIE_AROUND(kDieFtruncate, fd_is_listed(fd, 0), int, NEXT(ftruncate64)(fd, length));
}
int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
  FAIL_OR_PASS(kSyncRange, fd);
  return NEXT(sync_file_range)(fd, offset, count, flags);
}
/* These return the error rather than setting errno, as posix_fadvise does. */
int posix_fadvise(int fd, off_t offset, off_t length, int advice) {
  int error = injected_error(kFadvise, fd);
  return error ? error : NEXT(posix_fadvise)(fd, offset, length, advice);
}
int posix_fadvise64(int fd, off64_t offset, off64_t length, int advice) {
  int error = injected_error(kFadvise, fd);
  return error ? error : NEXT(posix_fadvise64)(fd, offset, length, advice);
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

/* Extended attributes: failed as chosen, or "not supported" everywhere. */
static int no_attributes(void) {
  return getenv("IO_FAULT_NO_ATTRIBUTES") != NULL;
}
#define NO_ATTRIBUTES_HERE()    \
  do {                          \
    if (no_attributes()) {      \
      errno = EOPNOTSUPP;       \
      return -1;                \
    }                           \
  } while (0)

ssize_t fgetxattr(int fd, const char* key, void* value, size_t size) {
  NO_ATTRIBUTES_HERE();
  FAIL_OR_PASS(kGetxattr, fd);
  return NEXT(fgetxattr)(fd, key, value, size);
}
ssize_t flistxattr(int fd, char* list, size_t size) {
  NO_ATTRIBUTES_HERE();
  return NEXT(flistxattr)(fd, list, size);
}
int fsetxattr(int fd, const char* key, const void* value, size_t size, int flags) {
  NO_ATTRIBUTES_HERE();
  FAIL_OR_PASS(kSetxattr, fd);
  DIE_AROUND(kDieSetxattr, fd_is_listed(fd, 0), int, NEXT(fsetxattr)(fd, key, value, size, flags));
}
int fremovexattr(int fd, const char* key) {
  NO_ATTRIBUTES_HERE();
  FAIL_OR_PASS(kRemovexattr, fd);
  DIE_AROUND(kDieRemovexattr, fd_is_listed(fd, 0), int, NEXT(fremovexattr)(fd, key));
}
