// fault_preload.cpp - preloaded into a native Linux program under test
// (LD_PRELOAD), fails, slows down or counts its calls of one C library
// function, as a failing disk, a full one, a file system without attributes
// or a slow network file system would. Set in the program's environment:
//
//   FAULT_CALL=<name>     the function: write, writev, read, pread, pwrite,
//                         open, openat, close, fsync, fdatasync, ftruncate,
//                         fallocate, posix_fallocate, rename, renameat,
//                         link, linkat, unlink, unlinkat, fstat, stat, lstat,
//                         fstatat, fstatfs, fchown, fchmod, flistxattr,
//                         fgetxattr, fsetxattr, fremovexattr, flock, fcntl,
//                         lseek, readlink, mkstemp, mmap, munmap, madvise,
//                         fclose, sscanf. A name covers the 64-bit, fortified
//                         and standard forms the C library has of it (open:
//                         open64, __open_2, __open64_2; sscanf:
//                         __isoc99_sscanf).
//   FAULT_NTH=<n>         its nth call fails (1 is the first); "<n>+": that
//                         one and every later one. Without it no call fails.
//   FAULT_ERRNO=<error>   how: EIO, ENOSPC, EINTR, EACCES, ENOTSUP, ... or a
//                         number; EIO when not set.
//   FAULT_SIGNAL=<sig>    instead of failing it, raises the signal (TERM,
//                         SIGTERM or a number) just before the nth call,
//                         which then runs (and fails too if FAULT_ERRNO is
//                         set).
//   FAULT_DELAY_MS=<ms>   every call of the function waits that long first.
//   FAULT_UNALIGNED=1     an anonymous mapping of 2 MiB or more, placed by
//                         the system, starts one page past a 2 MiB boundary
//                         (as kernels before 6.7 may place it), so that the
//                         program's own alignment has a head to give back.
//   FAULT_COUNT=<file>    at the exit (exit, return from main, _exit), writes
//                         to the file how many calls of the function were
//                         made, as a decimal number and a line end; without
//                         FAULT_CALL, "<name> <calls> <failed>" for every
//                         function called at least once, <failed> the calls
//                         that failed (made to fail here, or by the system).
//
// Only the program's own calls are seen: those the C library makes inside
// itself (fwrite's write) are not. A malformed setting ends the program with
// status 126 and a line on standard error.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Every function this library wraps, by the name a test gives.
enum Function {
  f_write, f_writev, f_read, f_pread, f_pwrite, f_open, f_openat, f_close, f_fsync, f_fdatasync,
  f_ftruncate, f_fallocate, f_posix_fallocate, f_rename, f_renameat, f_link, f_linkat, f_unlink,
  f_unlinkat, f_fstat, f_stat, f_lstat, f_fstatat, f_fstatfs, f_fchown, f_fchmod, f_flistxattr,
  f_fgetxattr, f_fsetxattr, f_fremovexattr, f_flock, f_fcntl, f_lseek, f_readlink, f_mkstemp,
  f_mmap, f_munmap, f_madvise, f_fclose, f_sscanf, function_count
};

const char* const function_names[function_count] = {
    "write",    "writev",    "read",      "pread",     "pwrite",    "open",         "openat",
    "close",    "fsync",     "fdatasync", "ftruncate", "fallocate", "posix_fallocate", "rename",
    "renameat", "link",      "linkat",    "unlink",    "unlinkat",  "fstat",        "stat",
    "lstat",    "fstatat",   "fstatfs",   "fchown",    "fchmod",    "flistxattr",   "fgetxattr",
    "fsetxattr", "fremovexattr", "flock", "fcntl",     "lseek",     "readlink",     "mkstemp",
    "mmap",     "munmap",    "madvise",   "fclose",    "sscanf",
};

struct Setting {
  bool read = false;  // by the constructor
  int function = -1;      // FAULT_CALL, or -1
  long nth = 0;           // FAULT_NTH; 0: none fails
  bool and_later = false;  // FAULT_NTH ended in "+"
  int error = EIO;
  bool error_set = false;
  int signal_number = 0;
  long delay_ms = 0;
  const char* count_file = nullptr;
  bool unaligned = false;  // FAULT_UNALIGNED
};

Setting setting;
unsigned long calls[function_count], failed_calls[function_count];

void note_failure(Function f) { __atomic_add_fetch(&failed_calls[f], 1, __ATOMIC_RELAXED); }

[[noreturn]] void bad_setting(const char* variable) {
  static const char prefix[] = "fault_preload: cannot read ";
  ssize_t ignored = ::write(2, prefix, sizeof prefix - 1);
  ignored = ::write(2, variable, std::strlen(variable));
  ignored = ::write(2, "\n", 1);
  (void)ignored;
  _exit(126);
}

bool parse_number(const char* text, long* number) {
  char* end = nullptr;
  errno = 0;
  *number = std::strtol(text, &end, 10);
  return *text && end && *end == '\0' && errno == 0 && *number >= 0;
}

struct Name {
  const char* name;
  int value;
};

const Name error_names[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC},   {"EINTR", EINTR},   {"EACCES", EACCES},   {"EPERM", EPERM},
    {"ENOTSUP", ENOTSUP}, {"EOPNOTSUPP", EOPNOTSUPP}, {"EAGAIN", EAGAIN}, {"EBADF", EBADF},
    {"EEXIST", EEXIST}, {"ENOENT", ENOENT},   {"EXDEV", EXDEV},   {"EBUSY", EBUSY},     {"EFBIG", EFBIG},
    {"EDQUOT", EDQUOT}, {"ENOMEM", ENOMEM},   {"EROFS", EROFS},   {"ENOSYS", ENOSYS},   {"EINVAL", EINVAL},
    {"ENAMETOOLONG", ENAMETOOLONG}, {"ELOOP", ELOOP}, {"ENODATA", ENODATA}, {"ENOLCK", ENOLCK},
    {"EMFILE", EMFILE}, {"ENFILE", ENFILE},   {"EISDIR", EISDIR}, {"ENOTDIR", ENOTDIR}, {"EPIPE", EPIPE},
    {"ERANGE", ERANGE}, {"ESPIPE", ESPIPE},   {"ETXTBSY", ETXTBSY}, {"E2BIG", E2BIG},
};

const Name signal_names[] = {
    {"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"USR1", SIGUSR1}, {"USR2", SIGUSR2},
    {"ALRM", SIGALRM}, {"TERM", SIGTERM}, {"PIPE", SIGPIPE}, {"KILL", SIGKILL}, {"XFSZ", SIGXFSZ},
    {"XCPU", SIGXCPU}, {"BUS", SIGBUS},   {"SEGV", SIGSEGV}, {"ABRT", SIGABRT},
};

template <std::size_t N>
int parse_name(const char* variable, const char* text, const Name (&names)[N], const char* prefix) {
  long number = 0;
  if (parse_number(text, &number)) return int(number);
  const std::size_t prefix_length = std::strlen(prefix);
  if (std::strncmp(text, prefix, prefix_length) == 0) text += prefix_length;  // "SIGTERM" as "TERM"
  for (const Name& n : names)
    if (std::strcmp(text, n.name) == 0) return n.value;
  bad_setting(variable);
}

void read_setting() {
  if (const char* call = std::getenv("FAULT_CALL")) {
    for (int f = 0; f < function_count; f++)
      if (std::strcmp(call, function_names[f]) == 0) setting.function = f;
    if (setting.function < 0) bad_setting("FAULT_CALL");
  }
  if (const char* nth = std::getenv("FAULT_NTH")) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%s", nth);
    std::size_t length = std::strlen(digits);
    if (length > 0 && digits[length - 1] == '+') {
      setting.and_later = true;
      digits[length - 1] = '\0';
    }
    if (!parse_number(digits, &setting.nth) || setting.nth == 0) bad_setting("FAULT_NTH");
  }
  if (const char* error = std::getenv("FAULT_ERRNO")) {
    setting.error = parse_name("FAULT_ERRNO", error, error_names, "");
    setting.error_set = true;
  }
  if (const char* signal_name = std::getenv("FAULT_SIGNAL"))
    setting.signal_number = parse_name("FAULT_SIGNAL", signal_name, signal_names, "SIG");
  if (const char* delay = std::getenv("FAULT_DELAY_MS"))
    if (!parse_number(delay, &setting.delay_ms)) bad_setting("FAULT_DELAY_MS");
  setting.count_file = std::getenv("FAULT_COUNT");
  if (const char* unaligned = std::getenv("FAULT_UNALIGNED")) setting.unaligned = std::strcmp(unaligned, "0") != 0;
  setting.read = true;
}

// Waits the whole delay, whatever signal comes meanwhile.
void delay(long ms) {
  const int saved = errno;
  timespec left = {ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  errno = saved;
}

// Called before each wrapped call: counts it, and says whether it must fail
// (errno then set). Calls made before this library's constructor (a sanitizer's run-time
// starting, before the environment can be read) are the program's loading,
// not the program: they pass uncounted.
bool fails(Function f) {
  if (!setting.read) return false;
  unsigned long nth = __atomic_add_fetch(&calls[f], 1, __ATOMIC_RELAXED);
  if (setting.function != f) return false;
  if (setting.delay_ms > 0) delay(setting.delay_ms);
  const unsigned long chosen = (unsigned long)setting.nth;
  if (chosen == 0 || nth < chosen || (nth > chosen && !setting.and_later)) return false;
  if (setting.signal_number != 0 && nth == chosen) {
    const int saved = errno;
    raise(setting.signal_number);
    errno = saved;
  }
  if (setting.signal_number != 0 && !setting.error_set) return false;
  errno = setting.error;
  return true;
}

template <typename Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Writes the counts to FAULT_COUNT, once.
void write_counts() {
  static bool written = false;
  if (written || !setting.count_file) return;
  written = true;
  static auto real_open = next<int (*)(const char*, int, ...)>("open");
  static auto real_write = next<ssize_t (*)(int, const void*, size_t)>("write");
  static auto real_close = next<int (*)(int)>("close");
  int fd = real_open(setting.count_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[64];
  for (int f = 0; f < function_count; f++) {
    int length = 0;
    if (setting.function >= 0 && f == setting.function) {
      length = std::snprintf(line, sizeof line, "%lu\n", calls[f]);
    } else if (setting.function < 0 && calls[f] > 0) {
      length = std::snprintf(line, sizeof line, "%s %lu %lu\n", function_names[f], calls[f], failed_calls[f]);
    }
    if (length > 0 && real_write(fd, line, size_t(length)) != length) break;
  }
  real_close(fd);
}

__attribute__((constructor)) void start() { read_setting(); }
__attribute__((destructor)) void finish() { write_counts(); }

}  // namespace

// Each wrapper: the real function, found once, run unless the call fails;
// `failure` is what a failed call returns.
#define FAULT_WRAP(function, real_name, failure, type, ...) \
  static auto real = next<type>(real_name);                  \
  if (fails(function)) {                                     \
    note_failure(function);                                  \
    return failure;                                          \
  }                                                          \
  auto result = real(__VA_ARGS__);                           \
  if (result == (failure)) note_failure(function);           \
  return result

// The mode argument of an open that creates a file.
#define OPEN_MODE(flags)                                                   \
  mode_t mode = 0;                                                         \
  if (((flags) & O_CREAT) || ((flags) & O_TMPFILE) == O_TMPFILE) {        \
    va_list arguments;                                                     \
    va_start(arguments, flags);                                            \
    mode = mode_t(va_arg(arguments, int));                                 \
    va_end(arguments);                                                     \
  }

extern "C" {

ssize_t write(int fd, const void* buffer, size_t count) {
  FAULT_WRAP(f_write, "write", -1, ssize_t (*)(int, const void*, size_t), fd, buffer, count);
}
ssize_t writev(int fd, const struct iovec* vectors, int count) {
  FAULT_WRAP(f_writev, "writev", -1, ssize_t (*)(int, const struct iovec*, int), fd, vectors, count);
}
ssize_t read(int fd, void* buffer, size_t count) {
  FAULT_WRAP(f_read, "read", -1, ssize_t (*)(int, void*, size_t), fd, buffer, count);
}
ssize_t __read_chk(int fd, void* buffer, size_t count, size_t room) {
  FAULT_WRAP(f_read, "__read_chk", -1, ssize_t (*)(int, void*, size_t, size_t), fd, buffer, count, room);
}
ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  FAULT_WRAP(f_pread, "pread", -1, ssize_t (*)(int, void*, size_t, off_t), fd, buffer, count, offset);
}
ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
  FAULT_WRAP(f_pread, "pread64", -1, ssize_t (*)(int, void*, size_t, off64_t), fd, buffer, count, offset);
}
ssize_t __pread_chk(int fd, void* buffer, size_t count, off_t offset, size_t room) {
  FAULT_WRAP(f_pread, "__pread_chk", -1, ssize_t (*)(int, void*, size_t, off_t, size_t), fd, buffer, count, offset,
             room);
}
ssize_t __pread64_chk(int fd, void* buffer, size_t count, off64_t offset, size_t room) {
  FAULT_WRAP(f_pread, "__pread64_chk", -1, ssize_t (*)(int, void*, size_t, off64_t, size_t), fd, buffer, count,
             offset, room);
}
ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  FAULT_WRAP(f_pwrite, "pwrite", -1, ssize_t (*)(int, const void*, size_t, off_t), fd, buffer, count, offset);
}
ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  FAULT_WRAP(f_pwrite, "pwrite64", -1, ssize_t (*)(int, const void*, size_t, off64_t), fd, buffer, count, offset);
}

int open(const char* path, int flags, ...) {
  OPEN_MODE(flags);
  FAULT_WRAP(f_open, "open", -1, int (*)(const char*, int, ...), path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  OPEN_MODE(flags);
  FAULT_WRAP(f_open, "open64", -1, int (*)(const char*, int, ...), path, flags, mode);
}
int __open_2(const char* path, int flags) {
  FAULT_WRAP(f_open, "__open_2", -1, int (*)(const char*, int), path, flags);
}
int __open64_2(const char* path, int flags) {
  FAULT_WRAP(f_open, "__open64_2", -1, int (*)(const char*, int), path, flags);
}
int openat(int folder, const char* path, int flags, ...) {
  OPEN_MODE(flags);
  FAULT_WRAP(f_openat, "openat", -1, int (*)(int, const char*, int, ...), folder, path, flags, mode);
}
int openat64(int folder, const char* path, int flags, ...) {
  OPEN_MODE(flags);
  FAULT_WRAP(f_openat, "openat64", -1, int (*)(int, const char*, int, ...), folder, path, flags, mode);
}
int __openat_2(int folder, const char* path, int flags) {
  FAULT_WRAP(f_openat, "__openat_2", -1, int (*)(int, const char*, int), folder, path, flags);
}
int __openat64_2(int folder, const char* path, int flags) {
  FAULT_WRAP(f_openat, "__openat64_2", -1, int (*)(int, const char*, int), folder, path, flags);
}

int close(int fd) { FAULT_WRAP(f_close, "close", -1, int (*)(int), fd); }
int fsync(int fd) { FAULT_WRAP(f_fsync, "fsync", -1, int (*)(int), fd); }
int fdatasync(int fd) { FAULT_WRAP(f_fdatasync, "fdatasync", -1, int (*)(int), fd); }
int ftruncate(int fd, off_t length) { FAULT_WRAP(f_ftruncate, "ftruncate", -1, int (*)(int, off_t), fd, length); }
int ftruncate64(int fd, off64_t length) {
  FAULT_WRAP(f_ftruncate, "ftruncate64", -1, int (*)(int, off64_t), fd, length);
}
int fallocate(int fd, int mode, off_t offset, off_t length) {
  FAULT_WRAP(f_fallocate, "fallocate", -1, int (*)(int, int, off_t, off_t), fd, mode, offset, length);
}
int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
  FAULT_WRAP(f_fallocate, "fallocate64", -1, int (*)(int, int, off64_t, off64_t), fd, mode, offset, length);
}
// posix_fallocate returns its error rather than setting errno.
int posix_fallocate(int fd, off_t offset, off_t length) {
  static auto real = next<int (*)(int, off_t, off_t)>("posix_fallocate");
  const int error = fails(f_posix_fallocate) ? errno : real(fd, offset, length);
  if (error != 0) note_failure(f_posix_fallocate);
  return error;
}
int posix_fallocate64(int fd, off64_t offset, off64_t length) {
  static auto real = next<int (*)(int, off64_t, off64_t)>("posix_fallocate64");
  const int error = fails(f_posix_fallocate) ? errno : real(fd, offset, length);
  if (error != 0) note_failure(f_posix_fallocate);
  return error;
}

int rename(const char* from, const char* to) {
  FAULT_WRAP(f_rename, "rename", -1, int (*)(const char*, const char*), from, to);
}
int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  FAULT_WRAP(f_renameat, "renameat", -1, int (*)(int, const char*, int, const char*), from_folder, from, to_folder,
             to);
}
int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
  FAULT_WRAP(f_renameat, "renameat2", -1, int (*)(int, const char*, int, const char*, unsigned), from_folder, from,
             to_folder, to, flags);
}
int link(const char* from, const char* to) {
  FAULT_WRAP(f_link, "link", -1, int (*)(const char*, const char*), from, to);
}
int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
  FAULT_WRAP(f_linkat, "linkat", -1, int (*)(int, const char*, int, const char*, int), from_folder, from, to_folder,
             to, flags);
}
int unlink(const char* path) { FAULT_WRAP(f_unlink, "unlink", -1, int (*)(const char*), path); }
int unlinkat(int folder, const char* path, int flags) {
  FAULT_WRAP(f_unlinkat, "unlinkat", -1, int (*)(int, const char*, int), folder, path, flags);
}

int fstat(int fd, struct stat* info) { FAULT_WRAP(f_fstat, "fstat", -1, int (*)(int, struct stat*), fd, info); }
int fstat64(int fd, struct stat64* info) {
  FAULT_WRAP(f_fstat, "fstat64", -1, int (*)(int, struct stat64*), fd, info);
}
int stat(const char* path, struct stat* info) {
  FAULT_WRAP(f_stat, "stat", -1, int (*)(const char*, struct stat*), path, info);
}
int stat64(const char* path, struct stat64* info) {
  FAULT_WRAP(f_stat, "stat64", -1, int (*)(const char*, struct stat64*), path, info);
}
int lstat(const char* path, struct stat* info) {
  FAULT_WRAP(f_lstat, "lstat", -1, int (*)(const char*, struct stat*), path, info);
}
int lstat64(const char* path, struct stat64* info) {
  FAULT_WRAP(f_lstat, "lstat64", -1, int (*)(const char*, struct stat64*), path, info);
}
int fstatat(int folder, const char* path, struct stat* info, int flags) {
  FAULT_WRAP(f_fstatat, "fstatat", -1, int (*)(int, const char*, struct stat*, int), folder, path, info, flags);
}
int fstatat64(int folder, const char* path, struct stat64* info, int flags) {
  FAULT_WRAP(f_fstatat, "fstatat64", -1, int (*)(int, const char*, struct stat64*, int), folder, path, info, flags);
}
int fstatfs(int fd, struct statfs* info) {
  FAULT_WRAP(f_fstatfs, "fstatfs", -1, int (*)(int, struct statfs*), fd, info);
}
int fstatfs64(int fd, struct statfs64* info) {
  FAULT_WRAP(f_fstatfs, "fstatfs64", -1, int (*)(int, struct statfs64*), fd, info);
}

int fchown(int fd, uid_t owner, gid_t group) {
  FAULT_WRAP(f_fchown, "fchown", -1, int (*)(int, uid_t, gid_t), fd, owner, group);
}
int fchmod(int fd, mode_t mode) { FAULT_WRAP(f_fchmod, "fchmod", -1, int (*)(int, mode_t), fd, mode); }
ssize_t flistxattr(int fd, char* names, size_t size) {
  FAULT_WRAP(f_flistxattr, "flistxattr", -1, ssize_t (*)(int, char*, size_t), fd, names, size);
}
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
  FAULT_WRAP(f_fgetxattr, "fgetxattr", -1, ssize_t (*)(int, const char*, void*, size_t), fd, name, value, size);
}
int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  FAULT_WRAP(f_fsetxattr, "fsetxattr", -1, int (*)(int, const char*, const void*, size_t, int), fd, name, value, size,
             flags);
}
int fremovexattr(int fd, const char* name) {
  FAULT_WRAP(f_fremovexattr, "fremovexattr", -1, int (*)(int, const char*), fd, name);
}

// The function shares its name with fcntl's struct flock.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
int flock(int fd, int operation) { FAULT_WRAP(f_flock, "flock", -1, int (*)(int, int), fd, operation); }
#pragma GCC diagnostic pop
// fcntl's third argument is an int or a pointer: passed on as a word.
int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  FAULT_WRAP(f_fcntl, "fcntl", -1, int (*)(int, int, ...), fd, command, argument);
}
int fcntl64(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  FAULT_WRAP(f_fcntl, "fcntl64", -1, int (*)(int, int, ...), fd, command, argument);
}
off_t lseek(int fd, off_t offset, int whence) {
  FAULT_WRAP(f_lseek, "lseek", -1, off_t (*)(int, off_t, int), fd, offset, whence);
}
off64_t lseek64(int fd, off64_t offset, int whence) {
  FAULT_WRAP(f_lseek, "lseek64", -1, off64_t (*)(int, off64_t, int), fd, offset, whence);
}
ssize_t readlink(const char* path, char* buffer, size_t size) {
  FAULT_WRAP(f_readlink, "readlink", -1, ssize_t (*)(const char*, char*, size_t), path, buffer, size);
}
ssize_t __readlink_chk(const char* path, char* buffer, size_t size, size_t room) {
  FAULT_WRAP(f_readlink, "__readlink_chk", -1, ssize_t (*)(const char*, char*, size_t, size_t), path, buffer, size,
             room);
}
int mkstemp(char* pattern) { FAULT_WRAP(f_mkstemp, "mkstemp", -1, int (*)(char*), pattern); }
int mkstemp64(char* pattern) { FAULT_WRAP(f_mkstemp, "mkstemp64", -1, int (*)(char*), pattern); }

// An anonymous mapping of `length` bytes that starts one page past a 2 MiB
// boundary: taken from a larger one, whose rest goes back at once.
void* unaligned_mapping(size_t length, int protection, int flags) {
  static auto real_mmap = next<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
  static auto real_munmap = next<int (*)(void*, size_t)>("munmap");
  const uintptr_t huge = uintptr_t(2) << 20, page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t rounded = (uintptr_t(length) + page - 1) & ~(page - 1);
  void* whole = real_mmap(nullptr, rounded + huge + page, protection, flags, -1, 0);
  if (whole == MAP_FAILED) return whole;
  const uintptr_t from = uintptr_t(whole), to = from + rounded + huge + page;
  const uintptr_t start = ((from + huge - 1) & ~(huge - 1)) + page;
  real_munmap(whole, start - from);
  real_munmap(reinterpret_cast<void*>(start + rounded), to - start - rounded);
  return reinterpret_cast<void*>(start);
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  if (setting.unaligned && !address && (flags & MAP_ANONYMOUS) && !(flags & MAP_FIXED) && length >= (size_t(2) << 20)) {
    if (fails(f_mmap)) {
      note_failure(f_mmap);
      return MAP_FAILED;
    }
    void* result = unaligned_mapping(length, protection, flags);
    if (result == MAP_FAILED) note_failure(f_mmap);
    return result;
  }
  FAULT_WRAP(f_mmap, "mmap", MAP_FAILED, void* (*)(void*, size_t, int, int, int, off_t), address, length, protection,
             flags, fd, offset);
}
void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) {
  FAULT_WRAP(f_mmap, "mmap64", MAP_FAILED, void* (*)(void*, size_t, int, int, int, off64_t), address, length,
             protection, flags, fd, offset);
}
int munmap(void* address, size_t length) {
  FAULT_WRAP(f_munmap, "munmap", -1, int (*)(void*, size_t), address, length);
}
int madvise(void* address, size_t length, int advice) {
  FAULT_WRAP(f_madvise, "madvise", -1, int (*)(void*, size_t, int), address, length, advice);
}

int fclose(FILE* stream) { FAULT_WRAP(f_fclose, "fclose", EOF, int (*)(FILE*), stream); }

// sscanf in its ISO C form, which programs call (the headers name it
// __isoc99_sscanf), and in its older GNU form, each passed on to the matching
// vsscanf.
int __isoc99_sscanf(const char* text, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  static auto real = next<int (*)(const char*, const char*, va_list)>("__isoc99_vsscanf");
  int result = fails(f_sscanf) ? EOF : real(text, format, arguments);
  va_end(arguments);
  return result;
}
int gnu_sscanf(const char* text, const char* format, ...) __asm__("sscanf");
int gnu_sscanf(const char* text, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  static auto real = next<int (*)(const char*, const char*, va_list)>("vsscanf");
  int result = fails(f_sscanf) ? EOF : real(text, format, arguments);
  va_end(arguments);
  return result;
}

// A run that ends with _exit runs no destructor: the counts are written
// first.
[[noreturn]] void _exit(int status) {
  static auto real = next<void (*)(int)>("_exit");
  write_counts();
  real(status);
  __builtin_unreachable();
}
[[noreturn]] void _Exit(int status) {
  static auto real = next<void (*)(int)>("_Exit");
  write_counts();
  real(status);
  __builtin_unreachable();
}

}  // extern "C"
