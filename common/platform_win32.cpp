// platform_win32.cpp - files and memory on Windows, through the C run-time
// library and kernel32.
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

static bool is_separator(char c) { return c == '/' || c == '\\'; }

int open_error(const char* path, int error) {
  if (error != EACCES && error != EINVAL) return error;
  std::size_t length = std::strlen(path);
  const bool named_as_folder = length > 0 && is_separator(path[length - 1]);
  while (length > 1 && is_separator(path[length - 1]) && path[length - 2] != ':') length--;
  char file[MAX_PATH];
  if (length >= sizeof file) return error;
  std::memcpy(file, path, length);
  file[length] = '\0';
  const DWORD attributes = GetFileAttributesA(file);
  if (attributes == INVALID_FILE_ATTRIBUTES) return named_as_folder ? ENOENT : error;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
  return named_as_folder ? ENOTDIR : error;
}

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

// Windows has no SIGPIPE: a write to a pipe without a reader fails by itself.
void ignore_broken_pipe() {}

// --- memory

void* allocate_large(std::size_t bytes) { return std::malloc(bytes); }

void release_large(void* block, std::size_t) { std::free(block); }

const uint8_t* map_file(int, std::size_t) { return nullptr; }

void unmap_file(const uint8_t*, std::size_t) {}
