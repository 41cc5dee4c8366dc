// output_system.h - inside the output layer (output_file.h): what its
// portable middle, output_file.cpp, asks of the platform's part,
// output_file_posix.cpp or output_file_win32.cpp, and the table through
// which that part makes every system call of the layer.
//
// The table is there for tests: output_file_test replaces its entries to
// fail the 1st, 2nd, ... Nth call of a road in turn. Each entry fails as
// the system does, -1 with errno set; OUTPUT_SYSTEM_CALLS lists them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "output_file.h"

#if defined(_WIN32)

// The C run-time's calls, and kernel32's in the same form.
struct OutputSystem {
  int (*open)(const char* path, int flags, int mode);  // _open
  int (*close)(int fd);
  int (*fclose)(std::FILE* stream);
  long (*read_at)(int fd, void* buffer, unsigned count, int64_t offset);
  long (*write_at)(int fd, const void* buffer, unsigned count, int64_t offset);
  int64_t (*length)(int fd);
  int (*cut)(int fd, int64_t length);   // _chsize_s
  int (*links)(int fd);                 // the number of names of the file
  int (*attributes)(const char* path);  // GetFileAttributes
  int (*set_attributes)(const char* path, int attributes);
  int (*try_lock)(int fd);  // EWOULDBLOCK while another holds it
  int (*unlock)(int fd);
  int (*move)(const char* from, const char* to);  // EBUSY: another program holds `to` open
  int (*unlink)(const char* path);
  int (*spool)();  // a file in the temporary folder that goes when closed
  int (*sleep_ms)(int milliseconds);
};

#define OUTPUT_SYSTEM_CALLS(X)                                                                        \
  X(open)                                                                                             \
  X(close) X(fclose) X(read_at) X(write_at) X(length) X(cut) X(links) X(attributes) X(set_attributes) \
      X(try_lock) X(unlock) X(move) X(unlink) X(spool) X(sleep_ms)

#else

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>

struct OutputSystem {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  int (*fclose)(std::FILE* stream);
  int (*fcntl)(int fd, int command, int argument);
  int (*fstat)(int fd, struct stat* info);
  int (*stat)(const char* path, struct stat* info);
  int (*lstat)(const char* path, struct stat* info);
  ssize_t (*readlink)(const char* path, char* link, size_t size);
  ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, size_t count, off_t offset);
  int (*ftruncate)(int fd, off_t length);
  int (*fallocate)(int fd, int mode, off_t offset, off_t length);
  int (*flock)(int fd, int operation);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  ssize_t (*flistxattr)(int fd, char* names, size_t size);
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
  int (*fremovexattr)(int fd, const char* name);
  int (*fstatfs)(int fd, struct statfs* info);
  int (*getrlimit)(int resource, struct rlimit* limit);
  int (*getentropy)(void* buffer, size_t length);
  int (*mkstemp)(char* name);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*sleep_ms)(int milliseconds);
};

#define OUTPUT_SYSTEM_CALLS(X)                                                                          \
  X(open)                                                                                               \
  X(close) X(fclose) X(fcntl) X(fstat) X(stat) X(lstat) X(readlink) X(pread) X(pwrite) X(ftruncate)     \
      X(fallocate) X(flock) X(fchown) X(fchmod) X(flistxattr) X(fgetxattr) X(fsetxattr) X(fremovexattr) \
          X(fstatfs) X(getrlimit) X(getentropy) X(mkstemp) X(rename) X(unlink) X(sleep_ms)

// Follows the symbolic links of a path, folders' too, to the file they end
// at, which need not exist yet; `found` is that file where `exists`
// (output_links_posix.cpp).
bool resolve_links(char (&path)[4096], struct stat& found, bool& exists);

// Names under /proc are the system's views of open files: what they show is
// written in place, never replaced.
bool is_process_view(const char* path);

#endif

extern OutputSystem output_system;

// --- what the middle asks of the platform's part

// What output_open finds under an output's name.
enum class Found {
  failed,   // errno tells why, as an open of the name would
  opened,   // not a regular file: `out` is open on it, written where it is
  missing,  // no file yet: out.target names the one to make
  file,     // a regular file, open for writing on `target_fd`, with `linked` set when it has more names
};

// A buffered stream over the output's descriptor, in binary mode.
std::FILE* system_stream(int fd);

// Resolves `path` into out.target (links followed, on POSIX) and says what
// is there.
Found system_find(OutputFile& out, const char* path, int& target_fd, bool& linked);

// The longest path, and where a path's last component starts.
extern const std::size_t system_path_limit;
const char* system_base_name(const char* path);

// `count` random bytes for a temporary name.
void system_random(unsigned char* bytes, std::size_t count);

// Creates `path` only if no file has that name: open for writing, with
// the access of a new file there, or (for an existing output) none for
// others yet, until system_match gives it the old file's.
int system_create(const char* path, bool for_existing);

// Makes the temporary file match the existing output on `target_fd`: owner
// and group, mode, access list and the attributes kept. False when it
// cannot, errno set.
bool system_match(OutputFile& out, int target_fd);

// Puts the temporary file in the target's place, giving it what the old file
// had that a move does not carry.
enum class Moved { done, refused, failed };
Moved system_move(const OutputFile& out);

// Opens the file named `path` again, for writing or reading, never through
// a link planted since.
int system_reopen(const char* path, bool for_writing);

// A file of no name in the temporary folder, read and written.
int system_spool();

// The length of an open file; -1, errno set, on failure.
int64_t system_length(int fd);

// Room for `length` bytes in the output, which holds `old_length` now,
// taken before a byte of the old content is touched; false, errno set, when
// the disk or the file size limit refuses. It may lengthen the file (on
// Windows); where the file system takes no reservation, none is made.
bool system_reserve(int fd, int64_t length, int64_t old_length);

// Asks the file system to take room for a file of its own ahead of its
// bytes, where that costs it less (output_reserve).
void system_reserve_ahead(int fd, int64_t bytes);

// A descriptor's buffered state reaches the file system, as a close would,
// while the descriptor stays open: a network file system reports a late
// write error here. True where there is nothing to do.
bool system_flush(int fd);

// Reads and writes at an offset, whole or failed, EINTR retried.
bool system_read_at(int fd, void* buffer, std::size_t count, int64_t offset);
bool system_write_at(int fd, const void* buffer, std::size_t count, int64_t offset);

// Cuts or lengthens the file to `length` bytes.
bool system_cut(int fd, int64_t length);

// The advisory lock of the whole file, for writing it in place: taken, held
// by another (try again later), or failed (errno set). A file system
// without locks counts as taken.
enum class Locked { taken, held, failed };
Locked system_try_lock(int fd);
void system_unlock(int fd);
