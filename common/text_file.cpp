// text_file.cpp - the line reader, which reads text as the Windows C library's
// text mode does, the same on every platform.
#include "text_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform.h"

namespace {
constexpr char ctrl_z = 0x1A;
constexpr std::size_t chunk_size = 64 * 1024;
}  // namespace

// The raw bytes come in large chunks; `pos` and `end` delimit the unread part.
// One byte of look-ahead is needed to tell CR LF from a lone CR.
struct TextFile {
  std::FILE* stream;
  std::size_t pos, end;
  bool at_end;  // end of file, read error or Ctrl-Z: nothing more is delivered
  // A line handed out in place ends with the NUL written over the first
  // unread byte; the byte comes back before the next read.
  bool lent;
  char lent_byte;
  // Zeroed, with 16 bytes of slack, so the scan may load a whole word or
  // vector that runs past the unread part.
  char chunk[chunk_size + 16];
};

TextFile* text_open(const char* path) {
  std::FILE* stream = std::fopen(path, "rb");
  if (!stream) return nullptr;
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

// Makes at least one unread byte available; false at the end of the data.
static bool fill(TextFile* file) {
  if (file->pos < file->end) return true;
  if (file->at_end) return false;
  file->pos = 0;
  file->end = std::fread(file->chunk, 1, chunk_size, file->stream);
  if (file->end == 0) file->at_end = true;
  return file->end > 0;
}

// plain_run gives the number of bytes before the first special one (LF, CR,
// Ctrl-Z) among the n at `from`.
#if defined(__SSE2__) && defined(__GNUC__)
// Sixteen bytes at a time: one compare per special byte, their flags joined.
static std::size_t plain_run(const char* from, std::size_t n) {
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), eof = _mm_set1_epi8(ctrl_z);
  for (std::size_t i = 0; i < n; i += 16) {
    // Within the chunk and its slack.
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)),
                                   _mm_cmpeq_epi8(bytes, eof));
    unsigned hits = unsigned(_mm_movemask_epi8(special));
    if (n - i < 16) hits &= (1u << (n - i)) - 1;  // bytes past n do not count
    if (hits) return i + std::size_t(__builtin_ctz(hits));
  }
  return n;
}
#elif defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Eight bytes at a time: a byte of the word equals one of the special bytes
// when the word XOR that byte repeated has a zero there. The zero test may
// also flag a byte above a real zero, never one below it, so the lowest flag
// is exact.
static uint64_t zero_bytes(uint64_t word) {
  constexpr uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  return (word - ones) & ~word & highs;
}

static std::size_t plain_run(const char* from, std::size_t n) {
  constexpr uint64_t ones = 0x0101010101010101;
  for (std::size_t i = 0; i < n; i += 8) {
    uint64_t word;
    std::memcpy(&word, from + i, sizeof word);  // within the chunk and its slack
    uint64_t hits = zero_bytes(word ^ ones * '\n') | zero_bytes(word ^ ones * '\r') |
                    zero_bytes(word ^ ones * uint8_t(ctrl_z));
    if (n - i < 8) hits &= (uint64_t(1) << 8 * (n - i)) - 1;  // bytes past n do not count
    if (hits) return i + std::size_t(__builtin_ctzll(hits)) / 8;
  }
  return n;
}
#else
static bool is_special(char c) { return c == '\n' || c == '\r' || c == ctrl_z; }

static std::size_t plain_run(const char* from, std::size_t n) {
  std::size_t plain = 0;
  while (plain < n && !is_special(from[plain])) plain++;
  return plain;
}
#endif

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

// Puts back the unread byte that a line handed out in place ends on.
static void take_back(TextFile* file) {
  if (!file->lent) return;
  file->chunk[file->pos] = file->lent_byte;
  file->lent = false;
}

bool text_read_line(TextFile* file, char (&line)[text_line_size]) {
  take_back(file);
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
  if (length == 0) return false;
  line[length] = '\0';
  return true;
}

char* text_next_line(TextFile* file, char (&spare)[text_line_size]) {
  take_back(file);
  char* from = file->chunk + file->pos;
  std::size_t avail = file->end - file->pos;
  std::size_t n = avail < text_line_size - 1 ? avail : text_line_size - 1;
  std::size_t plain = plain_run(from, n);
  if (plain < n && from[plain] == '\n') {
    // The usual line: plain bytes and their LF. The byte after the LF, the
    // next line's first or the chunk's slack, lends its place to the NUL.
    file->pos += plain + 1;
    file->lent_byte = file->chunk[file->pos];
    file->lent = true;
    file->chunk[file->pos] = '\0';
    return from;
  }
  if (plain < n && plain + 1 < avail && from[plain] == '\r' && from[plain + 1] == '\n') {
    // CR LF: the line is one byte shorter than its bytes, so it ends in place.
    from[plain] = '\n';
    from[plain + 1] = '\0';
    file->pos += plain + 2;
    return from;
  }
  return text_read_line(file, spare) ? spare : nullptr;
}

void text_close(TextFile* file) {
  std::fclose(file->stream);
  delete file;
}
