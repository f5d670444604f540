/* The least a load into PHONEBK in the current folder can do and still be all or nothing:
 * the durable steps of the load protocol alone, in its order, with no source to read.
 *   floor LINES RECORD_SIZE UNDO_RECORD_SIZE [LOCK_FILE_ENDING LOCK_FILE_SIZE]
 * Locks PHONEBK as the loader does; when an ending is given, makes the lock file beside it
 * as the loader must (created exclusively, its content written once, closed at the end,
 * never synced); makes the beacon and syncs its folder; creates the undo attribute and fsyncs; appends
 * LINES records at once and fdatasyncs; removes the attribute and fsyncs; unlinks the
 * beacon (and the lock file). Status 0 when every step went through. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

static int fail(const char* step) {
  perror(step);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    fprintf(stderr,
            "usage: floor LINES RECORD_SIZE UNDO_RECORD_SIZE [LOCK_FILE_ENDING LOCK_FILE_SIZE]\n");
    return 2;
  }
  const size_t records = strtoul(argv[1], NULL, 10) * strtoul(argv[2], NULL, 10);
  const size_t undo_size = strtoul(argv[3], NULL, 10);
  const int with_lock = argc == 6;
  const size_t lock_size = with_lock ? strtoul(argv[5], NULL, 10) : 0;
  char lock_file[64];
  snprintf(lock_file, sizeof lock_file, "PHONEBK%s", with_lock ? argv[4] : "");
  char* bytes = malloc(records + undo_size + lock_size);
  if (!bytes) return fail("malloc");
  memset(bytes, 'r', records + undo_size + lock_size);
  const char* undo = bytes + records;
  const char* lock_content = undo + undo_size;

  int book = open("PHONEBK", O_RDWR | O_APPEND | O_CLOEXEC);
  if (book < 0) return fail("open PHONEBK");
  struct flock whole = {.l_type = F_WRLCK, .l_whence = SEEK_SET};
  if (flock(book, LOCK_EX | LOCK_NB) != 0 || fcntl(book, F_OFD_SETLK, &whole) != 0)
    return fail("lock");
  int lock = -1;
  if (with_lock) {
    lock = open(lock_file, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (lock < 0 || pwrite(lock, lock_content, lock_size, 0) != (ssize_t)lock_size)
      return fail("lock file");
  }
  int beacon = open("PHONEBK.pbload-pending", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (beacon < 0 || write(beacon, undo, undo_size) != (ssize_t)undo_size || close(beacon) != 0)
    return fail("beacon");
  int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || fsync(folder) != 0 || close(folder) != 0) return fail("folder sync");
  if (fsetxattr(book, "user.pbload.undo", undo, undo_size, XATTR_CREATE) != 0 || fsync(book) != 0)
    return fail("undo record");
  if (write(book, bytes, records) != (ssize_t)records || fdatasync(book) != 0)
    return fail("append");
  if (fremovexattr(book, "user.pbload.undo") != 0 || fsync(book) != 0) return fail("commit");
  if (unlink("PHONEBK.pbload-pending") != 0) return fail("beacon's removal");
  if (with_lock && (close(lock) != 0 || unlink(lock_file) != 0)) return fail("lock file's removal");
  return close(book) == 0 ? 0 : fail("close");
}
