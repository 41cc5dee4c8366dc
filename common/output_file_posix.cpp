// output_file_posix.cpp - outputs replaced whole on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output_file.h"
#include "platform.h"

// The temporary file that exists now: a run writes one output at a time.
// The exit and signal handlers remove it, so it is kept here, where they
// can read it with nothing but async-signal-safe calls.
static char pending_temporary[4096];
static volatile sig_atomic_t has_pending = 0;

static void remove_pending() {
  if (has_pending) unlink(pending_temporary);
}

static void on_interrupt(int signal_number) {
  remove_pending();
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);  // delivered with the default action once this handler returns
}

static const int interrupts[] = {SIGINT, SIGTERM, SIGHUP};

// Once per run: exits and interrupts take the temporary file with them. A
// signal that the run was started to ignore (nohup) stays ignored.
static void remove_pending_at_the_end() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(remove_pending);
  for (int signal_number : interrupts) {
    struct sigaction action {}, previous {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    for (int other : interrupts) sigaddset(&action.sa_mask, other);
    sigaction(signal_number, &action, &previous);
    if (previous.sa_handler == SIG_IGN) sigaction(signal_number, &previous, nullptr);
  }
}

// Interrupts wait while the rename and the bookkeeping around it happen.
static void hold_interrupts(bool hold, sigset_t* saved) {
  if (!hold) {
    sigprocmask(SIG_SETMASK, saved, nullptr);
    return;
  }
  sigset_t held;
  sigemptyset(&held);
  for (int signal_number : interrupts) sigaddset(&held, signal_number);
  sigprocmask(SIG_BLOCK, &held, saved);
}

static bool copy_path(char (&to)[4096], const char* from, std::size_t length) {
  if (length >= sizeof to) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(to, from, length);
  to[length] = '\0';
  return true;
}

// Names under /proc are the system's views of open files (/dev/stdout leads
// to /proc/self/fd/1): what they show is written in place, never replaced.
static bool is_process_view(const char* path) { return std::strncmp(path, "/proc/", 6) == 0; }

// Follows symbolic links to the file they end at, which need not exist yet.
// A name that is not a link, or cannot be read as one, is taken as it is; a
// loop of links ends after 40 and is reported by the open that follows.
static bool follow_links(char (&path)[4096]) {
  for (int hops = 0; hops < 40 && !is_process_view(path); hops++) {
    char link[4096];
    ssize_t length = readlink(path, link, sizeof link);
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

// The last component of a path; empty for a path that ends in a slash.
static const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Writes in place, as an open of the output itself does: for what is not a
// regular file, and for names that cannot have a file beside them.
static bool open_in_place(OutputFile& out, const char* path) {
  out.in_place = true;
  out.fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out.fd >= 0) ignore_broken_pipe();
  return out.fd >= 0;
}

// Names a file that exists only once bytes are written to it.
static bool is_placeholder_name(const char* base) {
  return base[0] == '\0' || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0;
}

// The temporary file: "<target>.tmp-XXXXXX", the target's name cut where the
// whole would pass the 255 bytes a file name may have.
static bool make_temporary(OutputFile& out) {
  static const char suffix[] = ".tmp-XXXXXX";
  const std::size_t folder = std::size_t(base_name(out.target) - out.target);
  std::size_t name = std::strlen(out.target + folder);
  if (name > 255 - (sizeof suffix - 1)) name = 255 - (sizeof suffix - 1);
  if (folder + name + sizeof suffix > sizeof out.temporary) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(out.temporary, out.target, folder + name);
  std::memcpy(out.temporary + folder + name, suffix, sizeof suffix);
  out.fd = mkstemp(out.temporary);  // O_EXCL, mode 0600 until it is set below
  return out.fd >= 0;
}

static mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool output_open(OutputFile& out, const char* path) {
  out = OutputFile{};
  if (!copy_path(out.target, path, std::strlen(path)) || !follow_links(out.target)) return false;
  if (is_placeholder_name(base_name(out.target)) || is_process_view(out.target)) return open_in_place(out, path);
  struct stat existing {};
  bool exists = stat(out.target, &existing) == 0;
  if (!exists && errno != ENOENT) return open_in_place(out, path);  // it reports the same error
  if (exists && !S_ISREG(existing.st_mode)) return open_in_place(out, path);
  if (exists) {
    // A file the user may not write is refused, as opening it would be,
    // although its folder might let a rename replace it.
    int probe = open(out.target, O_WRONLY);
    if (probe < 0) return false;
    close(probe);
  }
  if (!make_temporary(out)) {
    // A folder that takes no new file may still hold a file the user may write.
    if (exists && (errno == EACCES || errno == EPERM)) return open_in_place(out, path);
    return false;
  }
  std::memcpy(pending_temporary, out.temporary, sizeof pending_temporary);
  has_pending = 1;
  remove_pending_at_the_end();
  if (exists) {
    if (fchown(out.fd, existing.st_uid, existing.st_gid) != 0 && fchown(out.fd, uid_t(-1), existing.st_gid) != 0) {
      // not permitted: the new file keeps the process's owner and group
    }
    fchmod(out.fd, existing.st_mode & 07777);
  } else {
    fchmod(out.fd, new_file_mode());
  }
  ignore_broken_pipe();
  return true;
}

std::FILE* output_stream(OutputFile& out) {
  out.stream = fdopen(out.fd, "wb");
  return out.stream;
}

// Closes the stream, or the descriptor where there is none; false when the
// last bytes could not be written.
static bool close_output(OutputFile& out) {
  bool closed = true;
  if (out.stream) {
    closed = std::fclose(out.stream) == 0;
  } else if (out.fd >= 0) {
    closed = close(out.fd) == 0;
  }
  out.stream = nullptr;
  out.fd = -1;
  return closed;
}

bool output_commit(OutputFile& out) {
  if (!close_output(out)) {
    int error = errno;
    output_discard(out);
    errno = error;
    return false;
  }
  if (out.in_place) return true;
  sigset_t saved;
  hold_interrupts(true, &saved);
  bool renamed = rename(out.temporary, out.target) == 0;
  int error = errno;
  if (!renamed) unlink(out.temporary);
  has_pending = 0;
  hold_interrupts(false, &saved);
  errno = error;
  return renamed;
}

void output_discard(OutputFile& out) {
  close_output(out);
  if (out.in_place) return;
  sigset_t saved;
  hold_interrupts(true, &saved);
  unlink(out.temporary);
  has_pending = 0;
  hold_interrupts(false, &saved);
}
