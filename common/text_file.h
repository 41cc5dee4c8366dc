// text_file.h - text files read line by line, the same on every platform.
//
// Lines are read as fgets() reads them from a file opened in text mode on
// Windows: a line ends after its LF or after 255 characters, whichever comes
// first; CR LF reads as LF; a Ctrl-Z byte (1A hex) ends the file. The file
// is opened in binary mode and translated here, on every platform alike.
//
//   TextFile* list = text_open(path);           // null, with errno set, on failure
//   char line[text_line_size];
//   while (text_read_line(list, line)) { ... }  // line is NUL-terminated
//   if (text_error(list)) ...                   // the lines ended at a read error
//   text_close(list);
//
// text_next_line gives the same lines in the reader's own memory, with their
// length and room to read past them, so that a caller may look at a line
// many bytes at a time:
//
//   while (PaddedLine line = text_next_line(list)) { ... }  // line.length() == strlen(line.text())
#pragma once

#include <cstddef>

struct TextFile;

// The line buffer size: a line holds at most text_line_size - 1 characters.
constexpr std::size_t text_line_size = 256;

// The bytes after a line's NUL that may be read, though they are no part of
// the line: loads many bytes wide may run past the line's end by this much.
constexpr std::size_t text_look_ahead = 63;

// A line of text_next_line: `text` is NUL-terminated, `length` is strlen(text),
// and the text_look_ahead bytes after the NUL may be read. Only the reader,
// whose buffers keep that room, makes one (a type derived from this one, for
// a test, must keep it too); a null line ends the lines.
class PaddedLine {
 public:
  char* text() const { return m_text; }
  std::size_t length() const { return m_length; }
  explicit operator bool() const { return m_text != nullptr; }

 protected:
  PaddedLine(char* text, std::size_t length) : m_text(text), m_length(length) {}

 private:
  friend PaddedLine text_next_line(TextFile* file);
  char* m_text;
  std::size_t m_length;
};

// Opens a text file for reading; null, with errno set, when it cannot be opened
// or is a folder.
TextFile* text_open(const char* path);

// Reads the next line into `line` and terminates it with a NUL. Returns false,
// storing nothing, at the end of the file or on a read error. A read error
// ends the lines where it happens: nothing read with it, not even the start
// of a line, is delivered.
bool text_read_line(TextFile* file, char (&line)[text_line_size]);

// Reads the next line as text_read_line does and returns it in the reader's
// memory (a line that holds a NUL ends there for the caller). The caller may
// change the line's bytes; they stay valid until the next read. A null line
// at the end of the file or on a read error.
PaddedLine text_next_line(TextFile* file);

// The first `c` among the line's bytes from its byte `from` (at most its
// length) on, or null: memchr, which may read 32 bytes at a time into the
// look-ahead.
const char* text_find(PaddedLine line, std::size_t from, char c);

// The errno of the read error that ended the lines (EIO when the system gave
// none), or 0 when they ended at the end of the file or at a Ctrl-Z.
int text_error(const TextFile* file);

void text_close(TextFile* file);
