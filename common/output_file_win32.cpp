// output_file_win32.cpp - the output layer's mechanism on Windows, through
// the C run-time library and kernel32: finding what an output's name leads
// to, creating a file beside it, the spool, the lock, the room, the move.
// Every system call goes through output_system (output_system.h); the
// choices are made in output_file.cpp.
#define _CRT_RAND_S  // rand_s: random numbers from the system, for temporary names
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output_system.h"
#include "platform.h"

// --- the table of system calls, each failing with -1 and errno set

static HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

static int open_file(const char* path, int flags, int mode) { return _open(path, flags, mode); }

static long read_at(int fd, void* buffer, unsigned count, int64_t offset) {
  return _lseeki64(fd, offset, SEEK_SET) < 0 ? -1 : _read(fd, buffer, count);
}

// The system's own call: the run-time library's _write reports a write
// that a full disk cut short as EINVAL under wine.
static long write_at(int fd, const void* buffer, unsigned count, int64_t offset) {
  OVERLAPPED where = {};
  where.Offset = DWORD(uint64_t(offset) & 0xffffffff);
  where.OffsetHigh = DWORD(uint64_t(offset) >> 32);
  DWORD put = 0;
  if (WriteFile(handle_of(fd), buffer, count, &put, &where)) return long(put);
  const DWORD error = GetLastError();
  errno = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? ENOSPC
          : error == ERROR_ACCESS_DENIED                              ? EBADF
                                                                      : EIO;
  return -1;
}

static int cut(int fd, int64_t length) {
  errno_t error = _chsize_s(fd, length);
  if (error == 0) return 0;
  errno = error;
  return -1;
}

static int links(int fd) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle_of(fd), &info)) return int(info.nNumberOfLinks);
  errno = EACCES;
  return -1;
}

static int attributes(const char* path) {
  DWORD kept = GetFileAttributesA(path);
  if (kept != INVALID_FILE_ATTRIBUTES) return int(kept);
  errno = EACCES;
  return -1;
}

static int set_attributes(const char* path, int kept) {
  if (SetFileAttributesA(path, DWORD(kept))) return 0;
  errno = EACCES;
  return -1;
}

static int try_lock(int fd) {
  OVERLAPPED whole = {};
  if (LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                 &whole))
    return 0;
  const DWORD error = GetLastError();
  errno = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EWOULDBLOCK : EACCES;
  return -1;
}

static int unlock(int fd) {
  OVERLAPPED whole = {};
  return UnlockFileEx(handle_of(fd), 0, MAXDWORD, MAXDWORD, &whole) ? 0 : -1;
}

// Another program holds the output open without letting it be replaced
// (wine, like some Windows versions, reports that as access denied): EBUSY.
static int move(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return 0;
  const DWORD error = GetLastError();
  const bool shared =
      error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
  errno = shared ? EBUSY : EACCES;
  return -1;
}

// A file in the temporary folder that goes when it is closed.
static int spool() {
  char folder[MAX_PATH], name[MAX_PATH];
  if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "tvs", 0, name) == 0) {
    errno = EACCES;
    return -1;
  }
  HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, TRUNCATE_EXISTING,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DeleteFileA(name);
    errno = EACCES;
    return -1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
  if (fd < 0) CloseHandle(file);
  return fd;
}

static int sleep_ms(int milliseconds) {
  Sleep(DWORD(milliseconds));
  return 0;
}

OutputSystem output_system = {
    open_file,  _close,         std::fclose, read_at, write_at, _filelengthi64, cut,   links,
    attributes, set_attributes, try_lock,    unlock,  move,     _unlink,        spool, sleep_ms,
};

// --- what an output's name leads to

const std::size_t system_path_limit = MAX_PATH;

const char* system_base_name(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; p++)
    if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
  return base;
}

static bool is_placeholder_name(const char* base) {
  return base[0] == '\0' || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0;
}

static bool is_separator(char c) { return c == '/' || c == '\\'; }

// The path as Windows takes it: it drops a trailing "\." and the dots and
// spaces that end a name, so "out.xy\.", "out.xy/.\." and "out.xy. ." are
// out.xy, and the way of writing is chosen for that file. Done on the text,
// so that it holds for a path whose full form passes MAX_PATH too.
static void drop_what_windows_drops(char* path) {
  if (std::strncmp(path, "\\\\?\\", 4) == 0) return;  // taken as it stands
  std::size_t length = std::strlen(path);
  for (;;) {
    const bool dot_after_name = length >= 3 && path[length - 1] == '.' && is_separator(path[length - 2]) &&
                                !is_separator(path[length - 3]) && path[length - 3] != ':';
    if (dot_after_name) {
      length -= 2;
      path[length] = '\0';
      continue;
    }
    const char* base = system_base_name(path);
    if (is_placeholder_name(base)) return;
    std::size_t end = length;
    while (end > std::size_t(base - path) && (path[end - 1] == '.' || path[end - 1] == ' ')) end--;
    if (end == length || end == std::size_t(base - path)) return;
    length = end;
    path[length] = '\0';
  }
}

// Where the output open on `file` leads when it is a symbolic link: its
// final path, the file that is replaced while the link stays. Any other
// output keeps the name it was given.
static void follow_link(char (&path)[4096], HANDLE file) {
  char final[MAX_PATH + 8], full[MAX_PATH];
  DWORD length = GetFinalPathNameByHandleA(file, final, sizeof final, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= sizeof final) return;
  const char* plain = final;
  if (std::strncmp(final, "\\\\?\\UNC\\", 8) == 0) {
    plain = final + 6;
    final[6] = '\\';  // \\server\share
  } else if (std::strncmp(final, "\\\\?\\", 4) == 0) {
    plain = final + 4;
  }
  DWORD full_length = GetFullPathNameA(path, sizeof full, full, nullptr);
  if (full_length > 0 && full_length < sizeof full && _stricmp(full, plain) == 0) return;
  if (std::strlen(plain) < MAX_PATH) std::strcpy(path, plain);
}

std::FILE* system_stream(int fd) { return _fdopen(fd, "wb"); }

Found system_find(OutputFile& out, const char* path, int& target_fd, bool& linked) {
  std::size_t length = std::strlen(path);
  // Longer paths are refused by the calls below in ways that name no reason.
  if (length >= MAX_PATH) {
    errno = ENAMETOOLONG;
    return Found::failed;
  }
  std::memcpy(out.target, path, length + 1);
  drop_what_windows_drops(out.target);
  // A name that ends in a separator, "." or "..": it opens no file, and is
  // never cut.
  if (is_placeholder_name(system_base_name(out.target))) {
    out.way = OutputWay::direct;
    out.fd = output_system.open(out.target, _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (out.fd < 0) errno = open_error(out.target, errno);
    return out.fd >= 0 ? Found::opened : Found::failed;
  }
  // Opening the output as it is tells what it is: missing, refused (a
  // folder, a read-only file), a device or pipe, or a file on disk.
  // It is read too where the user may, to keep its old content until the
  // new one is in.
  int existing = output_system.open(out.target, _O_RDWR | _O_BINARY, 0);
  if (existing < 0 && errno == EACCES) existing = output_system.open(out.target, _O_WRONLY | _O_BINARY, 0);
  if (existing < 0 && errno == ENOENT) return Found::missing;
  if (existing < 0) {
    errno = open_error(out.target, errno);  // a folder: EISDIR, not EACCES
    return Found::failed;
  }
  if (GetFileType(handle_of(existing)) != FILE_TYPE_DISK) {
    out.way = OutputWay::direct;  // NUL, a console, a pipe: written where it is
    out.fd = existing;
    return Found::opened;
  }
  follow_link(out.target, handle_of(existing));
  // Every name of a file with hard links sees the new content.
  const int names = output_system.links(existing);
  if (names < 0) {
    const int error = errno;
    output_system.close(existing);
    errno = error;
    return Found::failed;
  }
  target_fd = existing;
  linked = names > 1;
  return Found::file;
}

// --- the temporary file beside the output

void system_random(unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; i++) {
    unsigned random = 0;
    rand_s(&random);
    bytes[i] = (unsigned char)random;
  }
}

int system_create(const char* path, bool) {
  return output_system.open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

// The attributes an existing output had, given back to its replacement.
static int kept_attributes = -1;

bool system_match(OutputFile& out, int) {
  kept_attributes = output_system.attributes(out.target);
  return true;
}

Moved system_move(const OutputFile& out) {
  if (output_system.move(out.temporary, out.target) != 0)
    return errno == EBUSY ? Moved::refused : Moved::failed;
  if (kept_attributes >= 0) output_system.set_attributes(out.target, kept_attributes);
  kept_attributes = -1;
  return Moved::done;
}

int system_reopen(const char* path, bool for_writing) {
  if (!for_writing) return output_system.open(path, _O_RDONLY | _O_BINARY, 0);
  int fd = output_system.open(path, _O_RDWR | _O_BINARY, 0);
  return fd >= 0 || errno != EACCES ? fd : output_system.open(path, _O_WRONLY | _O_BINARY, 0);
}

// --- the spool, the lock, the room and the bytes

int system_spool() { return output_system.spool(); }

int64_t system_length(int fd) { return output_system.length(fd); }

Locked system_try_lock(int fd) {
  if (output_system.try_lock(fd) == 0) return Locked::taken;
  return errno == EWOULDBLOCK ? Locked::held : Locked::failed;
}

void system_unlock(int fd) { output_system.unlock(fd); }

// True when the file holds less room than its length: a sparse file's
// holes, a compressed file.
static bool lacks_room(int fd) {
  FILE_STANDARD_INFO info;
  return GetFileInformationByHandleEx(handle_of(fd), FileStandardInfo, &info, sizeof info) &&
         info.AllocationSize.QuadPart < info.EndOfFile.QuadPart;
}

// Writes the bytes from `start` to `end` over themselves, or zeros past the
// old end: no content changes, but the room is taken.
static bool write_room(int fd, int64_t start, int64_t end, bool zeros) {
  static char buffer[1 << 16];
  if (zeros) std::memset(buffer, 0, sizeof buffer);
  for (int64_t at = start; at < end;) {
    const std::size_t want = end - at < int64_t(sizeof buffer) ? std::size_t(end - at) : sizeof buffer;
    if (!zeros && !system_read_at(fd, buffer, want, at)) return false;
    if (!system_write_at(fd, buffer, want, at)) return false;
    at += int64_t(want);
  }
  return true;
}

// A file grown by a cut takes no room for its new bytes (wine makes it
// sparse), nor does one with holes for the bytes that fill them: the room is
// taken by writing, zeros past the old end and, where the file holds less
// room than its length and may be read, its old bytes over themselves.
bool system_reserve(int fd, int64_t length, int64_t old_length) {
  if (length > old_length && !write_room(fd, old_length, length, true)) return false;
  if (!lacks_room(fd)) return true;
  const int64_t old_part = old_length < length ? old_length : length;
  return write_room(fd, 0, old_part, false) || errno == EBADF;  // open for writing only: as before
}

// NTFS finds room for a file as its bytes arrive; nothing is taken ahead.
void system_reserve_ahead(int, int64_t) {}

bool system_flush(int) { return true; }

bool system_cut(int fd, int64_t length) { return output_system.cut(fd, length) == 0; }

bool system_read_at(int fd, void* buffer, std::size_t count, int64_t offset) {
  for (std::size_t done = 0; done < count;) {
    long got = output_system.read_at(fd, static_cast<char*>(buffer) + done, unsigned(count - done),
                                     offset + int64_t(done));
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
    long put = output_system.write_at(fd, static_cast<const char*>(buffer) + done, unsigned(count - done),
                                      offset + int64_t(done));
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    done += std::size_t(put);
  }
  return true;
}
