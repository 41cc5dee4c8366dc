// platform.h - the calls whose working differs between POSIX and Windows.
//
// platform_posix.cpp and platform_win32.cpp implement them; CMake compiles
// exactly one. Program logic calls these and never the systems themselves.
//
//   int fd = file_open_read("map.bmp");          // -1, errno set, on failure
//   OutputFile out;
//   if (!output_open(out, "map-grey.bmp")) ...    // errno tells why, as open would
//   file_write(out.fd, bytes, n);
//   if (!output_commit(out)) ...                  // the old file is still there
//
// Outputs are replaced whole. A regular output file, new or existing, is
// written as a new temporary file in the same folder, named after it:
//
//   map-grey.bmp.tmp-XXXXXX      (six random letters and digits)
//
// created exclusively (it never follows or overwrites a file planted under
// that name), and renamed over the output by output_commit once every byte is
// written and the file is closed. Until then the old output is untouched. A
// run that fails, exits or is interrupted (SIGINT, SIGTERM, SIGHUP) removes
// its temporary file (on Windows: Ctrl-C, Ctrl-Break, a closed console);
// only a run killed outright (SIGKILL, or a Windows program ended from
// outside) can leave one behind, under that pattern. An
// output that is a symbolic link has the file it points to replaced; the link
// stays. Anything that is not a regular file (a terminal, a FIFO, a device)
// is written in place. A new output gets read and write permission as the
// umask allows (0666 less the umask); a replaced one keeps its permission
// bits and, where the process may set them, its owner and group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// --- file access by descriptor, in binary mode

int file_open_read(const char* path);
// The new offset, or -1 (errno set) when the file cannot seek there, as a pipe cannot.
int64_t file_seek(int fd, int64_t offset, int whence);
// The bytes moved by one call (at most 1 GiB is asked for), 0 at the end, -1 on error.
long file_read(int fd, void* buffer, std::size_t count);
long file_write(int fd, const void* buffer, std::size_t count);
int file_close(int fd);

// Moves a stream to an absolute offset, past 2 GiB too (long has 32 bits on
// 32-bit Windows); false when it cannot.
bool stream_seek(std::FILE* stream, int64_t offset);

// True when the stream is open on a folder, which POSIX lets fopen open and
// read as an error; Windows refuses to open one at all.
bool stream_is_folder(std::FILE* stream);

// True when both names lead to one file, whatever the path: writing the one
// would change the other.
bool same_file(const char* a, const char* b);

// Switches a stream to untranslated binary output. Nothing to do on POSIX;
// on Windows a text-mode stream would turn LF into CR LF.
void set_binary_mode(std::FILE* stream);

// Bytes that lie apart in memory, written one after another.
struct Piece {
  const void* bytes;
  std::size_t size;
};

// Writes the pieces in order to the stream's file: on POSIX with one writev
// on its descriptor (more only after a partial write), which saves joining
// them, so the stream must hold no buffered bytes; on Windows, and for a
// stream without a descriptor, through the stream. False, errno set, when
// the file refuses data.
bool write_pieces(std::FILE* stream, const Piece* pieces, std::size_t count);

// From this call on, a mapped file that another program cuts short while it
// is read (SIGBUS on POSIX) ends the run as a short file does: the message and
// a line end on standard output, then exit with `status`. Nothing to do where
// files are not mapped.
void exit_on_lost_mapping(const char* message, int status);

// --- outputs replaced whole

struct OutputFile {
  int fd = -1;                 // where the bytes go
  bool in_place = false;       // written where it is: not a regular file
  char target[4096] = {};      // the file that output_commit replaces
  char temporary[4096] = {};   // the file being written
};

// Opens the output for writing: the temporary file for a regular one, the
// file itself otherwise. Refuses, with errno set as an open of the output
// would have it, what cannot be written: a missing folder, a folder, a file
// the user may not write. Writes to a FIFO whose reader has gone fail with
// EPIPE from here on instead of ending the program.
bool output_open(OutputFile& out, const char* path);

// A buffered stream over the output's descriptor, in binary mode; null when
// there is no memory for it. Closing the stream closes the descriptor: set
// out.fd to -1 then.
std::FILE* output_stream(OutputFile& out);

// Closes the descriptor, unless the caller already did (out.fd is then -1),
// and puts the temporary file in the output's place. False, errno set and
// the temporary file removed, when either fails.
bool output_commit(OutputFile& out);

// Closes the descriptor and removes the temporary file: the output stays as
// it was.
void output_discard(OutputFile& out);

// From here on a write to a pipe or FIFO whose reader has gone fails with
// EPIPE, a write error like any other, instead of ending the program.
void ignore_broken_pipe();

// --- memory

// A large block of memory, on huge pages where the system offers them;
// release it with release_large and the same size. Null when there is none.
void* allocate_large(std::size_t bytes);
void release_large(void* block, std::size_t bytes);

// The first `bytes` (at least 1) of the file, mapped read-only, all at once
// where they are in the page cache; null where files are not mapped or the
// system refuses. Release with unmap_file and the same size.
const uint8_t* map_file(int fd, std::size_t bytes);
void unmap_file(const uint8_t* mapping, std::size_t bytes);
