// output_links_posix.cpp - the file an output's name leads to, through its
// symbolic links, and the rule of which links may be followed.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "output_system.h"

bool is_process_view(const char* path) { return std::strncmp(path, "/proc/", 6) == 0; }

static bool copy_path(char (&to)[4096], const char* from, std::size_t length) {
  if (length >= sizeof to) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(to, from, length);
  to[length] = '\0';
  return true;
}

// The folder part of a path, without its last slash ("." when there is none).
static void folder_of(const char* path, char (&folder)[4096]) {
  const char* slash = std::strrchr(path, '/');
  if (!slash) {
    std::strcpy(folder, ".");
  } else if (slash == path) {
    std::strcpy(folder, "/");
  } else {
    copy_path(folder, path, std::size_t(slash - path));
  }
}

// The rule the kernel offers as protected_symlinks, kept whatever the system
// sets: a link in a sticky folder that anyone may write (/tmp) is followed
// only when it is the user's own or the folder owner's, so a link that
// another user planted there never leads an output to a file of their choice.
static bool may_follow(const char* path, const struct stat& link) {
  char folder[4096];
  folder_of(path, folder);
  struct stat info;
  if (output_system.stat(folder, &info) != 0) return true;
  bool shared = (info.st_mode & S_ISVTX) && (info.st_mode & S_IWOTH);
  return !shared || link.st_uid == geteuid() || link.st_uid == info.st_uid;
}

// A name that is not a link is taken as it is. Past 40 links, as the kernel
// counts them, the output cannot be opened (ELOOP); a link that may not be
// followed neither (EACCES).
bool resolve_links(char (&path)[4096]) {
  for (int hops = 0; !is_process_view(path); hops++) {
    struct stat info;
    if (output_system.lstat(path, &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    if (hops == 40) {
      errno = ELOOP;
      return false;
    }
    if (!may_follow(path, info)) {
      errno = EACCES;
      return false;
    }
    char link[4096];
    ssize_t length = output_system.readlink(path, link, sizeof link);
    if (length < 0) return true;
    if (std::size_t(length) == sizeof link) {
      errno = ENAMETOOLONG;
      return false;
    }
    if (link[0] == '/') {
      if (!copy_path(path, link, std::size_t(length))) return false;
      continue;
    }
    const char* slash = std::strrchr(path, '/');
    std::size_t folder = slash ? std::size_t(slash - path + 1) : 0;  // the link's folder, its slash kept
    if (folder + std::size_t(length) >= sizeof path) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::memcpy(path + folder, link, std::size_t(length));
    path[folder + std::size_t(length)] = '\0';
  }
  return true;
}
