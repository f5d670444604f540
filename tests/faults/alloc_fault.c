/* An LD_PRELOAD library that makes every allocation larger than ALLOC_FAIL_ABOVE bytes
 * fail with ENOMEM, as a machine out of memory would. Smaller ones go through.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

static size_t limit(void) {
  const char* text = getenv("ALLOC_FAIL_ABOVE");
  return text ? (size_t)strtoull(text, NULL, 10) : SIZE_MAX;
}

void* malloc(size_t size) {
  static void* (*real_malloc)(size_t);
  if (!real_malloc) real_malloc = (void* (*)(size_t))dlsym(RTLD_NEXT, "malloc");
  if (size > limit()) {
    errno = ENOMEM;
    return NULL;
  }
  return real_malloc(size);
}
