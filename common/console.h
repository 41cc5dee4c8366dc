// console.h - how the suite's console programs end on a usage error or on a
// system error, each the same way in every program.
//
//   exit_usage("xybake - ...\nUsage: xybake ...\n");   // the text, the suite notice, status 1
//   fatal_errno("xybake");                               // "xybake: No such file or directory"
//
// Both end the run through fatal (fatal.h): in a program the text goes to
// standard error and the run ends with status 1; in a unit test or a fuzz
// target it is thrown as a FatalError.
#pragma once

// Ends the run with the usage text (its lines each with a line end), followed
// by the one-line suite notice.
[[noreturn]] void exit_usage(const char* text);

// Ends the run with "program: <system text for errno>" and a line end, as
// perror(program) writes it. An errno of 0 (a stream error that left no
// reason behind) reads as EIO.
[[noreturn]] void fatal_errno(const char* program);
