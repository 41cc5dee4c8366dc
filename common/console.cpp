// console.cpp - suite notice, error reports and binary mode for the console programs.
#include "console.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

void print_suite_notice() {
  std::fputs(
      "This utility is part of the Ternvale map suite (https://ternvale.example/) "
      "and may only be redistributed together with the whole suite.\n",
      stderr);
}

void report_errno(const char* prefix) { std::perror(prefix); }

void set_binary_mode(std::FILE* stream) {
#ifdef _WIN32
  std::fflush(stream);
  _setmode(_fileno(stream), _O_BINARY);
#else
  (void)stream;
#endif
}
