// text_file.cpp - the line reader, which reads text as the Windows C library's
// text mode does, the same on every platform.
#include "text_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "line_scan.h"
#include "platform.h"

// SSE2 where the compiler targets it, the plain scans on every other machine
// (TERNVALE_PLAIN_SCAN asks for them on x86 too, to measure them there).
#if defined(__SSE2__) && !defined(TERNVALE_PLAIN_SCAN)
namespace scan = sse2_scan;
#else
namespace scan = plain_scan;
#endif

namespace {
using line_scan::ctrl_z;
constexpr std::size_t chunk_size = 64 * 1024;
constexpr std::size_t ready_size = 16 * 1024;
constexpr std::size_t slack = 64;  // see TextFile
static_assert(slack > text_look_ahead, "a line's NUL and look-ahead lie within a buffer's slack");
}  // namespace

// The raw bytes come in large chunks; `pos` and `end` delimit the unread part.
// One byte of look-ahead is needed to tell CR LF from a lone CR.
//
// Plain lines (an LF or CR LF within 255 characters, no other special byte)
// are made ready many at a time: copied to `ready`, each as a length byte, its
// characters and a NUL. text_next_line then hands them out where they lie.
// Fast path: W6 and BM_ReadLinesInPlace (bench/findings.md); read_lines of
// text_file_test holds every line of its tables to text_read_line's.
struct TextFile {
  std::FILE* stream;
  std::size_t pos, end;
  bool at_end;  // end of file, read error or Ctrl-Z: nothing more is delivered
  int error;    // the read error's errno, or 0
  std::size_t next, ready_end;  // the lines of `ready` not yet handed out
  // Every buffer is zeroed and has 64 bytes of slack, for loads that run past
  // the bytes they look at: the scan's past the unread part, the copies', and
  // the caller's past a line (text_file.h).
  char spare[text_line_size + slack];  // a line that is not plain
  char ready[ready_size + slack];
  char chunk[chunk_size + slack];
};

TextFile* text_open(const char* path) {
  std::FILE* stream = std::fopen(path, "rb");
  if (!stream) {
    errno = open_error(path, errno);
    return nullptr;
  }
  // A folder opens here on POSIX but reads as an error, which would look like
  // an empty file; Windows refuses to open it at all.
  if (stream_is_folder(stream)) {
    std::fclose(stream);
    errno = EISDIR;
    return nullptr;
  }
  TextFile* file = new TextFile();
  file->stream = stream;
  return file;
}

// Makes at least one unread byte available; false at the end of the data. A
// read error is no end of the file: the bytes that came with it are dropped,
// and the error is kept for text_error.
static bool fill(TextFile* file) {
  if (file->pos < file->end) return true;
  if (file->at_end) return false;
  file->pos = 0;
  errno = 0;
  file->end = std::fread(file->chunk, 1, chunk_size, file->stream);
  if (std::ferror(file->stream)) {
    file->error = errno != 0 ? errno : EIO;
    file->end = 0;
  }
  // An end met within the chunk is the end, too: on a terminal, one typed
  // after a line, where a further read would wait for the user's next line.
  if (file->end == 0 || std::feof(file->stream)) file->at_end = true;
  return file->end > 0;
}

// The number of bytes before the first special one among the n at `from`;
// the SSE2 loads may run up to 63 bytes past the n, into the buffer's slack.
static std::size_t plain_run(const char* from, std::size_t n) { return scan::plain_run(from, n); }

// Copies the n bytes at `from` to `to`, 64 at a time: up to 63 more are read
// and written, into the buffers' slack or where the next line goes.
static void copy_wide(char* to, const char* from, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 64) std::memcpy(to + i, from + i, 64);
}

// Makes ready the plain lines that follow in the chunk, as many as `ready`
// holds; none when the next line is not plain or crosses the chunk's end.
static void make_ready(TextFile* file) {
  file->next = file->ready_end = 0;
  while (file->ready_end + text_line_size + 1 <= ready_size) {
    const char* from = file->chunk + file->pos;
    const std::size_t avail = file->end - file->pos;
    const std::size_t n = avail < text_line_size - 1 ? avail : text_line_size - 1;
    const std::size_t plain = plain_run(from, n);
    std::size_t used;  // raw bytes the line takes
    if (plain < n && from[plain] == '\n') {
      used = plain + 1;
    } else if (plain < n && plain + 1 < avail && from[plain] == '\r' && from[plain + 1] == '\n') {
      used = plain + 2;  // CR LF reads as LF
    } else {
      return;
    }
    char* line = file->ready + file->ready_end + 1;
    copy_wide(line, from, plain);
    line[plain] = '\n';
    line[plain + 1] = '\0';
    file->ready[file->ready_end] = char(plain + 1);  // the length, at most 255
    file->ready_end += plain + 3;
    file->pos += used;
  }
}

// The next translated character, or -1 at the end of the text.
static int next_char(TextFile* file) {
  if (!fill(file)) return -1;
  char c = file->chunk[file->pos++];
  if (c == ctrl_z) {
    file->at_end = true;
    file->pos = file->end;
    return -1;
  }
  if (c == '\r' && fill(file) && file->chunk[file->pos] == '\n') {
    file->pos++;
    return '\n';
  }
  return static_cast<unsigned char>(c);
}

// The next ready line, or null when none is left; `length` is its length.
static char* next_ready(TextFile* file, std::size_t& length) {
  if (file->next == file->ready_end) return nullptr;
  length = static_cast<unsigned char>(file->ready[file->next]);
  char* line = file->ready + file->next + 1;
  file->next += length + 2;
  return line;
}

// The copying read of the raw bytes, which takes any line.
static bool read_line(TextFile* file, char* line) {
  std::size_t length = 0;
  while (length < text_line_size - 1) {
    // Fast path: copy plain bytes up to the next special one.
    if (file->pos < file->end) {
      std::size_t room = text_line_size - 1 - length;
      std::size_t avail = file->end - file->pos;
      std::size_t n = avail < room ? avail : room;
      const char* from = file->chunk + file->pos;
      std::size_t plain = plain_run(from, n);
      // The usual end of a line, an LF in the chunk, is taken here as well.
      bool ends_line = plain < n && from[plain] == '\n';
      if (ends_line) plain++;
      std::memcpy(line + length, from, plain);
      length += plain;
      file->pos += plain;
      if (ends_line || length == text_line_size - 1) break;
    }
    int c = next_char(file);
    if (c < 0) break;
    line[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (length == 0 || file->error != 0) return false;  // a line cut by a read error is not delivered
  line[length] = '\0';
  return true;
}

bool text_read_line(TextFile* file, char (&line)[text_line_size]) {
  std::size_t length;
  if (const char* ready = next_ready(file, length)) {
    std::memcpy(line, ready, length + 1);
    return true;
  }
  return read_line(file, line);
}

PaddedLine text_next_line(TextFile* file) {
  std::size_t length;
  char* line = next_ready(file, length);
  if (!line) {
    make_ready(file);
    line = next_ready(file, length);
  }
  if (!line) {
    // Not plain, or across the chunk's end: copied, and its length is where
    // a NUL it holds ends it.
    if (!read_line(file, file->spare)) return PaddedLine(nullptr, 0);
    line = file->spare;
    length = std::strlen(line);
  }
  return PaddedLine(line, length);
}

const char* text_find(PaddedLine line, std::size_t from, char c) {
  return scan::find(line.text() + from, line.length() - from, c);
}

int text_error(const TextFile* file) { return file->error; }

void text_close(TextFile* file) {
  std::fclose(file->stream);
  delete file;
}
