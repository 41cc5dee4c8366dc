// output_file_win32.cpp - outputs replaced whole on Windows, through the C
// run-time library and kernel32.
#define _CRT_RAND_S  // rand_s: random numbers from the system, for temporary names
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output_file.h"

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
  out.way = OutputWay::direct;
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
      out.way = OutputWay::direct;  // NUL, a console, a pipe: written where it is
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

std::FILE* output_stream(OutputFile& out) {
  out.stream = _fdopen(out.fd, "wb");
  return out.stream;
}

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

bool output_commit(OutputFile& out) {
  if (!close_output(out)) {
    int error = errno;
    output_discard(out);
    errno = error;
    return false;
  }
  if (out.way == OutputWay::direct) return true;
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
  close_output(out);
  if (out.way == OutputWay::direct) return;
  _unlink(out.temporary);
  has_pending = false;
}
