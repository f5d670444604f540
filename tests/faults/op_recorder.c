/* An LD_PRELOAD library that logs every change a run makes to the files of one folder.
 *
 * OP_RECORD_DIR  the folder whose files are watched
 * OP_RECORD_LOG  the log (outside that folder), one operation a line, in the order done:
 *   create NAME | truncate NAME SIZE | sync NAME | syncdir | unlink NAME | rename FROM TO
 *   write NAME OFFSET LENGTH, followed by the LENGTH bytes written
 * Only calls that succeeded are logged; fsync and fdatasync are both "sync".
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
#include <unistd.h>

#include "folder_files.h"

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static struct {
  int state; /* 0: not set up yet, 1: recording, -1: off */
  int log_fd;
  char folder[PATH_MAX];
  struct stat folder_status;
} recorder;

static int recording(void) {
  if (recorder.state == 0) {
    recorder.state = -1;
    const char* folder = getenv("OP_RECORD_DIR");
    const char* log = getenv("OP_RECORD_LOG");
    if (!folder || !log || !realpath(folder, recorder.folder) ||
        stat(recorder.folder, &recorder.folder_status) != 0) {
      return 0;
    }
    recorder.log_fd = NEXT(open)(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (recorder.log_fd >= 0) recorder.state = 1;
  }
  return recorder.state == 1;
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
  char line[2 * NAME_MAX + 64];
  va_list arguments;
  va_start(arguments, format);
  int length = vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  log_bytes(line, (size_t)length);
}

static int is_folder(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && status.st_dev == recorder.folder_status.st_dev &&
         status.st_ino == recorder.folder_status.st_ino;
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
  char name[NAME_MAX + 1];
  if (!recording() || !folder_name_of_fd(recorder.folder, fd, name)[0]) {
    return NEXT(write)(fd, bytes, count);
  }
  off_t offset = write_offset(fd);
  ssize_t written = NEXT(write)(fd, bytes, count);
  log_write(name, offset, bytes, written);
  return written;
}

static void log_write_of_fd(int fd, long long offset, const void* bytes, ssize_t written) {
  char name[NAME_MAX + 1];
  if (recording() && folder_name_of_fd(recorder.folder, fd, name)[0]) {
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
  char name[NAME_MAX + 1];
  if (!recording() || !folder_name_of_fd(recorder.folder, fd, name)[0]) {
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
  char name[NAME_MAX + 1];
  if (result == 0 && recording() && folder_name_of_fd(recorder.folder, fd, name)[0]) {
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

static void log_sync(int fd) {
  char name[NAME_MAX + 1];
  if (!recording()) return;
  if (is_folder(fd)) {
    log_line("syncdir\n");
  } else if (folder_name_of_fd(recorder.folder, fd, name)[0]) {
    log_line("sync %s\n", name);
  }
}

int fsync(int fd) {
  int result = NEXT(fsync)(fd);
  if (result == 0) log_sync(fd);
  return result;
}
int fdatasync(int fd) {
  int result = NEXT(fdatasync)(fd);
  if (result == 0) log_sync(fd);
  return result;
}

/* The real open, logging a file it creates in the folder or empties there. */
static int open_logged(int dirfd, const char* path, int flags, mode_t mode) {
  char name[NAME_MAX + 1] = "";
  struct stat status;
  int existed = 1;
  if ((flags & (O_CREAT | O_TRUNC)) && recording() &&
      folder_name_of_path(recorder.folder, dirfd, path, name)[0]) {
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
  char name[NAME_MAX + 1];
  if (result == 0 && !(flags & AT_REMOVEDIR) && recording() &&
      folder_name_of_path(recorder.folder, dirfd, path, name)[0]) {
    log_line("unlink %s\n", name);
  }
  return result;
}
int unlink(const char* path) {
  return unlinkat(AT_FDCWD, path, 0);
}

int renameat(int from_dirfd, const char* from, int to_dirfd, const char* to) {
  char from_name[NAME_MAX + 1] = "", to_name[NAME_MAX + 1] = "";
  if (recording()) {
    folder_name_of_path(recorder.folder, from_dirfd, from, from_name);
    folder_name_of_path(recorder.folder, to_dirfd, to, to_name);
  }
  int result = NEXT(renameat)(from_dirfd, from, to_dirfd, to);
  if (result == 0 && from_name[0] && to_name[0]) log_line("rename %s %s\n", from_name, to_name);
  return result;
}
int rename(const char* from, const char* to) {
  return renameat(AT_FDCWD, from, AT_FDCWD, to);
}
