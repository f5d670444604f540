/* An LD_PRELOAD library that makes a run behave as one on another machine seeing the same
 * folder through a network view: its flock and POSIX record locks stay in its own kernel
 * (here, none is taken, so none meets this machine's), and gethostname says VIEW_HOST when
 * that is set. What the lock file beside PHONEBK must hold against.
 */
#define _GNU_SOURCE
/* Both names are defined here: the headers must not rename fcntl to fcntl64. */
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

int flock(int fd, int operation) {
  (void)fd;
  (void)operation;
  return 0;
}

static int is_lock_command(int command) {
  return command == F_OFD_SETLK || command == F_OFD_SETLKW || command == F_SETLK ||
         command == F_SETLKW;
}

typedef int (*fcntl_call)(int, int, ...);

static int forward(const char* name, int fd, int command, void* argument) {
  fcntl_call real = (fcntl_call)dlsym(RTLD_NEXT, name);
  return real(fd, command, argument);
}

int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return is_lock_command(command) ? 0 : forward("fcntl", fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return is_lock_command(command) ? 0 : forward("fcntl64", fd, command, argument);
}

int gethostname(char* name, size_t length) {
  const char* host = getenv("VIEW_HOST");
  if (host == NULL) {
    int (*real)(char*, size_t) = (int (*)(char*, size_t))dlsym(RTLD_NEXT, "gethostname");
    return real(name, length);
  }
  strncpy(name, host, length);
  if (length > 0) name[length - 1] = '\0';
  return 0;
}
