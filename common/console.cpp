// console.cpp - suite notice and error reports for the console programs.
#include "console.h"

const char suite_notice[] =
    "This utility is part of the Ternvale map suite (https://ternvale.example/) "
    "and may only be redistributed together with the whole suite.\n";

void print_suite_notice() { std::fputs(suite_notice, stderr); }

void report_errno(const char* prefix) { std::perror(prefix); }
