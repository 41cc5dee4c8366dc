// output_file.h - outputs that are replaced whole, never seen half written.
//
// output_file.cpp makes the choices, with the mechanism of
// output_file_posix.cpp or output_file_win32.cpp (output_system.h; CMake
// compiles exactly one); the temporary file being written is registered in
// pending_file.h, whose handlers remove it when a run ends early.
//
//   OutputFile out;
//   if (!output_open(out, "map-grey.bmp")) ...    // errno tells why, as open would
//   file_write(out.fd, bytes, n);
//   if (!output_commit(out)) ...                  // the old file is still there
//
// A regular output file, new or existing, is written as a new temporary file
// in the same folder, named after it:
//
//   map-grey.bmp.tmp-XXXXXX      (six random letters and digits)
//
// created exclusively (it never follows or overwrites a file planted under
// that name), and renamed over the output by output_commit once every byte is
// written and the file is closed. Until then the old output is untouched. A
// new output's temporary file is created as any new file there (0666 less the
// umask, or the folder's default ACL); an existing output's is made to match
// it: mode, owner and group, ACL and user.* attributes. A run that fails,
// exits or is ended by any signal whose default action ends it removes its
// temporary file (on Windows: Ctrl-C, Ctrl-Break, a closed console); only a
// run killed outright can leave one behind, under that pattern.
//
// An existing output is written in place instead, but only once its whole
// content is ready in a spool, when it has hard links, when its folder takes
// no new file, when the replacement could not match it, when its folder
// refuses the rename at the end, or when its name leaves no room beside it
// (a new output then too, made by the run and removed if it fails):
// under a lock (waited for a bounded time), with the old content kept aside
// and the room reserved first, interrupts held while the bytes go in, and
// the old content put back on any failure (OutputWay::copy_in). Anything
// that is not a regular file (a terminal, a FIFO, a device) is written where
// it is, and "/dev/fd/N" and "/proc/self/fd/N" are the descriptor itself. An
// output that is a symbolic link has the file it points to replaced; the
// link stays, but one that another user planted in a sticky folder is
// refused.
#pragma once

#include <cstdint>
#include <cstdio>

enum class OutputWay {
  replace,  // a temporary file beside the output, put in its place
  copy_in,  // gathered in a spool, then copied into the output in place
  direct,   // written where it is: not a regular file
};

struct OutputFile {
  int fd = -1;                   // where the bytes go
  std::FILE* stream = nullptr;   // over fd, once output_stream made one: closing it closes fd
  OutputWay way = OutputWay::replace;
  int target_fd = -1;            // copy_in: the output, opened without cutting it
  bool new_target = false;       // copy_in: the output was made by this run, and goes if it fails
  char target[4096] = {};        // the file that output_commit replaces
  char temporary[4096] = {};     // the file being written
};

// Opens the output for writing: the temporary file for a regular one, the
// file itself otherwise. Refuses, with errno set as an open of the output
// would have it, what cannot be written: a missing folder, a folder, a file
// the user may not write. Writes to a FIFO whose reader has gone fail with
// EPIPE from here on instead of ending the program.
bool output_open(OutputFile& out, const char* path);

// A buffered stream over the output's descriptor, in binary mode; null when
// there is no memory for it. output_commit and output_discard close it.
std::FILE* output_stream(OutputFile& out);

// Tells the file system how many bytes the output will hold, before they
// are written, where the output is a file of this layer's own (a temporary
// file or a spool) on a file system that otherwise finds room for each block
// as its bytes arrive (ext4, XFS): the room is then taken in one step, which
// costs it less. Neither the content nor the length of the file changes, and
// nothing fails here: a disk without room fails the writes, as it would have.
// Nothing is done for an output written where it is, nor on Windows.
void output_reserve(OutputFile& out, int64_t bytes);

// Closes the stream or the descriptor and puts the temporary file in the
// output's place. False, errno set and the temporary file removed, when
// either fails.
bool output_commit(OutputFile& out);

// Closes the stream or the descriptor and removes the temporary file: the
// output stays as it was.
void output_discard(OutputFile& out);
