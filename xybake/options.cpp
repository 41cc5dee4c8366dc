// options.cpp - reads the xybake command line.
#include "options.h"

#include <cstring>

#include "console.h"
#include "coord_list.h"

// sizeof counts the closing NUL too, hence the minus 1 at both uses in parse_size: 8 - 1 = 7
// characters to compare and then skip.
static const char size_prefix[] = "--size=";

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      if (options.list_path) return false;
      options.list_path = arg;
    } else if (std::strcmp(arg, "-o") == 0) {
      if (i + 1 == argc) return false;
      options.output_path = argv[++i];  // whatever it begins with
    } else if (!parse_size(arg, options.size_x, options.size_y)) {
      return false;
    }
  }
  return options.list_path != nullptr;
}

bool parse_size(const char* arg, int32_t& x, int32_t& y) {
  if (std::strncmp(arg, size_prefix, sizeof size_prefix - 1) != 0) return false;
  const char* text = arg + sizeof size_prefix - 1;
  // Held apart until both are read, so "1x-2147483649" fails without changing the caller's x.
  int32_t new_x, new_y;
  // The x must touch the first number, though blanks may precede either number. Text after the
  // second is not looked at, so "640x480px" passes.
  if (!scan_int32(text, new_x) || *text++ != 'x' || !scan_int32(text, new_y)) return false;
  x = new_x;
  y = new_y;
  return true;
}

static const char usage_text[] =
    "xybake - Compile Ternvale coordinate list to binary database. $Revision: 1.8 $\n"
    "Usage: xybake [--size=<X>x<Y>] <coord_file> [-o <xy_file>]\n";

void print_usage() { exit_usage(usage_text); }
