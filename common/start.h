// start.h - what every program does first, before it opens any file.
//
//   int main(int argc, char** argv) {
//     start_program();
//     ...
//
// A standard descriptor (0, 1 or 2) that the run was started without gets
// /dev/null, opened the other way round: standard input for writing only,
// standard output and error for reading only. No file the program opens can
// then take its number (a box opened as descriptor 0 would answer the
// program's own questions; an output opened as 2 would receive its
// warnings), and reading or writing it still fails as on a closed
// descriptor ("Bad file descriptor"). A write past the file-size limit
// (ulimit -f) fails with EFBIG, reported as any failed write, instead of
// ending the program by SIGXFSZ. Windows has neither: the C library keeps
// the three numbers of a missing console stream for itself, and there is no
// file-size signal.
#pragma once

void start_program();
