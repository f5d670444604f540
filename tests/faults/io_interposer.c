/* An LD_PRELOAD library that fails, kills at or records chosen file calls of a real run.
 *
 * Every wrapped call is named once, in kCallTable below, with the modes it takes part in.
 *
 * Fail mode: chosen calls on one file fail.
 * IO_FAULT_FILE   the file whose calls are counted (matched by device and inode)
 * IO_FAULT        faults, comma-separated: CALL:N:ERRNO[:sticky] makes the Nth call of
 *                 CALL on that file fail with ERRNO (and every later one when sticky).
 *                 CALL is a descriptor call of the table: read, write (write and pwrite),
 *                 writev, fdatasync, fsync, ftruncate, close, syncrange (sync_file_range),
 *                 fadvise (posix_fadvise), getxattr, listxattr, setxattr or removexattr.
 * IO_FAULT_LOG    a file that gets one line per failure injected.
 * IO_FAULT_NO_ATTRIBUTES  set: every extended-attribute call on any file fails "not
 *                 supported", as on a file system that keeps none.
 * IO_FAULT_NO_HARD_LINKS  set: every link fails "operation not permitted", as on a file
 *                 system that keeps no hard links (vfat, exFAT, many FUSE file systems).
 *
 * Die mode: the process is killed at a chosen call, for crash tests.
 * IO_FAULT_DIE       CALL:N:before or CALL:N:after sends SIGKILL at the Nth call of CALL,
 *                    before or after the real call. CALL is write (write and pwrite),
 *                    writev, fdatasync, fsync, ftruncate, create (an open with O_CREAT),
 *                    unlink, rename, link, setxattr, removexattr, flock or any (all of
 *                    these counted together).
 * IO_FAULT_DIE_DIR   the folder whose files count: its own fsync (matched by inode), and
 * IO_FAULT_DIE_NAMES the comma-separated names in it (matched by name, since some do not
 *                    exist before the run).
 * IO_FAULT_DIE_SIGNAL the signal to send in place of SIGKILL, by number (2: an interrupt
 *                    that lands at exactly that call; 19, SIGSTOP: the run held there until
 *                    the test lets it go on).
 * The line written to IO_FAULT_LOG says which call it died at: "die before fsync 2".
 *
 * Record mode: every change a run makes to the files of chosen folders is logged.
 * OP_RECORD_DIR  the folder whose files are watched, or several separated by ':'; with
 *                several, each name is logged as FOLDER/NAME (FOLDER the folder's last
 *                component) and a folder's sync as "syncdir FOLDER"
 * OP_RECORD_LOG  the log (outside those folders), one operation a line, in the order done:
 *   create NAME | truncate NAME SIZE | sync NAME | datasync NAME | syncdir | unlink NAME |
 *   rename FROM TO | link FROM TO | removeattr NAME |
 *   write NAME OFFSET LENGTH or setattr NAME LENGTH, followed by the LENGTH bytes written
 * OP_RECORD_LINK "FROM:TO", two paths: the first time FROM is synced, the recorder gives it
 *                the hard link TO, as another process could while the run goes on
 * A change to a file whose name is gone names it ~NAME (FOLDER/~NAME with several folders).
 * Only calls that succeeded are logged: fsync as "sync", fdatasync as "datasync" (of a
 * folder, both "syncdir"), fsetxattr and fremovexattr as "setattr" and "removeattr".
 *
 * Each call goes through the modes in one order: fail, die before, the real call, record,
 * die after; a failed call is neither run nor recorded.
 */
#define _GNU_SOURCE
/* pwrite, ftruncate, open and their ...64 twins are defined here by their own names, which
 * the build's _FILE_OFFSET_BITS=64 would turn into one. */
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
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "folder_files.h"

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

/* ---- The one list of calls ---- */

enum call {
  kRead,
  kWrite,
  kWritev,
  kFdatasync,
  kFsync,
  kFtruncate,
  kClose,
  kSyncRange,
  kFadvise,
  kGetxattr,
  kListxattr,
  kSetxattr,
  kRemovexattr,
  kCreate,
  kUnlink,
  kRename,
  kLink,
  kFlock,
  kCalls
};
enum mode {
  kFail = 1,      /* IO_FAULT may fail it (a descriptor call, matched on IO_FAULT_FILE) */
  kDie = 2,       /* IO_FAULT_DIE may kill at it (it changes a file or a name) */
  kRecord = 4,    /* logged under OP_RECORD_DIR when it succeeds */
  kAttribute = 8, /* fails "not supported" under IO_FAULT_NO_ATTRIBUTES */
  kFolderToo = 16 /* die mode counts it on the watched folder itself as well */
};
static const struct {
  const char* name;
  int modes;
} kCallTable[kCalls] = {
    [kRead] = {"read", kFail},
    [kWrite] = {"write", kFail | kDie | kRecord},
    [kWritev] = {"writev", kFail | kDie | kRecord},
    [kFdatasync] = {"fdatasync", kFail | kDie | kRecord | kFolderToo},
    [kFsync] = {"fsync", kFail | kDie | kRecord | kFolderToo},
    [kFtruncate] = {"ftruncate", kFail | kDie | kRecord},
    [kClose] = {"close", kFail},
    [kSyncRange] = {"syncrange", kFail},
    [kFadvise] = {"fadvise", kFail},
    [kGetxattr] = {"getxattr", kFail | kAttribute},
    [kListxattr] = {"listxattr", kFail | kAttribute},
    [kSetxattr] = {"setxattr", kFail | kDie | kRecord | kAttribute},
    [kRemovexattr] = {"removexattr", kFail | kDie | kRecord | kAttribute},
    [kCreate] = {"create", kDie | kRecord},
    [kUnlink] = {"unlink", kDie | kRecord},
    [kRename] = {"rename", kDie | kRecord},
    [kLink] = {"link", kDie | kRecord},
    [kFlock] = {"flock", kDie},
};

/* The call named name that takes part in mode; -1 if none. */
static int call_named(const char* name, int mode) {
  for (int i = 0; i < kCalls; ++i)
    if ((kCallTable[i].modes & mode) && strcmp(name, kCallTable[i].name) == 0) return i;
  return -1;
}

static void append_to_log(const char* path, const char* line, int length) {
  int fd = NEXT(open)(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (NEXT(write)(fd, line, (size_t)length) < 0) {
    /* The process may die next: a short or failed write of the log has no one to tell. */
  }
  NEXT(close)(fd);
}

/* ---- Fail mode ---- */

struct fault {
  int call, on_call, error, sticky;
};
static struct fault faults[8];
static int fault_count = -1; /* -1: not parsed yet */
static int fail_counts[kCalls];

static void parse_faults(void) {
  fault_count = 0;
  const char* next = getenv("IO_FAULT");
  char name[16];
  int on_call, error, consumed;
  while (next && fault_count < 8 &&
         sscanf(next, "%15[a-z]:%d:%d%n", name, &on_call, &error, &consumed) == 3) {
    next += consumed;
    struct fault* f = &faults[fault_count++];
    f->call = call_named(name, kFail);
    f->on_call = on_call;
    f->error = error;
    f->sticky = strncmp(next, ":sticky", 7) == 0;
    if (f->sticky) next += 7;
    if (*next == ',') ++next;
  }
}

static int is_fault_target(int fd) {
  const char* path = getenv("IO_FAULT_FILE");
  struct stat target, file;
  return path && stat(path, &target) == 0 && fstat(fd, &file) == 0 &&
         target.st_dev == file.st_dev && target.st_ino == file.st_ino;
}

static void log_failure(int call, int count) {
  const char* path = getenv("IO_FAULT_LOG");
  if (!path) return;
  char line[64];
  append_to_log(path, line, snprintf(line, sizeof line, "%s %d\n", kCallTable[call].name, count));
}

/* 0 to let the call on fd through, or the errno it must fail with. */
static int injected_error(int call, int fd) {
  if ((kCallTable[call].modes & kAttribute) && getenv("IO_FAULT_NO_ATTRIBUTES")) return EOPNOTSUPP;
  if (fault_count < 0) parse_faults();
  if (fault_count == 0 || !is_fault_target(fd)) return 0;
  int count = ++fail_counts[call];
  for (int i = 0; i < fault_count; ++i) {
    const struct fault* f = &faults[i];
    if (f->call == call && (count == f->on_call || (f->sticky && count > f->on_call))) {
      log_failure(call, count);
      return f->error;
    }
  }
  return 0;
}

#define FAIL_OR_PASS(call, fd)            \
  do {                                    \
    int error = injected_error(call, fd); \
    if (error) {                          \
      errno = error;                      \
      return -1;                          \
    }                                     \
  } while (0)

/* ---- Die mode ---- */

enum { kAnyCall = kCalls };

static struct {
  int parsed;
  int call; /* -1: off; kAnyCall: every call that can die */
  int on_call, after, count;
  char folder[PATH_MAX]; /* canonical */
  struct stat folder_status;
  char names[1024]; /* ",NAME,NAME," */
} die;

static void parse_die(void) {
  die.parsed = 1;
  die.call = -1;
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
  die.call = strcmp(name, "any") == 0 ? kAnyCall : call_named(name, kDie);
}

static int die_armed(int call) {
  if (!die.parsed) parse_die();
  /* flock changes nothing, so "any" leaves it out. */
  return die.call == call ||
         (die.call == kAnyCall && (kCallTable[call].modes & kDie) && call != kFlock);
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

/* Whether fd is a listed file in the folder, or (for a call that counts it) the folder. */
static int fd_is_listed(int call, int fd) {
  struct stat status;
  if ((kCallTable[call].modes & kFolderToo) && fstat(fd, &status) == 0 &&
      status.st_dev == die.folder_status.st_dev && status.st_ino == die.folder_status.st_ino) {
    return 1;
  }
  char name[NAME_MAX + 1];
  return is_listed(folder_name_of_fd(die.folder, fd, name));
}

/* Counts a matching call; true when it is the one to die at. */
#define DIE_DUE(call, matches) (die_armed(call) && (matches) && ++die.count == die.on_call)

static void die_now(int call, int after_call) {
  if (after_call != die.after) return;
  const char* path = getenv("IO_FAULT_LOG");
  if (path) {
    char line[64];
    append_to_log(path, line,
                  snprintf(line, sizeof line, "die %s %s %d\n", after_call ? "after" : "before",
                           kCallTable[call].name, die.count));
  }
  const char* signal_number = getenv("IO_FAULT_DIE_SIGNAL");
  kill(getpid(), signal_number ? atoi(signal_number) : SIGKILL);
}

/* ---- Record mode ---- */

enum { kMaxFolders = 4, kNameSize = 2 * NAME_MAX + 2 };

static struct {
  int state; /* 0: not set up yet, 1: recording, -1: off */
  int log_fd;
  int folder_count;
  char folder[kMaxFolders][PATH_MAX];
  struct stat folder_status[kMaxFolders];
  int linked; /* OP_RECORD_LINK done */
} recorder;

static int add_folder(const char* path, size_t length) {
  char given[PATH_MAX];
  int i = recorder.folder_count;
  if (i == kMaxFolders || length >= sizeof given) return 0;
  snprintf(given, sizeof given, "%.*s", (int)length, path);
  if (!realpath(given, recorder.folder[i]) || stat(recorder.folder[i], &recorder.folder_status[i]))
    return 0;
  recorder.folder_count++;
  return 1;
}

static int recording(void) {
  if (recorder.state == 0) {
    recorder.state = -1;
    const char* folders = getenv("OP_RECORD_DIR");
    const char* log = getenv("OP_RECORD_LOG");
    if (!folders || !log) return 0;
    for (const char* next = folders;;) {
      size_t length = strcspn(next, ":");
      if (!add_folder(next, length)) return 0;
      if (next[length] == '\0') break;
      next += length + 1;
    }
    recorder.log_fd = NEXT(open)(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (recorder.log_fd >= 0) recorder.state = 1;
  }
  return recorder.state == 1;
}

/* name, as found in watched folder i, as the log gives it. */
static const char* logged_name(int i, char name[kNameSize]) {
  if (!name[0] || recorder.folder_count == 1) return name;
  char bare[NAME_MAX + 1];
  snprintf(bare, sizeof bare, "%s", name);
  const char* slash = strrchr(recorder.folder[i], '/');
  snprintf(name, kNameSize, "%s/%s", slash ? slash + 1 : recorder.folder[i], bare);
  return name;
}

/* The logged name of the file open on fd; "" if it is in no watched folder. A file whose
 * name was removed is ~NAME: the file that last had NAME. */
static const char* name_of_fd(int fd, char name[kNameSize]) {
  static const char kDeleted[] = " (deleted)";
  for (int i = 0; i < recorder.folder_count; ++i) {
    if (!folder_name_of_fd(recorder.folder[i], fd, name)[0]) continue;
    size_t length = strlen(name), suffix = sizeof kDeleted - 1;
    if (length > suffix && strcmp(name + length - suffix, kDeleted) == 0) {
      memmove(name + 1, name, length - suffix);
      name[0] = '~';
      name[length - suffix + 1] = '\0';
    }
    return logged_name(i, name);
  }
  return name;
}

/* The logged name that path, relative to dirfd, stands for; "" if in no watched folder. */
static const char* name_of_path(int dirfd, const char* path, char name[kNameSize]) {
  for (int i = 0; i < recorder.folder_count; ++i) {
    if (folder_name_of_path(recorder.folder[i], dirfd, path, name)[0]) return logged_name(i, name);
  }
  return name;
}

/* The logged name of fd when recording; "" otherwise. */
static const char* recorded_fd(int fd, char name[kNameSize]) {
  name[0] = '\0';
  return recording() ? name_of_fd(fd, name) : name;
}

/* The logged name of path when recording; "" otherwise. */
static const char* recorded_path(int dirfd, const char* path, char name[kNameSize]) {
  name[0] = '\0';
  return recording() ? name_of_path(dirfd, path, name) : name;
}

static void log_bytes(const void* bytes, size_t length) {
  const char* next = bytes;
  while (length > 0) {
    ssize_t written = NEXT(write)(recorder.log_fd, next, length);
    if (written <= 0) return;
    next += written;
    length -= (size_t)written;
  }
}

static void log_line(const char* format, ...) {
  char line[2 * kNameSize + 64];
  va_list arguments;
  va_start(arguments, format);
  int length = vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  log_bytes(line, (size_t)length);
}

/* Which watched folder fd is open on; -1 if none. */
static int folder_of(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return -1;
  for (int i = 0; i < recorder.folder_count; ++i) {
    if (status.st_dev == recorder.folder_status[i].st_dev &&
        status.st_ino == recorder.folder_status[i].st_ino) {
      return i;
    }
  }
  return -1;
}

/* Where a write on fd lands: the end for an appending descriptor. */
static off_t write_offset(int fd) {
  struct stat status;
  if ((fcntl(fd, F_GETFL) & O_APPEND) && fstat(fd, &status) == 0) return status.st_size;
  return lseek(fd, 0, SEEK_CUR);
}

static void log_write(const char* name, off_t offset, const void* bytes, ssize_t length) {
  if (!name[0] || length <= 0) return;
  log_line("write %s %lld %zd\n", name, (long long)offset, length);
  log_bytes(bytes, (size_t)length);
}

static void log_writev(const char* name, off_t offset, const struct iovec* parts, int count,
                       ssize_t written) {
  ssize_t left = written;
  for (int i = 0; i < count && left > 0; ++i) {
    ssize_t part = (size_t)left < parts[i].iov_len ? left : (ssize_t)parts[i].iov_len;
    log_write(name, offset, parts[i].iov_base, part);
    offset += part;
    left -= part;
  }
}

static void log_truncate(int fd, int result, long long length) {
  char name[kNameSize];
  if (result == 0 && recorded_fd(fd, name)[0]) log_line("truncate %s %lld\n", name, length);
}

static int link_logged(int from_dirfd, const char* from, int to_dirfd, const char* to, int flags);

/* OP_RECORD_LINK: the hard link another process takes of a file while the run goes on. */
static void link_once_synced(int fd) {
  const char* setting = getenv("OP_RECORD_LINK");
  const char* colon = setting ? strchr(setting, ':') : NULL;
  if (recorder.linked || !colon) return;
  char from[PATH_MAX];
  struct stat wanted, synced;
  snprintf(from, sizeof from, "%.*s", (int)(colon - setting), setting);
  if (stat(from, &wanted) != 0 || fstat(fd, &synced) != 0 || wanted.st_dev != synced.st_dev ||
      wanted.st_ino != synced.st_ino) {
    return;
  }
  /* else tried again at its next sync */
  recorder.linked = link_logged(AT_FDCWD, from, AT_FDCWD, colon + 1, 0) == 0;
}

static void log_sync(int fd, int result, int data_only) {
  char name[kNameSize] = "";
  if (result != 0 || !recording()) return;
  int folder = folder_of(fd);
  if (folder >= 0 && recorder.folder_count == 1) {
    log_line("syncdir\n");
  } else if (folder >= 0) {
    const char* slash = strrchr(recorder.folder[folder], '/');
    log_line("syncdir %s\n", slash ? slash + 1 : recorder.folder[folder]);
  } else if (name_of_fd(fd, name)[0]) {
    log_line(data_only ? "datasync %s\n" : "sync %s\n", name);
    link_once_synced(fd);
  }
}

/* ---- The wrapped calls, each through the modes in order ---- */

/* Runs the real call between the two chances to die; the record step may use result. */
#define DIE_AROUND(call, matches, type, real_call, record) \
  do {                                                     \
    int due = DIE_DUE(call, matches);                      \
    if (due) die_now(call, 0);                             \
    type result = real_call;                               \
    record;                                                \
    if (due) die_now(call, 1);                             \
    return result;                                         \
  } while (0)

/* A descriptor call that changes the file: fail, die before, run, record, die after. */
#define FD_CALL(call, fd, type, real_call, record)                     \
  do {                                                                 \
    FAIL_OR_PASS(call, fd);                                            \
    DIE_AROUND(call, fd_is_listed(call, fd), type, real_call, record); \
  } while (0)

static mode_t mode_argument(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(arguments, int) : 0;
}

/* The real open, logging a file it creates in a watched folder or empties there. */
static int open_recorded(int dirfd, const char* path, int flags, mode_t mode) {
  char name[kNameSize];
  struct stat status;
  int existed = 1;
  if ((flags & (O_CREAT | O_TRUNC)) && recorded_path(dirfd, path, name)[0]) {
    existed = fstatat(dirfd, path, &status, 0) == 0;
  } else {
    name[0] = '\0';
  }
  int fd = NEXT(openat)(dirfd, path, flags, mode);
  if (fd < 0 || !name[0]) return fd;
  if (!existed && (flags & O_CREAT)) log_line("create %s\n", name);
  if (existed && (flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY) {
    log_line("truncate %s 0\n", name);
  }
  return fd;
}

static int open_wrapped(int dirfd, const char* path, int flags, mode_t mode) {
  DIE_AROUND(kCreate, (flags & O_CREAT) && path_is_listed(dirfd, path), int,
             open_recorded(dirfd, path, flags, mode), (void)0);
}

/* The body of each open: the mode is there only when the flags say so. */
#define OPEN_WRAPPED(dirfd)                      \
  va_list arguments;                             \
  va_start(arguments, flags);                    \
  mode_t mode = mode_argument(flags, arguments); \
  va_end(arguments);                             \
  return open_wrapped(dirfd, path, flags, mode)

int open(const char* path, int flags, ...) {
  OPEN_WRAPPED(AT_FDCWD);
}
int open64(const char* path, int flags, ...) {
  OPEN_WRAPPED(AT_FDCWD);
}
int openat(int dirfd, const char* path, int flags, ...) {
  OPEN_WRAPPED(dirfd);
}
int openat64(int dirfd, const char* path, int flags, ...) {
  OPEN_WRAPPED(dirfd);
}
int creat(const char* path, mode_t mode) {
  return open_wrapped(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

static int unlink_wrapped(int dirfd, const char* path, int flags) {
  char name[kNameSize];
  if (flags & AT_REMOVEDIR) return NEXT(unlinkat)(dirfd, path, flags);
  recorded_path(dirfd, path, name);
  DIE_AROUND(kUnlink, path_is_listed(dirfd, path), int, NEXT(unlinkat)(dirfd, path, flags),
             if (result == 0 && name[0]) log_line("unlink %s\n", name));
}
int unlinkat(int dirfd, const char* path, int flags) {
  return unlink_wrapped(dirfd, path, flags);
}
int unlink(const char* path) {
  return unlink_wrapped(AT_FDCWD, path, 0);
}

static int rename_wrapped(int from_dirfd, const char* from, int to_dirfd, const char* to) {
  char from_name[kNameSize], to_name[kNameSize];
  recorded_path(from_dirfd, from, from_name);
  recorded_path(to_dirfd, to, to_name);
  DIE_AROUND(kRename, path_is_listed(from_dirfd, from) || path_is_listed(to_dirfd, to), int,
             NEXT(renameat)(from_dirfd, from, to_dirfd, to),
             if (result == 0 && from_name[0] && to_name[0])
                 log_line("rename %s %s\n", from_name, to_name));
}
int renameat(int from_dirfd, const char* from, int to_dirfd, const char* to) {
  return rename_wrapped(from_dirfd, from, to_dirfd, to);
}
int rename(const char* from, const char* to) {
  return rename_wrapped(AT_FDCWD, from, AT_FDCWD, to);
}

/* The real link, logged: the run's own, and the one OP_RECORD_LINK stands in for. */
static int link_logged(int from_dirfd, const char* from, int to_dirfd, const char* to, int flags) {
  char from_name[kNameSize], to_name[kNameSize];
  recorded_path(from_dirfd, from, from_name);
  recorded_path(to_dirfd, to, to_name);
  int result = NEXT(linkat)(from_dirfd, from, to_dirfd, to, flags);
  if (result == 0 && from_name[0] && to_name[0]) log_line("link %s %s\n", from_name, to_name);
  return result;
}
static int link_wrapped(int from_dirfd, const char* from, int to_dirfd, const char* to, int flags) {
  if (getenv("IO_FAULT_NO_HARD_LINKS")) {
    errno = EPERM;
    return -1;
  }
  DIE_AROUND(kLink, path_is_listed(from_dirfd, from) || path_is_listed(to_dirfd, to), int,
             link_logged(from_dirfd, from, to_dirfd, to, flags), (void)0);
}
int linkat(int from_dirfd, const char* from, int to_dirfd, const char* to, int flags) {
  return link_wrapped(from_dirfd, from, to_dirfd, to, flags);
}
int link(const char* from, const char* to) {
  return link_wrapped(AT_FDCWD, from, AT_FDCWD, to, 0);
}

ssize_t read(int fd, void* buffer, size_t count) {
  FAIL_OR_PASS(kRead, fd);
  return NEXT(read)(fd, buffer, count);
}

ssize_t write(int fd, const void* bytes, size_t count) {
  char name[kNameSize];
  FAIL_OR_PASS(kWrite, fd);
  off_t offset = recorded_fd(fd, name)[0] ? write_offset(fd) : 0;
  DIE_AROUND(kWrite, fd_is_listed(kWrite, fd), ssize_t, NEXT(write)(fd, bytes, count),
             log_write(name, offset, bytes, result));
}
ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
  char name[kNameSize];
  FD_CALL(kWrite, fd, ssize_t, NEXT(pwrite)(fd, bytes, count, offset),
          log_write(recorded_fd(fd, name), offset, bytes, result));
}
ssize_t pwrite64(int fd, const void* bytes, size_t count, off64_t offset) {
  char name[kNameSize];
  FD_CALL(kWrite, fd, ssize_t, NEXT(pwrite64)(fd, bytes, count, offset),
          log_write(recorded_fd(fd, name), (off_t)offset, bytes, result));
}
ssize_t writev(int fd, const struct iovec* parts, int count) {
  char name[kNameSize];
  FAIL_OR_PASS(kWritev, fd);
  off_t offset = recorded_fd(fd, name)[0] ? write_offset(fd) : 0;
  DIE_AROUND(kWritev, fd_is_listed(kWritev, fd), ssize_t, NEXT(writev)(fd, parts, count),
             log_writev(name, offset, parts, count, result));
}
int fdatasync(int fd) {
  FD_CALL(kFdatasync, fd, int, NEXT(fdatasync)(fd), log_sync(fd, result, 1));
}
int fsync(int fd) {
  FD_CALL(kFsync, fd, int, NEXT(fsync)(fd), log_sync(fd, result, 0));
}
int ftruncate(int fd, off_t length) {
  FD_CALL(kFtruncate, fd, int, NEXT(ftruncate)(fd, length), log_truncate(fd, result, length));
}
int ftruncate64(int fd, off64_t length) {
  FD_CALL(kFtruncate, fd, int, NEXT(ftruncate64)(fd, length), log_truncate(fd, result, length));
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

ssize_t fgetxattr(int fd, const char* key, void* value, size_t size) {
  FAIL_OR_PASS(kGetxattr, fd);
  return NEXT(fgetxattr)(fd, key, value, size);
}
ssize_t flistxattr(int fd, char* list, size_t size) {
  FAIL_OR_PASS(kListxattr, fd);
  return NEXT(flistxattr)(fd, list, size);
}
static void log_setattr(int fd, int result, const void* value, size_t size) {
  char name[kNameSize];
  if (result != 0 || !recorded_fd(fd, name)[0]) return;
  log_line("setattr %s %zu\n", name, size);
  log_bytes(value, size);
}
int fsetxattr(int fd, const char* key, const void* value, size_t size, int flags) {
  FD_CALL(kSetxattr, fd, int, NEXT(fsetxattr)(fd, key, value, size, flags),
          log_setattr(fd, result, value, size));
}
int fremovexattr(int fd, const char* key) {
  char name[kNameSize];
  FD_CALL(kRemovexattr, fd, int, NEXT(fremovexattr)(fd, key),
          if (result == 0 && recorded_fd(fd, name)[0]) log_line("removeattr %s\n", name));
}

int flock(int fd, int operation) {
  DIE_AROUND(kFlock, fd_is_listed(kFlock, fd), int, NEXT(flock)(fd, operation), (void)0);
}
