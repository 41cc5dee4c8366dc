// fatal_throw.cpp - fatal for the unit tests and fuzz targets: the text that
// the program would write, thrown as a FatalError instead of exiting.
#include <cstdarg>
#include <cstdio>

#include "fatal.h"

void fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string message(length > 0 ? std::size_t(length) : 0, '\0');
  std::vsnprintf(message.data(), message.size() + 1, format, again);
  va_end(again);
  throw FatalError{message};
}
