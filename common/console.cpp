// console.cpp - usage texts and system errors of the console programs.
#include "console.h"

#include <cerrno>
#include <cstring>

#include "fatal.h"

// What follows every usage text.
static const char suite_notice[] =
    "This utility is part of the Ternvale map suite (https://ternvale.example/) "
    "and may be redistributed only under the MIT licence, with this notice.\n";

void exit_usage(const char* text) { fatal("%s%s", text, suite_notice); }

void fatal_errno(const char* program) {
  const int error = errno != 0 ? errno : EIO;
  fatal("%s: %s\n", program, std::strerror(error));
}
