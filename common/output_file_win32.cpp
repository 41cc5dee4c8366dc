// output_file_win32.cpp - outputs replaced whole, or written in place once
// complete, on Windows, through the C run-time library and kernel32.
#define _CRT_RAND_S  // rand_s: random numbers from the system, for temporary names
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "output_file.h"
#include "platform.h"

// --- the temporary file and the interrupts that would leave it behind

// The temporary file that exists now, with its descriptor: a file that is
// open cannot be removed here, so the exit handler closes it first.
static char pending_temporary[4096];
static int pending_fd = -1;
static bool has_pending = false;
// A new output written in place (open_new_in_place) is the pending file
// itself until its content is in: this is its descriptor.
static int pending_target_fd = -1;

static void remove_pending() {
  if (!has_pending) return;
  if (pending_fd >= 0) _close(pending_fd);
  if (pending_target_fd >= 0) _close(pending_target_fd);
  _unlink(pending_temporary);
}

void output_remove_pending() { remove_pending(); }

// Held while a temporary file is made, moved or removed and while an output
// is written in place: an interrupt waits for it, so that it never finds the
// files half changed.
static CRITICAL_SECTION changing_files;

static void hold_interrupts() { EnterCriticalSection(&changing_files); }
static void release_interrupts() { LeaveCriticalSection(&changing_files); }

// Ctrl-C, Ctrl-Break or a closed console window: the temporary file goes,
// then the default handler ends the run. This runs on a thread of its own.
static BOOL WINAPI on_console_interrupt(DWORD) {
  hold_interrupts();
  remove_pending();
  return FALSE;  // the lock stays taken: nothing changes files any more
}

// Once per run, before the first temporary file exists.
static void remove_pending_at_the_end() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  InitializeCriticalSection(&changing_files);
  std::atexit(remove_pending);
  SetConsoleCtrlHandler(on_console_interrupt, TRUE);
}

// --- names

static bool copy_path(char (&to)[4096], const char* from) {
  std::size_t length = std::strlen(from);
  if (length >= sizeof to) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(to, from, length + 1);
  return true;
}

// The last component of a path; empty for a path that ends in a separator.
static const char* base_name(const char* path) {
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
// out.xy, and the road is chosen for that file. Done on the text, so that it
// holds for a path whose full form passes MAX_PATH too.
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
    const char* base = base_name(path);
    if (is_placeholder_name(base)) return;
    std::size_t end = length;
    while (end > std::size_t(base - path) && (path[end - 1] == '.' || path[end - 1] == ' ')) end--;
    if (end == length || end == std::size_t(base - path)) return;
    length = end;
    path[length] = '\0';
  }
}

// The path of the file open on fd, its symbolic links resolved: the file
// that is replaced, while a link to it stays.
static void take_final_path(char (&path)[4096], HANDLE file) {
  char final[MAX_PATH + 8];
  DWORD length = GetFinalPathNameByHandleA(file, final, sizeof final, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= sizeof final) return;
  std::string plain = final;
  if (plain.rfind("\\\\?\\UNC\\", 0) == 0) {
    plain.replace(0, 8, "\\\\");
  } else if (plain.rfind("\\\\?\\", 0) == 0) {
    plain.erase(0, 4);
  }
  if (plain.size() < MAX_PATH) std::memcpy(path, plain.c_str(), plain.size() + 1);
}

// --- the ways of writing

// A name that ends in a separator, ".." or ".": it opens no file here, and
// never cuts one.
static bool open_direct(OutputFile& out, const char* path) {
  out.way = OutputWay::direct;
  out.fd = _open(path, _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
  return out.fd >= 0;
}

// A file in the temporary folder that goes when it is closed, which holds
// the whole content of an output written in place until it is ready.
static int open_spool() {
  char folder[MAX_PATH], name[MAX_PATH];
  if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "tvs", 0, name) == 0) {
    errno = EACCES;
    return -1;
  }
  HANDLE spool = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, TRUNCATE_EXISTING,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (spool == INVALID_HANDLE_VALUE) {
    DeleteFileA(name);
    errno = EACCES;
    return -1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(spool), _O_RDWR | _O_BINARY);
  if (fd < 0) CloseHandle(spool);
  return fd;
}

// The output is written in place, but only once its whole content is ready:
// the bytes go to a spool, and output_commit copies them into the output,
// which is open already.
static bool open_copy_in(OutputFile& out, int target_fd) {
  out.way = OutputWay::copy_in;
  out.target_fd = target_fd;
  out.fd = open_spool();
  if (out.fd < 0) {
    int error = errno;
    _close(target_fd);
    out.target_fd = -1;
    errno = error;
    return false;
  }
  return true;
}

// "<target>.tmp-XXXXXX" with six random letters and digits, created only if
// no file has that name; the target's name is cut where the whole would
// pass the 255 characters a file name may have, or the MAX_PATH a path may.
static bool make_temporary(OutputFile& out) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static const char suffix[] = ".tmp-XXXXXX";
  constexpr std::size_t suffix_length = sizeof suffix - 1;
  const std::size_t folder = std::size_t(base_name(out.target) - out.target);
  if (folder + suffix_length >= MAX_PATH) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::size_t name = std::strlen(out.target + folder);
  if (name > 255 - suffix_length) name = 255 - suffix_length;
  if (folder + name + suffix_length >= MAX_PATH) name = MAX_PATH - 1 - suffix_length - folder;
  std::memcpy(out.temporary, out.target, folder + name);
  std::memcpy(out.temporary + folder + name, suffix, sizeof suffix);
  char* random_part = out.temporary + folder + name + suffix_length - 6;
  hold_interrupts();
  for (int attempt = 0; attempt < 100; attempt++) {
    for (int i = 0; i < 6; i++) {
      unsigned random = 0;
      rand_s(&random);
      random_part[i] = letters[random % (sizeof letters - 1)];
    }
    out.fd = _open(out.temporary, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (out.fd >= 0 || errno != EEXIST) break;
  }
  if (out.fd >= 0) {
    std::memcpy(pending_temporary, out.temporary, sizeof pending_temporary);
    pending_fd = out.fd;
    has_pending = true;
  }
  release_interrupts();
  return out.fd >= 0;
}

// A new output whose folder leaves no room for a temporary name beside it (a
// folder of 249 characters or more): the output itself is created, and its
// content copied in from a spool once complete. Until then it is the pending
// file, which a failed or interrupted run removes.
static bool new_target = false;

static bool open_new_in_place(OutputFile& out) {
  hold_interrupts();
  int fd = _open(out.target, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd >= 0) {
    std::memcpy(pending_temporary, out.target, sizeof pending_temporary);
    pending_target_fd = fd;
    has_pending = new_target = true;
  }
  release_interrupts();
  if (fd < 0) return false;
  if (open_copy_in(out, fd)) return true;
  int error = errno;
  hold_interrupts();
  pending_target_fd = -1;  // closed already
  _unlink(pending_temporary);
  has_pending = new_target = false;
  release_interrupts();
  errno = error;
  return false;
}

// Closes the output written in place; 0, or -1 with errno set.
static int close_target(OutputFile& out) {
  hold_interrupts();
  int closed = _close(out.target_fd);
  int error = errno;
  out.target_fd = -1;
  if (new_target) pending_target_fd = -1;
  release_interrupts();
  errno = error;
  return closed;
}

// A new output written in place is kept once written, else removed.
static void end_new_target(bool written) {
  if (!new_target) return;
  hold_interrupts();
  if (!written) _unlink(pending_temporary);
  has_pending = new_target = false;
  release_interrupts();
}

static void remove_temporary(OutputFile& out) {
  hold_interrupts();
  if (out.fd >= 0) _close(out.fd);
  out.fd = -1;
  pending_fd = -1;
  _unlink(out.temporary);
  has_pending = false;
  release_interrupts();
}

static HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// The attributes an existing output had, given back to its replacement.
static DWORD kept_attributes = INVALID_FILE_ATTRIBUTES;

// The name of the output as it was given, for the message of a wait.
static char given_name[4096];

static bool open_output(OutputFile& out, const char* path) {
  out = OutputFile{};
  if (!copy_path(out.target, path) || !copy_path(given_name, path)) return false;
  // Longer paths are refused by the calls below in ways that name no reason.
  if (std::strlen(path) >= MAX_PATH) {
    errno = ENAMETOOLONG;
    return false;
  }
  drop_what_windows_drops(out.target);
  if (is_placeholder_name(base_name(out.target))) return open_direct(out, out.target);
  // Opening the output as it is tells what it is: missing, refused (a
  // folder, a read-only file), a device or pipe, or a file on disk.
  int existing = _open(out.target, _O_WRONLY | _O_BINARY);
  if (existing < 0 && errno != ENOENT) return false;
  kept_attributes = INVALID_FILE_ATTRIBUTES;
  if (existing >= 0 && GetFileType(handle_of(existing)) != FILE_TYPE_DISK) {
    out.way = OutputWay::direct;  // NUL, a console, a pipe: written where it is
    out.fd = existing;
    return true;
  }
  remove_pending_at_the_end();
  out.way = OutputWay::replace;
  if (existing < 0) return make_temporary(out) || (errno == ENAMETOOLONG && open_new_in_place(out));
  take_final_path(out.target, handle_of(existing));
  kept_attributes = GetFileAttributesA(out.target);
  // Every name of a file with hard links sees the new content, and a folder
  // that takes no new file leaves it in place.
  BY_HANDLE_FILE_INFORMATION info;
  bool linked = GetFileInformationByHandle(handle_of(existing), &info) && info.nNumberOfLinks > 1;
  if (!linked && make_temporary(out)) {
    _close(existing);
    return true;
  }
  if (!linked && errno != EACCES && errno != ENAMETOOLONG) {
    int error = errno;
    _close(existing);
    errno = error;
    return false;
  }
  return open_copy_in(out, existing);
}

bool output_open(OutputFile& out, const char* path) {
  if (open_output(out, path)) return true;
  errno = open_error(out.target, errno);
  return false;
}

std::FILE* output_stream(OutputFile& out) {
  out.stream = _fdopen(out.fd, "wb");
  return out.stream;
}

// NTFS finds room for a file as its bytes arrive; nothing is taken ahead.
void output_reserve(OutputFile&, int64_t) {}

// --- the end of the writing

// Closes the stream, or the descriptor where there is none; false when the
// last bytes could not be written.
static bool close_output(OutputFile& out) {
  bool closed = true;
  if (out.stream) {
    closed = std::fclose(out.stream) == 0;
  } else if (out.fd >= 0) {
    closed = _close(out.fd) == 0;
  }
  out.stream = nullptr;
  out.fd = -1;
  pending_fd = -1;
  return closed;
}

// Where a read or a write of the system's own calls goes in the file.
static OVERLAPPED at_offset(__int64 offset) {
  OVERLAPPED where = {};
  where.Offset = DWORD(offset & 0xffffffff);
  where.OffsetHigh = DWORD(offset >> 32);
  return where;
}

// Writes the bytes at the offset with the system's own call: the run-time
// library's _write reports a write that a full disk cut short as EINVAL
// under wine.
static bool write_at(HANDLE file, const char* bytes, DWORD count, __int64 offset) {
  while (count > 0) {
    OVERLAPPED where = at_offset(offset);
    DWORD put = 0;
    if (!WriteFile(file, bytes, count, &put, &where) || put == 0) {
      DWORD error = GetLastError();
      errno = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? ENOSPC : EIO;
      return false;
    }
    bytes += put;
    count -= put;
    offset += put;
  }
  return true;
}

// Copies bytes [start, end) of one file to the same place in another, or in
// the same file.
static bool copy_bytes(HANDLE from, HANDLE to, __int64 start, __int64 end) {
  static char buffer[1 << 16];
  for (__int64 at = start; at < end;) {
    const DWORD want = DWORD(end - at < int64_t(sizeof buffer) ? end - at : int64_t(sizeof buffer));
    OVERLAPPED where = at_offset(at);
    DWORD got = 0;
    if (!ReadFile(from, buffer, want, &got, &where) || got == 0) {
      errno = EIO;
      return false;
    }
    if (!write_at(to, buffer, got, at)) return false;
    at += got;
  }
  return true;
}

// How long a writer waits for another program's lock on the output: Windows
// locks are mandatory, and any program may hold one for as long as it likes.
constexpr DWORD lock_wait_ms = 10000;
constexpr DWORD lock_retry_ms = 100;

// Takes the lock of the whole file, saying once on standard error that it
// waits; EAGAIN once the wait is over.
static bool lock_whole(HANDLE file, OVERLAPPED* whole) {
  for (DWORD waited = 0;; waited += lock_retry_ms) {
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, whole)) return true;
    if (GetLastError() != ERROR_LOCK_VIOLATION) {
      errno = EACCES;
      return false;
    }
    if (waited == 0)
      std::fprintf(stderr, "Waiting for another program to unlock %s (%lu s at most)\n", given_name,
                   static_cast<unsigned long>(lock_wait_ms / 1000));
    if (waited >= lock_wait_ms) {
      errno = EAGAIN;
      return false;
    }
    Sleep(lock_retry_ms);
  }
}

// True when the file holds less room than its length: a sparse file's holes,
// a compressed file.
static bool lacks_room(HANDLE file) {
  FILE_STANDARD_INFO info;
  return GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) &&
         info.AllocationSize.QuadPart < info.EndOfFile.QuadPart;
}

static bool set_length(HANDLE file, __int64 length) {
  LARGE_INTEGER end;
  end.QuadPart = length;
  if (SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file)) return true;
  errno = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
  return false;
}

// Takes the room that the new content needs, before any old byte changes,
// by writing: the new bytes that go past the old end, then, where the old
// part holds less room than its length and can be read, the old bytes over
// themselves. A file system that grows a file without claiming its room
// (wine makes it sparse) fails here, and the file is cut back to its old
// length, its content as it was.
static bool claim_room(HANDLE file, bool readable, HANDLE source, __int64 old_length, __int64 length) {
  bool claimed = length <= old_length || copy_bytes(source, file, old_length, length);
  if (claimed && readable && lacks_room(file))
    claimed = copy_bytes(file, file, 0, old_length < length ? old_length : length);
  if (claimed) return true;
  int error = errno;
  set_length(file, old_length);
  errno = error;
  return false;
}

// Writes the complete content of `source` over the output in place, in the
// order the POSIX build keeps: under a lock of the whole file, so that two
// writers never mix their bytes; with the room taken first (a full disk fails
// there, the old content whole); with interrupts held while the bytes go in;
// cut to the new length at the end. All through one handle that reads and
// writes, where the output lets itself be read: the lock bars every other.
static bool write_in_place(int target_fd, int source_fd) {
  const __int64 length = _filelengthi64(source_fd), old_length = _filelengthi64(target_fd);
  if (length < 0 || old_length < 0) return false;
  const HANDLE source = handle_of(source_fd);
  HANDLE file = ReOpenFile(handle_of(target_fd), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  const bool readable = file != INVALID_HANDLE_VALUE;
  if (!readable) file = handle_of(target_fd);
  OVERLAPPED whole = {};
  bool written = lock_whole(file, &whole);
  if (written) {
    written = claim_room(file, readable, source, old_length, length);
    if (written) {
      hold_interrupts();
      written = copy_bytes(source, file, 0, length < old_length ? length : old_length) && set_length(file, length);
      release_interrupts();
    }
    int error = errno;
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    errno = error;
  }
  if (readable) CloseHandle(file);
  return written;
}

// The copy of a complete temporary file into an output that another program
// holds open without letting it be replaced.
static bool copy_temporary_in(OutputFile& out) {
  int target_fd = _open(out.target, _O_WRONLY | _O_BINARY);
  if (target_fd < 0) return false;
  int source = _open(out.temporary, _O_RDONLY | _O_BINARY);
  bool written = source >= 0 && write_in_place(target_fd, source);
  int error = errno;
  if (source >= 0) _close(source);
  if (_close(target_fd) != 0 && written) {
    written = false;
    error = errno;
  }
  errno = error;
  return written;
}

static bool commit_replace(OutputFile& out) {
  hold_interrupts();
  bool moved = MoveFileExA(out.temporary, out.target, MOVEFILE_REPLACE_EXISTING) != 0;
  DWORD error = moved ? 0 : GetLastError();
  if (moved) has_pending = false;
  release_interrupts();
  if (moved) {
    if (kept_attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(out.target, kept_attributes);
    return true;
  }
  // Another program holds the output open without letting it be replaced
  // (wine, like some Windows versions, reports that as access denied).
  bool shared = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
  bool copied = shared && copy_temporary_in(out);
  if (!shared) errno = EACCES;
  int saved = errno;
  remove_temporary(out);
  errno = saved;
  return copied;
}

static bool commit_copy_in(OutputFile& out) {
  bool written = true;
  if (out.stream) written = std::fflush(out.stream) == 0;
  written = written && write_in_place(out.target_fd, out.fd);
  int error = errno;
  close_output(out);
  if (close_target(out) != 0 && written) {
    written = false;
    error = errno;
  }
  end_new_target(written);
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
  if (out.target_fd >= 0) close_target(out);
  end_new_target(false);
  if (out.way == OutputWay::replace) remove_temporary(out);
}
