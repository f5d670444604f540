/* Which file of a folder a path or a descriptor names, for the preloaded test libraries. */
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The name in folder (a canonical path) that path, relative to dirfd, stands for; "" if
 * none. The file itself need not exist. */
static inline const char* folder_name_of_path(const char* folder, int dirfd, const char* path,
                                              char name[NAME_MAX + 1]) {
  const char* slash = strrchr(path, '/');
  char parent[PATH_MAX], resolved[PATH_MAX];
  int parent_length = slash ? (slash == path ? 1 : (int)(slash - path)) : 1;
  const char* parent_text = slash ? path : ".";
  if (parent_text[0] == '/' || dirfd == AT_FDCWD) {
    snprintf(parent, sizeof parent, "%.*s", parent_length, parent_text);
  } else {
    snprintf(parent, sizeof parent, "/proc/self/fd/%d/%.*s", dirfd, parent_length, parent_text);
  }
  name[0] = '\0';
  if (realpath(parent, resolved) && strcmp(resolved, folder) == 0) {
    snprintf(name, NAME_MAX + 1, "%s", slash ? slash + 1 : path);
  }
  return name;
}

/* The name in folder of the file open on fd; "" if it is elsewhere or not a named file. */
static inline const char* folder_name_of_fd(const char* folder, int fd, char name[NAME_MAX + 1]) {
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  name[0] = '\0';
  ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return name;
  path[length] = '\0';
  char* slash = strrchr(path, '/');
  if (!slash || slash[1] == '\0') return name;
  *slash = '\0';
  if (strcmp(slash == path ? "/" : path, folder) == 0)
    snprintf(name, NAME_MAX + 1, "%s", slash + 1);
  return name;
}
