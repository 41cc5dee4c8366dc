// console.h - what the suite's console programs share.
//
//   print_suite_notice();               // after a usage text, before exit(1)
//   report_errno("xybake");             // "xybake: No such file or directory"
#pragma once

#include <cstdio>

// The suite notice line, with its line end.
extern const char suite_notice[];

// Writes the suite notice line on standard error.
void print_suite_notice();

// Writes "prefix: <system text for errno>" and a line end on standard error,
// as perror does.
void report_errno(const char* prefix);
