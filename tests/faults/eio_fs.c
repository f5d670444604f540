/* A one-file FUSE file system for tests: serves a backing file as /source, and fails
 * with EIO every read that reaches a chosen byte offset.
 *
 * usage: eio_fs BACKING_FILE FAIL_AT_OFFSET MOUNTPOINT [FUSE OPTIONS]
 */
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Presents a root folder with one read-only file, whose size and bytes come from a real file, and
   fails the reads that cover one chosen byte. main sets both variables before fuse_main starts
   serving, and the callbacks only read them. Callbacks report failure as a negative errno, as FUSE
   requires. */
static const char* backing_path;
static off_t fail_at;

static int fs_getattr(const char* path, struct stat* status, struct fuse_file_info* info) {
  (void)info;
  memset(status, 0, sizeof *status);
  if (strcmp(path, "/") == 0) {
    status->st_mode = S_IFDIR | 0755;
    status->st_nlink = 2;
    return 0;
  }
  if (strcmp(path, "/source") != 0) return -ENOENT;
  struct stat backing;
  if (stat(backing_path, &backing) != 0) return -errno;
  status->st_mode = S_IFREG | 0444;
  status->st_nlink = 1;
  status->st_size = backing.st_size;
  return 0;
}

static int fs_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info* info, enum fuse_readdir_flags flags) {
  (void)offset, (void)info, (void)flags;
  if (strcmp(path, "/") != 0) return -ENOENT;
  fill(buffer, ".", NULL, 0, 0);
  fill(buffer, "..", NULL, 0, 0);
  fill(buffer, "source", NULL, 0, 0);
  return 0;
}

static int fs_open(const char* path, struct fuse_file_info* info) {
  if (strcmp(path, "/source") != 0) return -ENOENT;
  if ((info->flags & O_ACCMODE) != O_RDONLY) return -EACCES;
  info->direct_io = 1; /* every read() reaches fs_read: no page cache, no read-ahead */
  return 0;
}

static int fs_read(const char* path, char* buffer, size_t size, off_t offset,
                   struct fuse_file_info* info) {
  (void)path, (void)info;
  /* The range excludes its end: with fail_at 8192, a read of 4096 bytes at 4096 stops at byte 8191
     and passes, while the same read at 4097 fails whole, with no short count. */
  if (offset <= fail_at && fail_at < offset + (off_t)size) return -EIO;
  int fd = open(backing_path, O_RDONLY);
  if (fd < 0) return -errno;
  ssize_t count = pread(fd, buffer, size, offset);
  close(fd);
  return count < 0 ? -errno : (int)count;
}

static const struct fuse_operations operations = {
    .getattr = fs_getattr, .readdir = fs_readdir, .open = fs_open, .read = fs_read};

int main(int argc, char* argv[]) {
  if (argc < 4) {
    fprintf(stderr, "usage: eio_fs BACKING_FILE FAIL_AT_OFFSET MOUNTPOINT [FUSE OPTIONS]\n");
    return 2;
  }
  /* Made absolute because FUSE changes the working directory to / when it goes into the
     background, where a relative path would no longer resolve. */
  backing_path = realpath(argv[1], NULL);
  fail_at = strtoll(argv[2], NULL, 10);
  /* FUSE expects the program name first, then the mountpoint and options. The offset has been
     parsed by now, so its slot can take the name: 4 arguments become 2, starting at argv[2]. */
  argv[2] = argv[0];
  return fuse_main(argc - 2, argv + 2, &operations, NULL);
}
