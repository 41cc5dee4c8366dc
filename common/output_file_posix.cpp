// output_file_posix.cpp - outputs replaced whole, or written in place once
// complete, on POSIX systems.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "output_file.h"
#include "platform.h"

// --- the signals that would leave a temporary file behind

// The temporary file that exists now: a run writes one output at a time.
// The exit and signal handlers remove it, so it is kept here, where they
// can read it with nothing but async-signal-safe calls.
static char pending_temporary[4096];
static volatile sig_atomic_t has_pending = 0;

static void remove_pending() {
  if (has_pending) unlink(pending_temporary);
}

void output_remove_pending() { remove_pending(); }

static void on_ending_signal(int signal_number) {
  remove_pending();
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);  // delivered with the default action once this handler returns
}

// The signals sent from outside whose default action ends the process (the
// real-time ones are added to them), held while the files change; SIGPIPE is
// not among them, since an output ignores it.
static const int interrupts[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// The faults that end the process: handled too, but never held.
static const int faults[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

static sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : interrupts) sigaddset(&set, signal_number);
#ifdef SIGRTMIN
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; signal_number++) sigaddset(&set, signal_number);
#endif
  return set;
}

// Takes the signal over while it has its default action: a signal that the
// run was started to ignore (nohup) stays ignored, and one that has a
// handler already (a sanitizer's) keeps it.
static void handle_if_default(int signal_number, const sigset_t& mask) {
  struct sigaction previous {};
  if (sigaction(signal_number, nullptr, &previous) != 0) return;
  if ((previous.sa_flags & SA_SIGINFO) || previous.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  action.sa_mask = mask;
  sigaction(signal_number, &action, nullptr);
}

// Once per run, before the first temporary file exists: exits and every
// signal that ends the run take the temporary file with them.
static void remove_pending_at_the_end() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(remove_pending);
  sigset_t mask = interrupt_set();
  for (int signal_number : faults) sigaddset(&mask, signal_number);
  for (int signal_number = 1; signal_number < NSIG; signal_number++)
    if (sigismember(&mask, signal_number) == 1) handle_if_default(signal_number, mask);
}

// Interrupts wait while a temporary file is made or removed, and while an
// output is written in place, so that none finds the files half changed.
static void hold_interrupts(sigset_t* saved) {
  sigset_t held = interrupt_set();
  sigprocmask(SIG_BLOCK, &held, saved);
}

static void release_interrupts(const sigset_t* saved) { sigprocmask(SIG_SETMASK, saved, nullptr); }

// --- names

static bool copy_path(char (&to)[4096], const char* from, std::size_t length) {
  if (length >= sizeof to) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(to, from, length);
  to[length] = '\0';
  return true;
}

// Names under /proc are the system's views of open files: what they show is
// written in place, never replaced.
static bool is_process_view(const char* path) { return std::strncmp(path, "/proc/", 6) == 0; }

// The descriptor that "/dev/fd/N", "/proc/self/fd/N", "/dev/stdin",
// "/dev/stdout" or "/dev/stderr" names, or -1 for any other name.
static int named_descriptor(const char* path) {
  static const char* const standard[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
  for (int fd = 0; fd < 3; fd++)
    if (std::strcmp(path, standard[fd]) == 0) return fd;
  const char* digits = std::strncmp(path, "/dev/fd/", 8) == 0          ? path + 8
                       : std::strncmp(path, "/proc/self/fd/", 14) == 0 ? path + 14
                                                                        : nullptr;
  if (!digits || *digits == '\0') return -1;
  long fd = 0;
  for (const char* digit = digits; *digit; digit++) {
    if (*digit < '0' || *digit > '9' || fd > INT_MAX / 10) return -1;
    fd = fd * 10 + (*digit - '0');
  }
  return fd <= INT_MAX ? int(fd) : -1;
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
  if (stat(folder, &info) != 0) return true;
  bool shared = (info.st_mode & S_ISVTX) && (info.st_mode & S_IWOTH);
  return !shared || link.st_uid == geteuid() || link.st_uid == info.st_uid;
}

// Follows symbolic links to the file they end at, which need not exist yet.
// A name that is not a link is taken as it is. Past 40 links, as the kernel
// counts them, the output cannot be opened (ELOOP); a link that may not be
// followed neither (EACCES).
static bool follow_links(char (&path)[4096]) {
  for (int hops = 0; !is_process_view(path); hops++) {
    struct stat info;
    if (lstat(path, &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    if (hops == 40) {
      errno = ELOOP;
      return false;
    }
    if (!may_follow(path, info)) {
      errno = EACCES;
      return false;
    }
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

// Names a file that exists only once bytes are written to it.
static bool is_placeholder_name(const char* base) {
  return base[0] == '\0' || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0;
}

// Six random letters and digits, as mkstemp draws them.
static void random_letters(char* six) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static unsigned fallback = unsigned(std::time(nullptr)) ^ unsigned(getpid());
  unsigned char random[6];
  if (getentropy(random, sizeof random) != 0) {
    for (unsigned char& byte : random) byte = (unsigned char)((fallback = fallback * 1103515245u + 12345u) >> 16);
  }
  for (int i = 0; i < 6; i++) six[i] = letters[random[i] % (sizeof letters - 1)];
}

// --- the ways of writing

// Writes straight into the output, as an open of it does: for what is not a
// regular file, and for names that cannot have a file beside them.
static bool open_direct(OutputFile& out, const char* path) {
  out.way = OutputWay::direct;
  out.fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out.fd >= 0) ignore_broken_pipe();
  return out.fd >= 0;
}

// "/dev/fd/N" and its kin are the descriptor itself, written where it
// stands: a pipe, a file removed since, a terminal. A closed descriptor
// fails as opening its name does; one open for reading only cannot be
// written.
static bool open_descriptor(OutputFile& out, int descriptor) {
  out.way = OutputWay::direct;
  int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0) {
    errno = ENOENT;
    return false;
  }
  if ((flags & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return false;
  }
  out.fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (out.fd >= 0) ignore_broken_pipe();
  return out.fd >= 0;
}

// A file of no name in the temporary folder ($TMPDIR, or /tmp), which holds
// the whole content of an output written in place until it is ready.
static int open_spool() {
  const char* folder = std::getenv("TMPDIR");
  if (!folder || !*folder) folder = "/tmp";
#ifdef O_TMPFILE
  int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  char name[4096];
  if (std::snprintf(name, sizeof name, "%s/ternvale-spool-XXXXXX", folder) >= int(sizeof name)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  sigset_t saved;
  hold_interrupts(&saved);
  int spool = mkstemp(name);
  if (spool >= 0) unlink(name);
  release_interrupts(&saved);
  return spool;
}

// The output is written in place, but only once its whole content is ready:
// the bytes go to a spool, and output_commit copies them into the output,
// which is open already (so that it is refused now if it is ever refused).
static bool open_copy_in(OutputFile& out, int target_fd) {
  out.way = OutputWay::copy_in;
  out.target_fd = target_fd;
  out.fd = open_spool();
  if (out.fd < 0) {
    int error = errno;
    close(target_fd);
    out.target_fd = -1;
    errno = error;
    return false;
  }
  ignore_broken_pipe();
  return true;
}

// The temporary file beside the target: "<target>.tmp-XXXXXX", the target's
// name cut where the whole would pass the 255 bytes a file name may have, or
// the 4095 a path may have. Created only if no file has that name, with the
// given mode, which the umask and a folder's default ACL then narrow.
static bool make_temporary(OutputFile& out, mode_t mode) {
  static const char suffix[] = ".tmp-XXXXXX";
  constexpr std::size_t suffix_length = sizeof suffix - 1;
  const std::size_t folder = std::size_t(base_name(out.target) - out.target);
  if (folder + suffix_length >= sizeof out.temporary) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::size_t name = std::strlen(out.target + folder);
  if (name > 255 - suffix_length) name = 255 - suffix_length;
  if (folder + name + suffix_length >= sizeof out.temporary) name = sizeof out.temporary - 1 - suffix_length - folder;
  std::memcpy(out.temporary, out.target, folder + name);
  std::memcpy(out.temporary + folder + name, suffix, sizeof suffix);
  char* letters = out.temporary + folder + name + suffix_length - 6;
  sigset_t saved;
  hold_interrupts(&saved);
  for (int attempt = 0; attempt < 100; attempt++) {
    random_letters(letters);
    out.fd = open(out.temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out.fd >= 0 || errno != EEXIST) break;
  }
  if (out.fd >= 0) {
    std::memcpy(pending_temporary, out.temporary, sizeof pending_temporary);
    has_pending = 1;
  }
  release_interrupts(&saved);
  return out.fd >= 0;
}

static void remove_temporary(OutputFile& out) {
  if (out.fd >= 0) close(out.fd);
  out.fd = -1;
  sigset_t saved;
  hold_interrupts(&saved);
  unlink(out.temporary);
  has_pending = 0;
  release_interrupts(&saved);
}

// The access list lives in this attribute; the user's own attributes are
// named "user.*". Both are kept when an output is replaced.
static const char access_list[] = "system.posix_acl_access";

static bool is_kept_attribute(const char* name) {
  return std::strcmp(name, access_list) == 0 || std::strncmp(name, "user.", 5) == 0;
}

// A folder's default ACL gave the new file an access list of its own: it
// goes, so that the new file has the old one's or none.
static bool drop_access_list(int fd) {
#if defined(__linux__)
  if (fremovexattr(fd, access_list) != 0 && errno != ENODATA && errno != ENOTSUP) return false;
#else
  (void)fd;
#endif
  return true;
}

// Gives the new file the access list and the user's attributes of the old
// one; false when that cannot be done.
static bool copy_attributes(int from, int to) {
#if defined(__linux__)
  static char names[65536], value[65536];  // the most a list or a value may hold
  ssize_t length = flistxattr(from, names, sizeof names);
  if (length < 0) return errno == ENOTSUP;  // a file system without attributes
  for (const char* name = names; name < names + length; name += std::strlen(name) + 1) {
    if (!is_kept_attribute(name)) continue;
    ssize_t size = fgetxattr(from, name, value, sizeof value);
    if (size < 0 || fsetxattr(to, name, value, std::size_t(size), 0) != 0) return false;
  }
#else
  (void)from;
  (void)to;
#endif
  return true;
}

// The temporary file for an existing output, made to match it: the same
// owner and group, mode, access list and user's attributes. False, with
// nothing left behind, when it cannot be made or cannot match (EPERM): the
// replacement would then give the file away or open it to others.
static bool replace_existing(OutputFile& out, int target_fd, const struct stat& existing) {
  if (!make_temporary(out, 0600)) return false;
  bool matches = fchown(out.fd, existing.st_uid, existing.st_gid) == 0 && drop_access_list(out.fd) &&
                 fchmod(out.fd, existing.st_mode & 07777) == 0 && copy_attributes(target_fd, out.fd);
  if (!matches) {
    remove_temporary(out);
    errno = EPERM;
  }
  return matches;
}

bool output_open(OutputFile& out, const char* path) {
  out = OutputFile{};
  int descriptor = named_descriptor(path);
  if (descriptor >= 0) return open_descriptor(out, descriptor);
  if (!copy_path(out.target, path, std::strlen(path)) || !follow_links(out.target)) return false;
  if (is_placeholder_name(base_name(out.target)) || is_process_view(out.target)) return open_direct(out, path);
  struct stat existing {};
  bool exists = stat(out.target, &existing) == 0;
  if (!exists && errno != ENOENT) return open_direct(out, path);  // it reports the same error
  if (exists && !S_ISREG(existing.st_mode)) return open_direct(out, path);
  remove_pending_at_the_end();
  out.way = OutputWay::replace;
  if (!exists) {
    if (!make_temporary(out, 0666)) return false;
    ignore_broken_pipe();
    return true;
  }
  // A file the user may not write is refused, as opening it would be,
  // although its folder might let a rename replace it.
  int target_fd = open(out.target, O_WRONLY | O_CLOEXEC);
  if (target_fd < 0) return false;
  // Written in place: a file with hard links, so that every name sees the
  // new content; a file in a folder that takes no new file, or whose name
  // leaves no room for one beside it; a file whose replacement could not
  // keep its owner and access.
  const bool linked = existing.st_nlink > 1;
  if (!linked && replace_existing(out, target_fd, existing)) {
    close(target_fd);
    ignore_broken_pipe();
    return true;
  }
  if (!linked && errno != EACCES && errno != EPERM && errno != ENAMETOOLONG) {
    int error = errno;
    close(target_fd);
    errno = error;
    return false;
  }
  return open_copy_in(out, target_fd);
}

std::FILE* output_stream(OutputFile& out) {
  out.stream = fdopen(out.fd, "wb");
  return out.stream;
}

// --- the end of the writing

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

// Blocks for the first `length` bytes of the file, its length unchanged:
// true when taken, false with errno set when not, EOPNOTSUPP where the
// system or the file system has no such call.
static bool take_blocks(int fd, off_t length) {
#if defined(__linux__)
  return fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) == 0;
#else
  (void)fd;
  (void)length;
  errno = EOPNOTSUPP;
  return false;
#endif
}

// Room for the new content, taken before a byte of the old one is touched,
// so that a full disk or the file size limit fails here and leaves it whole.
static bool reserve(int fd, off_t length) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && rlim_t(length) > limit.rlim_cur) {
    errno = EFBIG;
    return false;
  }
  if (length == 0) return true;
  if (take_blocks(fd, length)) return true;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  if (length <= info.st_size) return true;
  int error = posix_fallocate(fd, info.st_size, length - info.st_size);
  if (error == 0 || error == EOPNOTSUPP || error == EINVAL) return true;  // reserved, or nothing to reserve with
  if (ftruncate(fd, info.st_size) != 0) {
    // the old content is whole still; only its length may show the attempt
  }
  errno = error;
  return false;
}

// The file systems that find room for each block as its bytes arrive, and
// write into room taken ahead as they would have written the bytes (others
// may not: a compressing one would keep them uncompressed).
static bool finds_room_per_block(int fd) {
#if defined(__linux__)
  struct statfs info;
  if (fstatfs(fd, &info) != 0) return false;
  const unsigned long type = static_cast<unsigned long>(info.f_type);
  return type == EXT4_SUPER_MAGIC || type == XFS_SUPER_MAGIC;
#else
  (void)fd;
  return false;
#endif
}

void output_reserve(OutputFile& out, int64_t bytes) {
  if (out.way == OutputWay::direct || bytes <= 0 || !finds_room_per_block(out.fd)) return;
  const int error = errno;
  take_blocks(out.fd, off_t(bytes));  // a refusal leaves the writes to find their room
  errno = error;
}

// Copies `length` bytes from the start of one file to the start of another.
static bool copy_bytes(int from, int to, off_t length) {
  static char buffer[1 << 16];
  for (off_t done = 0; done < length;) {
    std::size_t want = length - done < off_t(sizeof buffer) ? std::size_t(length - done) : sizeof buffer;
    ssize_t got = pread(from, buffer, want, done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;
      return false;
    }
    for (ssize_t put = 0; put < got;) {
      ssize_t n = pwrite(to, buffer + put, std::size_t(got - put), done + put);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = EIO;
        return false;
      }
      put += n;
    }
    done += got;
  }
  return true;
}

// Writes the complete content of `source` over the output in place: under
// an advisory lock, so that two writers never mix their bytes; with the room
// reserved first; with interrupts held while the bytes go in; cut to the new
// length at the end.
static bool write_in_place(int target_fd, int source) {
  struct stat info;
  if (fstat(source, &info) != 0) return false;
  while (flock(target_fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    if (errno != ENOLCK && errno != EOPNOTSUPP) return false;
    break;  // a file system without locks: written all the same
  }
  if (!reserve(target_fd, info.st_size)) return false;
  sigset_t saved;
  hold_interrupts(&saved);
  bool written = copy_bytes(source, target_fd, info.st_size) && ftruncate(target_fd, info.st_size) == 0;
  int error = errno;
  release_interrupts(&saved);
  errno = error;
  return written;
}

// The copy of a complete temporary file into an output whose folder refused
// the rename (another owner's file in a sticky folder, a file mounted there).
static bool copy_temporary_in(OutputFile& out) {
  int target_fd = open(out.target, O_WRONLY | O_CLOEXEC);
  if (target_fd < 0) return false;
  int source = open(out.temporary, O_RDONLY | O_CLOEXEC);
  bool written = source >= 0 && write_in_place(target_fd, source);
  int error = errno;
  if (source >= 0) close(source);
  if (close(target_fd) != 0 && written) {
    written = false;
    error = errno;
  }
  errno = error;
  return written;
}

static bool commit_replace(OutputFile& out) {
  sigset_t saved;
  hold_interrupts(&saved);
  bool renamed = rename(out.temporary, out.target) == 0;
  int error = errno;
  if (renamed) has_pending = 0;
  release_interrupts(&saved);
  if (renamed) return true;
  bool refused = error == EPERM || error == EACCES || error == EBUSY || error == EXDEV;
  bool copied = refused && copy_temporary_in(out);
  if (!refused) errno = error;
  error = errno;
  remove_temporary(out);
  errno = error;
  return copied;
}

static bool commit_copy_in(OutputFile& out) {
  bool written = true;
  if (out.stream) written = std::fflush(out.stream) == 0;
  written = written && write_in_place(out.target_fd, out.fd);
  int error = errno;
  close_output(out);
  if (close(out.target_fd) != 0 && written) {
    written = false;
    error = errno;
  }
  out.target_fd = -1;
  errno = error;
  return written;
}

bool output_commit(OutputFile& out) {
  if (out.way == OutputWay::copy_in) return commit_copy_in(out);
  if (!close_output(out)) {
    int error = errno;
    output_discard(out);
    errno = error;
    return false;
  }
  return out.way == OutputWay::direct || commit_replace(out);
}

void output_discard(OutputFile& out) {
  close_output(out);
  if (out.target_fd >= 0) close(out.target_fd);
  out.target_fd = -1;
  if (out.way == OutputWay::replace) remove_temporary(out);
}
