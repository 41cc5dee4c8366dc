// console.cpp - suite notice and error reports for the console programs.
#include "console.h"

void print_suite_notice() {
  std::fputs(
      "This utility is part of the Ternvale map suite (https://ternvale.example/) "
      "and may only be redistributed together with the whole suite.\n",
      stderr);
}

void report_errno(const char* prefix) { std::perror(prefix); }
