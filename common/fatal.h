// fatal.h - how a console program ends on an error: its message on standard
// error, then exit status 1, on the spot.
//
//   fatal("%s:%lld: Error in coord file format\n", path, line_number);
//
// A usage text and a system error have their own calls on top of it
// (console.h: exit_usage, fatal_errno).
//
// Whoever finds the error calls fatal; no error code travels up. The call is
// a link seam, as boxdump's ui_*.cpp files are: the programs link
// fatal_exit.cpp, which writes the text and exits; the unit tests and fuzz
// targets link fatal_throw.cpp, which throws the same text as a FatalError,
// so that they run the real readers on bad input and check what they say.
#pragma once

#include <string>

[[noreturn, gnu::format(printf, 1, 2)]] void fatal(const char* format, ...);

// What fatal_throw.cpp throws: the text the program would have written.
struct FatalError {
  std::string message;
};
