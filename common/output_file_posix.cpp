// output_file_posix.cpp - the output layer's mechanism on POSIX systems:
// finding what an output's name leads to, creating a file beside it and
// making it match, the spool, the lock, the room, the move. Every system
// call goes through output_system (output_system.h); the choices are made
// in output_file.cpp.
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "output_system.h"
#include "pending_file.h"

// --- the table of system calls

// The calls whose declarations take more than the table's form.
static int open_file(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }
static int control(int fd, int command, int argument) { return fcntl(fd, command, argument); }
static int sleep_ms(int milliseconds) { return usleep(useconds_t(milliseconds) * 1000); }

#if defined(__linux__)
static int allocate(int fd, int mode, off_t offset, off_t length) {
  return fallocate(fd, mode, offset, length);
}
#else
static int allocate(int, int, off_t, off_t) {
  errno = EOPNOTSUPP;
  return -1;
}
static ssize_t flistxattr(int, char*, size_t) {
  errno = ENOTSUP;
  return -1;
}
static ssize_t fgetxattr(int, const char*, void*, size_t) {
  errno = ENOTSUP;
  return -1;
}
static int fsetxattr(int, const char*, const void*, size_t, int) {
  errno = ENOTSUP;
  return -1;
}
static int fremovexattr(int, const char*) {
  errno = ENOTSUP;
  return -1;
}
#endif

OutputSystem output_system = {
    open_file,    close,     std::fclose, control,    fstat,   stat,   lstat,      readlink,  pread,
    pwrite,       ftruncate, allocate,    flock,      fchown,  fchmod, flistxattr, fgetxattr, fsetxattr,
    fremovexattr, fstatfs,   getrlimit,   getentropy, mkstemp, rename, unlink,     sleep_ms,
};

// --- what an output's name leads to

const std::size_t system_path_limit = 4096;

const char* system_base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Names a file that exists only once bytes are written to it.
static bool is_placeholder_name(const char* base) {
  return base[0] == '\0' || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0;
}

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

// Writes straight into the output, as an open of it does: for what is not a
// regular file, and for names that cannot have a file beside them.
static Found open_direct(OutputFile& out, const char* path) {
  out.way = OutputWay::direct;
  out.fd = output_system.open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return out.fd >= 0 ? Found::opened : Found::failed;
}

// "/dev/fd/N" and its kin are the descriptor itself, written where it
// stands: a pipe, a file removed since, a terminal. A closed descriptor
// fails as opening its name does; one open for reading only cannot be
// written.
static Found open_descriptor(OutputFile& out, int descriptor) {
  out.way = OutputWay::direct;
  int flags = output_system.fcntl(descriptor, F_GETFL, 0);
  if (flags < 0) {
    errno = ENOENT;
    return Found::failed;
  }
  if ((flags & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return Found::failed;
  }
  out.fd = output_system.fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  return out.fd >= 0 ? Found::opened : Found::failed;
}

static bool copy_path(char (&to)[4096], const char* from) {
  std::size_t length = std::strlen(from);
  if (length >= sizeof to) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(to, from, length + 1);
  return true;
}

// Opens the resolved output for writing, and for reading where the user
// may, never through a link: one swapped in since the walk (or a folder on
// the way) is refused as a planted link is, and so is a file that is no
// longer the one the walk found.
static int open_found(const char* target, const struct stat& found) {
  int fd = output_system.open(target, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0 && errno == EACCES) fd = output_system.open(target, O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) {
    if (errno == ELOOP) errno = EACCES;
    return -1;
  }
  struct stat opened;
  const bool looked = output_system.fstat(fd, &opened) == 0;
  if (looked && S_ISREG(opened.st_mode) && opened.st_dev == found.st_dev && opened.st_ino == found.st_ino)
    return fd;
  const int error = looked ? EACCES : errno;
  output_system.close(fd);
  errno = error;
  return -1;
}

Found system_find(OutputFile& out, const char* path, int& target_fd, bool& linked) {
  int descriptor = named_descriptor(path);
  if (descriptor >= 0) return open_descriptor(out, descriptor);
  struct stat existing {};
  bool exists = false;
  if (!copy_path(out.target, path) || !resolve_links(out.target, existing, exists)) return Found::failed;
  if (is_placeholder_name(system_base_name(out.target)) || is_process_view(out.target))
    return open_direct(out, path);
  if (exists && !S_ISREG(existing.st_mode)) return open_direct(out, path);
  if (!exists) return Found::missing;
  // A file the user may not write is refused, as opening it would be,
  // although its folder might let a rename replace it.
  target_fd = open_found(out.target, existing);
  if (target_fd < 0) return Found::failed;
  linked = existing.st_nlink > 1;
  return Found::file;
}

std::FILE* system_stream(int fd) { return fdopen(fd, "wb"); }

// --- the temporary file beside the output

// Random bytes from the system, or where it has none from a generator of
// the run's own, as mkstemp draws them.
void system_random(unsigned char* bytes, std::size_t count) {
  static unsigned fallback = unsigned(std::time(nullptr)) ^ unsigned(getpid());
  if (output_system.getentropy(bytes, count) == 0) return;
  for (std::size_t i = 0; i < count; i++)
    bytes[i] = (unsigned char)((fallback = fallback * 1103515245u + 12345u) >> 16);
}

// A new output's file takes 0666, which the umask and a folder's default
// ACL then narrow; an existing output's takes 0600 until it matches.
int system_create(const char* path, bool for_existing) {
  return output_system.open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, for_existing ? 0600 : 0666);
}

// The access list lives in this attribute; the user's own attributes are
// named "user.*", the system's security ones (a label, a capability)
// "security.*" and those only root may see "trusted.*". All are kept when an
// output is replaced; one that cannot be set on the new file keeps the old
// file in place instead.
static const char access_list[] = "system.posix_acl_access";

static bool is_kept_attribute(const char* name) {
  return std::strcmp(name, access_list) == 0 || std::strncmp(name, "user.", 5) == 0 ||
         std::strncmp(name, "security.", 9) == 0 || std::strncmp(name, "trusted.", 8) == 0;
}

// A folder's default ACL gave the new file an access list of its own: it
// goes, so that the new file has the old one's or none.
static bool drop_access_list(int fd) {
  return output_system.fremovexattr(fd, access_list) == 0 || errno == ENODATA || errno == ENOTSUP;
}

// Gives the new file the access list and the user's attributes of the old
// one; false when that cannot be done.
static bool copy_attributes(int from, int to) {
  static char names[65536], value[65536];  // the most a list or a value may hold
  ssize_t length = output_system.flistxattr(from, names, sizeof names);
  if (length < 0) return errno == ENOTSUP;  // a file system without attributes
  for (const char* name = names; name < names + length; name += std::strlen(name) + 1) {
    if (!is_kept_attribute(name)) continue;
    ssize_t size = output_system.fgetxattr(from, name, value, sizeof value);
    if (size < 0 || output_system.fsetxattr(to, name, value, std::size_t(size), 0) != 0) return false;
  }
  return true;
}

bool system_match(OutputFile& out, int target_fd) {
  struct stat existing {};
  return output_system.fstat(target_fd, &existing) == 0 &&
         output_system.fchown(out.fd, existing.st_uid, existing.st_gid) == 0 && drop_access_list(out.fd) &&
         output_system.fchmod(out.fd, existing.st_mode & 07777) == 0 && copy_attributes(target_fd, out.fd);
}

// The folder refuses the rename: another owner's file in a sticky folder, a
// file mounted there, another file system.
Moved system_move(const OutputFile& out) {
  if (output_system.rename(out.temporary, out.target) == 0) return Moved::done;
  return errno == EPERM || errno == EACCES || errno == EBUSY || errno == EXDEV ? Moved::refused
                                                                               : Moved::failed;
}

int system_reopen(const char* path, bool for_writing) {
  if (!for_writing) return output_system.open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  int fd = output_system.open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0 && errno == EACCES) fd = output_system.open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0 && errno == ELOOP) errno = EACCES;  // a link swapped in since the output was opened
  return fd;
}

// --- the spool, the lock, the room and the bytes

// A file of no name in `folder`.
static int spool_in(const char* folder) {
#ifdef O_TMPFILE
  int fd = output_system.open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  char name[4096];
  if (std::snprintf(name, sizeof name, "%s/ternvale-spool-XXXXXX", folder) >= int(sizeof name)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  hold_interrupts();
  int spool = output_system.mkstemp(name);
  if (spool >= 0) output_system.unlink(name);
  release_interrupts();
  return spool;
}

static void say_no_spool(const char* folder, int error) {
  std::fprintf(stderr, "%s: no spool file for the output can be made there (%s)\n", folder,
               std::strerror(error));
}

// A file of no name in the temporary folder: $TMPDIR, or /tmp where that
// is not set or takes none (missing, not writable). Where neither takes
// one, a line says which folders were tried and why.
int system_spool() {
  const char* folder = std::getenv("TMPDIR");
  int folder_error = 0;
  if (folder && *folder && std::strcmp(folder, "/tmp") != 0) {
    int fd = spool_in(folder);
    if (fd >= 0) return fd;
    folder_error = errno;
  }
  int fd = spool_in("/tmp");
  if (fd >= 0) return fd;
  const int error = errno;
  if (folder_error) say_no_spool(folder, folder_error);
  say_no_spool("/tmp", error);
  errno = error;
  return -1;
}

int64_t system_length(int fd) {
  struct stat info;
  return output_system.fstat(fd, &info) == 0 ? int64_t(info.st_size) : -1;
}

Locked system_try_lock(int fd) {
  while (output_system.flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Locked::held;
    if (errno != ENOLCK && errno != EOPNOTSUPP) return Locked::failed;
    break;  // a file system without locks: written all the same
  }
  return Locked::taken;
}

void system_unlock(int fd) { output_system.flock(fd, LOCK_UN); }

bool system_reserve(int fd, int64_t length, int64_t) {
  struct rlimit limit;
  if (output_system.getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      rlim_t(length) > limit.rlim_cur) {
    errno = EFBIG;
    return false;
  }
  if (length == 0) return true;
  if (output_system.fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(length)) == 0) return true;
  // A file system without the call (ramfs, some FUSE ones) goes without:
  // the writes find their room, and a failure puts the old content back.
  // (posix_fallocate would write zeros past the old end instead.)
  return errno == EOPNOTSUPP || errno == ENOSYS;
}

// The file systems that find room for each block as its bytes arrive, and
// write into room taken ahead as they would have written the bytes (others
// may not: a compressing one would keep them uncompressed).
static bool finds_room_per_block(int fd) {
#if defined(__linux__)
  struct statfs info;
  if (output_system.fstatfs(fd, &info) != 0) return false;
  const unsigned long type = static_cast<unsigned long>(info.f_type);
  return type == EXT4_SUPER_MAGIC || type == XFS_SUPER_MAGIC;
#else
  (void)fd;
  return false;
#endif
}

void system_reserve_ahead(int fd, int64_t bytes) {
  if (!finds_room_per_block(fd)) return;
  const int error = errno;
  output_system.fallocate(fd, FALLOC_FL_KEEP_SIZE, 0,
                          off_t(bytes));  // a refusal leaves the writes to find their room
  errno = error;
}

// A network file system writes what it holds back when any descriptor of
// the file is closed: a copy of the descriptor is, the file staying open.
bool system_flush(int fd) {
  int copy = output_system.fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return copy >= 0 && output_system.close(copy) == 0;
}

bool system_cut(int fd, int64_t length) { return output_system.ftruncate(fd, off_t(length)) == 0; }

bool system_read_at(int fd, void* buffer, std::size_t count, int64_t offset) {
  for (std::size_t done = 0; done < count;) {
    ssize_t got =
        output_system.pread(fd, static_cast<char*>(buffer) + done, count - done, off_t(offset) + off_t(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;
      return false;
    }
    done += std::size_t(got);
  }
  return true;
}

bool system_write_at(int fd, const void* buffer, std::size_t count, int64_t offset) {
  for (std::size_t done = 0; done < count;) {
    ssize_t put = output_system.pwrite(fd, static_cast<const char*>(buffer) + done, count - done,
                                       off_t(offset) + off_t(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    done += std::size_t(put);
  }
  return true;
}
