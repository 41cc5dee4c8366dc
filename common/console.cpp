// console.cpp - suite notice and error reports for the console programs.
#include "console.h"

const char suite_notice[] =
    "This utility is part of the Ternvale map suite (https://ternvale.example/) "
    "and may be redistributed only under the MIT licence, with this notice.\n";

void print_suite_notice() { std::fputs(suite_notice, stderr); }

void report_errno(const char* prefix) { std::perror(prefix); }
