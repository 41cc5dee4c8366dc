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
//   std::size_t length;
//   while (char* line = text_next_line(list, length)) { ... }  // length == strlen(line)
#pragma once

#include <cstddef>

struct TextFile;

// The line buffer size: a line holds at most text_line_size - 1 characters.
constexpr std::size_t text_line_size = 256;

// Opens a text file for reading; null, with errno set, when it cannot be opened
// or is a folder.
TextFile* text_open(const char* path);

// Reads the next line into `line` and terminates it with a NUL. Returns false,
// storing nothing, at the end of the file or on a read error. A read error
// ends the lines where it happens: nothing read with it, not even the start
// of a line, is delivered.
bool text_read_line(TextFile* file, char (&line)[text_line_size]);

// Reads the next line as text_read_line does and returns it, NUL-terminated
// in the reader's memory, with strlen(line) in `length` (a line that holds a
// NUL ends there for the caller). The 63 bytes after the line's NUL may be
// read; they are no part of it. The caller may change the line's bytes; they
// stay valid until the next read. Null at the end of the file or on a read
// error.
char* text_next_line(TextFile* file, std::size_t& length);

// The first `c` among the `length` bytes at `line`, or null: memchr for a line
// of text_next_line, which may read 32 bytes at a time into the bytes after it.
const char* text_find(const char* line, std::size_t length, char c);

// The errno of the read error that ended the lines (EIO when the system gave
// none), or 0 when they ended at the end of the file or at a Ctrl-Z.
int text_error(const TextFile* file);

void text_close(TextFile* file);
