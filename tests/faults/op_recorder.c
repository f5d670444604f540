/* An LD_PRELOAD library that logs every change a run makes to the files of chosen folders.
 *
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
 * folder, both "syncdir"), fsetxattr and fremovexattr of the undo attribute as "setattr" and
 * "removeattr"; reads are not logged.
 */
#define _GNU_SOURCE
/* pwrite, ftruncate, open and openat are defined here beside their ...64 twins, which
 * the build's _FILE_OFFSET_BITS=64 would merge into one. */
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "folder_files.h"

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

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
  if (length <= 0) return;
  log_line("write %s %lld %zd\n", name, (long long)offset, length);
  log_bytes(bytes, (size_t)length);
}

ssize_t write(int fd, const void* bytes, size_t count) {
  char name[kNameSize] = "";
  if (!recording() || !name_of_fd(fd, name)[0]) {
    return NEXT(write)(fd, bytes, count);
  }
  off_t offset = write_offset(fd);
  ssize_t written = NEXT(write)(fd, bytes, count);
  log_write(name, offset, bytes, written);
  return written;
}

static void log_write_of_fd(int fd, long long offset, const void* bytes, ssize_t written) {
  char name[kNameSize] = "";
  if (recording() && name_of_fd(fd, name)[0]) {
    log_write(name, (off_t)offset, bytes, written);
  }
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
  ssize_t written = NEXT(pwrite)(fd, bytes, count, offset);
  log_write_of_fd(fd, offset, bytes, written);
  return written;
}
ssize_t pwrite64(int fd, const void* bytes, size_t count, off64_t offset) {
  ssize_t written = NEXT(pwrite64)(fd, bytes, count, offset);
  log_write_of_fd(fd, offset, bytes, written);
  return written;
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  char name[kNameSize] = "";
  if (!recording() || !name_of_fd(fd, name)[0]) {
    return NEXT(writev)(fd, parts, count);
  }
  off_t offset = write_offset(fd);
  ssize_t written = NEXT(writev)(fd, parts, count);
  ssize_t left = written;
  for (int i = 0; i < count && left > 0; ++i) {
    ssize_t part = (size_t)left < parts[i].iov_len ? left : (ssize_t)parts[i].iov_len;
    log_write(name, offset, parts[i].iov_base, part);
    offset += part;
    left -= part;
  }
  return written;
}

static void log_truncate(int fd, int result, long long length) {
  char name[kNameSize] = "";
  if (result == 0 && recording() && name_of_fd(fd, name)[0]) {
    log_line("truncate %s %lld\n", name, length);
  }
}

int ftruncate(int fd, off_t length) {
  int result = NEXT(ftruncate)(fd, length);
  log_truncate(fd, result, length);
  return result;
}
int ftruncate64(int fd, off64_t length) {
  int result = NEXT(ftruncate64)(fd, length);
  log_truncate(fd, result, length);
  return result;
}

static void link_once_synced(int fd);

static void log_sync(int fd, int data_only) {
  char name[kNameSize] = "";
  if (!recording()) return;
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

int fsync(int fd) {
  int result = NEXT(fsync)(fd);
  if (result == 0) log_sync(fd, 0);
  return result;
}
int fdatasync(int fd) {
  int result = NEXT(fdatasync)(fd);
  if (result == 0) log_sync(fd, 1);
  return result;
}

int fsetxattr(int fd, const char* key, const void* value, size_t size, int flags) {
  int result = NEXT(fsetxattr)(fd, key, value, size, flags);
  char name[kNameSize] = "";
  if (result == 0 && recording() && name_of_fd(fd, name)[0]) {
    log_line("setattr %s %zu\n", name, size);
    log_bytes(value, size);
  }
  return result;
}

int fremovexattr(int fd, const char* key) {
  int result = NEXT(fremovexattr)(fd, key);
  char name[kNameSize] = "";
  if (result == 0 && recording() && name_of_fd(fd, name)[0]) log_line("removeattr %s\n", name);
  return result;
}

/* The real open, logging a file it creates in the folder or empties there. */
static int open_logged(int dirfd, const char* path, int flags, mode_t mode) {
  char name[kNameSize] = "";
  struct stat status;
  int existed = 1;
  if ((flags & (O_CREAT | O_TRUNC)) && recording() && name_of_path(dirfd, path, name)[0]) {
    existed = fstatat(dirfd, path, &status, 0) == 0;
  }
  int fd = NEXT(openat)(dirfd, path, flags, mode);
  if (fd < 0 || !name[0]) return fd;
  if (!existed && (flags & O_CREAT)) log_line("create %s\n", name);
  if (existed && (flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY) {
    log_line("truncate %s 0\n", name);
  }
  return fd;
}

static mode_t mode_argument(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(arguments, int) : 0;
}

/* The body of each open: the mode is there only when the flags say so. */
#define OPEN_LOGGED(dirfd)                       \
  va_list arguments;                             \
  va_start(arguments, flags);                    \
  mode_t mode = mode_argument(flags, arguments); \
  va_end(arguments);                             \
  return open_logged(dirfd, path, flags, mode)

int open(const char* path, int flags, ...) {
  OPEN_LOGGED(AT_FDCWD);
}
int open64(const char* path, int flags, ...) {
  OPEN_LOGGED(AT_FDCWD);
}
int openat(int dirfd, const char* path, int flags, ...) {
  OPEN_LOGGED(dirfd);
}
int openat64(int dirfd, const char* path, int flags, ...) {
  OPEN_LOGGED(dirfd);
}
int creat(const char* path, mode_t mode) {
  return open_logged(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

int unlinkat(int dirfd, const char* path, int flags) {
  int result = NEXT(unlinkat)(dirfd, path, flags);
  char name[kNameSize] = "";
  if (result == 0 && !(flags & AT_REMOVEDIR) && recording() && name_of_path(dirfd, path, name)[0]) {
    log_line("unlink %s\n", name);
  }
  return result;
}
int unlink(const char* path) {
  return unlinkat(AT_FDCWD, path, 0);
}

int renameat(int from_dirfd, const char* from, int to_dirfd, const char* to) {
  char from_name[kNameSize] = "", to_name[kNameSize] = "";
  if (recording()) {
    name_of_path(from_dirfd, from, from_name);
    name_of_path(to_dirfd, to, to_name);
  }
  int result = NEXT(renameat)(from_dirfd, from, to_dirfd, to);
  if (result == 0 && from_name[0] && to_name[0]) log_line("rename %s %s\n", from_name, to_name);
  return result;
}
int rename(const char* from, const char* to) {
  return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

int linkat(int from_dirfd, const char* from, int to_dirfd, const char* to, int flags) {
  char from_name[kNameSize] = "", to_name[kNameSize] = "";
  if (recording()) {
    name_of_path(from_dirfd, from, from_name);
    name_of_path(to_dirfd, to, to_name);
  }
  int result = NEXT(linkat)(from_dirfd, from, to_dirfd, to, flags);
  if (result == 0 && from_name[0] && to_name[0]) log_line("link %s %s\n", from_name, to_name);
  return result;
}
int link(const char* from, const char* to) {
  return linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}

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
  recorder.linked = link(from, colon + 1) == 0; /* else tried again at its next sync */
}
