// options.h - the xybake command line: the list, the output and the map size.
//
//   xybake [--size=<X>x<Y>] <coord_file> [-o <xy_file>]     arguments in any order
//
//   Options options;
//   if (!parse_options(argc, argv, options)) print_usage();
//
// Any argument that does not begin with '-' is the list (a second one is an
// error); "-o" takes the next argument as the output, whatever it begins
// with; "--size=" is read as "--size=%dx%d" with both numbers; a later "-o"
// or "--size=" replaces an earlier one. Anything else beginning with '-' is
// an error.
#pragma once

#include <cstdint>

struct Options {
  const char* list_path = nullptr;
  const char* output_path = nullptr;  // null: standard output
  int32_t size_x = 0;                 // 0: no map size given
  int32_t size_y = 0;
};

// Fills the options from the arguments, any order. False on a bad argument
// or a missing list path: the caller prints the usage text.
bool parse_options(int argc, char** argv, Options& options);

// Reads "--size=%dx%d" as scanf would, both numbers required; false when the
// argument does not match or a number does not fit 32 bits.
bool parse_size(const char* arg, int32_t& x, int32_t& y);

// Ends the run with the usage text and the suite notice (exit_usage, console.h).
[[noreturn]] void print_usage();
