// fatal_exit.cpp - fatal for the programs: the text on standard error, exit 1.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "fatal.h"

void fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::exit(1);  // runs the exit handlers: a temporary output file goes with them
}
