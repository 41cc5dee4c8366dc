// platform_win32.cpp - files, outputs replaced whole and memory on Windows,
// through the C run-time library and kernel32.
#define _CRT_RAND_S  // rand_s: random numbers from the system, for temporary names
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform.h"

// --- file access by descriptor

// The most that one read or write call is asked for (the calls take an unsigned).
constexpr std::size_t max_call_bytes = std::size_t(1) << 30;

static unsigned one_call(std::size_t count) { return unsigned(count < max_call_bytes ? count : max_call_bytes); }

int file_open_read(const char* path) { return _open(path, _O_RDONLY | _O_BINARY); }

int64_t file_seek(int fd, int64_t offset, int whence) { return _lseeki64(fd, offset, whence); }

long file_read(int fd, void* buffer, std::size_t count) { return _read(fd, buffer, one_call(count)); }

long file_write(int fd, const void* buffer, std::size_t count) { return _write(fd, buffer, one_call(count)); }

int file_close(int fd) { return _close(fd); }

bool stream_seek(std::FILE* stream, int64_t offset) { return fseeko64(stream, offset, SEEK_SET) == 0; }

bool stream_is_folder(std::FILE*) { return false; }

// The same volume and file index: the same file, whichever name reached it.
bool same_file(const char* a, const char* b) {
  auto identify = [](const char* path, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool known = GetFileInformationByHandle(file, info) != 0;
    CloseHandle(file);
    return known;
  };
  BY_HANDLE_FILE_INFORMATION first, second;
  return identify(a, &first) && identify(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

void set_binary_mode(std::FILE* stream) {
  std::fflush(stream);
  _setmode(_fileno(stream), _O_BINARY);
}

bool write_pieces(std::FILE* stream, const Piece* pieces, std::size_t count) {
  for (std::size_t k = 0; k < count; k++)
    if (std::fwrite(pieces[k].bytes, 1, pieces[k].size, stream) != pieces[k].size) return false;
  return !std::ferror(stream);
}

// Files are not mapped here.
void exit_on_lost_mapping(const char*, int) {}

// --- outputs replaced whole

// The temporary file that exists now, with its descriptor: a file that is
// open cannot be removed here, so the exit handler closes it first.
static char pending_temporary[4096];
static int pending_fd = -1;
static bool has_pending = false;

static void remove_pending() {
  if (!has_pending) return;
  if (pending_fd >= 0) _close(pending_fd);
  _unlink(pending_temporary);
}

// Ctrl-C, Ctrl-Break or a closed console window: the temporary file goes,
// then the default handler ends the run. This runs on a thread of its own.
static BOOL WINAPI on_console_interrupt(DWORD) {
  remove_pending();
  return FALSE;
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

static bool open_in_place(OutputFile& out, const char* path) {
  out.in_place = true;
  out.fd = _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
  return out.fd >= 0;
}

// "<target>.tmp-XXXXXX" with six random letters and digits, created only if
// no file has that name.
static bool make_temporary(OutputFile& out) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::size_t length = std::strlen(out.target);
  if (length + 12 > sizeof out.temporary) {
    errno = ENAMETOOLONG;
    return false;
  }
  for (int attempt = 0; attempt < 100; attempt++) {
    std::memcpy(out.temporary, out.target, length);
    std::memcpy(out.temporary + length, ".tmp-", 5);
    for (int i = 0; i < 6; i++) {
      unsigned random = 0;
      rand_s(&random);
      out.temporary[length + 5 + size_t(i)] = letters[random % (sizeof letters - 1)];
    }
    out.temporary[length + 11] = '\0';
    out.fd = _open(out.temporary, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (out.fd >= 0 || errno != EEXIST) return out.fd >= 0;
  }
  return false;
}

// The attributes an existing output had, given back to its replacement.
static DWORD kept_attributes = INVALID_FILE_ATTRIBUTES;

bool output_open(OutputFile& out, const char* path) {
  out = OutputFile{};
  if (!copy_path(out.target, path)) return false;
  if (is_placeholder_name(base_name(out.target))) return open_in_place(out, path);
  // Opening the output as it is tells what it is: missing, refused (a
  // folder, a read-only file), a device or pipe, or a file on disk.
  int existing = _open(out.target, _O_WRONLY | _O_BINARY);
  if (existing < 0 && errno != ENOENT) return false;
  kept_attributes = INVALID_FILE_ATTRIBUTES;
  if (existing >= 0) {
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(existing))) != FILE_TYPE_DISK) {
      out.in_place = true;  // NUL, a console, a pipe: written where it is
      out.fd = existing;
      return true;
    }
    _close(existing);
    kept_attributes = GetFileAttributesA(out.target);
  }
  if (!make_temporary(out)) {
    if (existing >= 0 && errno == EACCES) return open_in_place(out, path);
    return false;
  }
  std::memcpy(pending_temporary, out.temporary, sizeof pending_temporary);
  pending_fd = out.fd;
  has_pending = true;
  static bool installed = false;
  if (!installed) {
    std::atexit(remove_pending);
    SetConsoleCtrlHandler(on_console_interrupt, TRUE);
  }
  installed = true;
  return true;
}

std::FILE* output_stream(OutputFile& out) { return _fdopen(out.fd, "wb"); }

bool output_commit(OutputFile& out) {
  if (out.fd >= 0 && _close(out.fd) != 0) {
    out.fd = -1;
    output_discard(out);
    return false;
  }
  out.fd = -1;
  pending_fd = -1;
  if (out.in_place) return true;
  bool moved = MoveFileExA(out.temporary, out.target, MOVEFILE_REPLACE_EXISTING) != 0;
  if (!moved) {
    _unlink(out.temporary);
    errno = EACCES;
  } else if (kept_attributes != INVALID_FILE_ATTRIBUTES) {
    SetFileAttributesA(out.target, kept_attributes);
  }
  has_pending = false;
  return moved;
}

void output_discard(OutputFile& out) {
  if (out.fd >= 0) _close(out.fd);
  out.fd = -1;
  pending_fd = -1;
  if (out.in_place) return;
  _unlink(out.temporary);
  has_pending = false;
}

// Windows has no SIGPIPE: a write to a pipe without a reader fails by itself.
void ignore_broken_pipe() {}

// --- memory

void* allocate_large(std::size_t bytes) { return std::malloc(bytes); }

void release_large(void* block, std::size_t) { std::free(block); }

const uint8_t* map_file(int, std::size_t) { return nullptr; }

void unmap_file(const uint8_t*, std::size_t) {}
