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
  if (output_system.stat(folder, &info) != 0) return false;
  bool shared = (info.st_mode & S_ISVTX) && (info.st_mode & S_IWOTH);
  return !shared || link.st_uid == geteuid() || link.st_uid == info.st_uid;
}

// The end of the component that starts at `from`, past its slashes.
static std::size_t component_end(const char* path, std::size_t from) {
  while (path[from] == '/') from++;
  while (path[from] && path[from] != '/') from++;
  return from;
}

// Splices the link's text in place of the component that ends at `end`:
// an absolute link takes the whole prefix, a relative one the component.
static bool splice(char (&path)[4096], std::size_t end, const char* link, std::size_t length) {
  char rest[4096];
  std::strcpy(rest, path + end);
  std::size_t start = end;
  while (start > 0 && path[start - 1] != '/') start--;  // the link's folder, its slash kept
  if (link[0] == '/') start = 0;
  if (start + length + std::strlen(rest) >= sizeof path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(path + start, link, length);
  std::strcpy(path + start + length, rest);
  return true;
}

// Every component is looked at, folders too, from the left: the first that
// is a link is replaced by what it says and the walk starts again. A name
// with no link is taken as it is, and so is a view under /proc. Past 40
// links, as the kernel counts them, the output cannot be opened (ELOOP); a
// link that may not be followed neither (EACCES). `found` is what the last
// component is, where `exists`.
bool resolve_links(char (&path)[4096], struct stat& found, bool& exists) {
  exists = false;
  for (int hops = 0;;) {
    if (is_process_view(path)) return true;
    std::size_t end = 0;
    struct stat info;
    bool link = false;
    while (path[end]) {
      end = component_end(path, end);
      const char saved = path[end];
      path[end] = '\0';
      const int looked = output_system.lstat(path, &info);
      path[end] = saved;
      if (looked != 0) return errno == ENOENT;  // the rest is yet to be made; any other error is the open's
      if ((link = S_ISLNK(info.st_mode))) break;
    }
    if (!link) {
      exists = end > 0;
      found = info;
      return true;
    }
    if (hops++ == 40) {
      errno = ELOOP;
      return false;
    }
    const char saved = path[end];
    path[end] = '\0';
    char target[4096];
    const bool allowed = may_follow(path, info);
    const ssize_t length = allowed ? output_system.readlink(path, target, sizeof target) : 0;
    path[end] = saved;
    if (!allowed) {
      errno = EACCES;
      return false;
    }
    if (length < 0) return false;
    if (std::size_t(length) == sizeof target) {
      errno = ENAMETOOLONG;
      return false;
    }
    target[length] = '\0';
    if (!splice(path, end, target, std::size_t(length))) return false;
  }
}
