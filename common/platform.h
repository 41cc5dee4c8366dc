// platform.h - the calls whose working differs between POSIX and Windows.
//
// platform_posix.cpp and platform_win32.cpp implement them; CMake compiles
// exactly one. Program logic calls these and never the systems themselves.
//
//   int fd = file_open_read("map.bmp");          // -1, errno set, on failure
//   void* block = allocate_large(bytes);
//
// The outputs that are replaced whole have their own pair: output_file.h.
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

// The errno that names why an open of path failed with `error`: the same on
// POSIX. Windows' run-time library gives EACCES for a folder and EINVAL for a
// name that ends in a separator; they become EISDIR for a folder, ENOTDIR
// for a file named as one, and ENOENT for a folder that does not exist.
int open_error(const char* path, int error);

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
// a line end on standard output, the temporary file of an output being
// written removed, then exit with `status`. The bitmap library calls it when
// it maps a file. Nothing to do where files are not mapped.
void exit_on_lost_mapping(const char* message, int status);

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
