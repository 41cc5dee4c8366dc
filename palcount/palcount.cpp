// palcount.cpp - prints the colour distribution of an indexed BMP image.
//
//   palcount map.bmp     one "%02x %06x % 9d % 8.4f" line per pixel value that occurs:
//                        index, colour, count, share of width x height in percent
//
// Exit status: 0 after the table; 1 with the usage text for a wrong number of
// arguments, or when standard output could not take the table (reported as
// "palcount: <system text>"); bitmap_failure_status (2) when the library
// refused the file, whose message is then the only line on standard output.
#include <cstdio>

#include "console.h"
#include "histogram.h"
#include "llbmp.h"
#include "start.h"

static int counts[256];  // one per pixel value, for this run

static const char usage_text[] =
    "palcount - Calculate color distribution for image file. $Revision: 1.4 $\n"
    "Usage: palcount <bmp_file>\n";

// One line per value that occurs; a value the palette has no entry for shows
// as 000000. The shares are of width x height pixels.
static void print_table(const ReadOnlyBitmap& map) {
  const int total = map.width() * map.height();
  for (int i = 0; i < 256; i++) {
    if (counts[i] == 0) continue;
    const double share = double(counts[i]) / total * 100;
    std::printf("%02x %06x % 9d % 8.4f\n", i, map.palette_color(unsigned(i)).to_int(), counts[i], share);
  }
}

int main(int argc, char** argv) {
  start_program();
  if (argc != 2) exit_usage(usage_text);
  try {
    ReadOnlyBitmap map(argv[1], 0);
    count_values(map, counts);
    map.check_not_cut_short();  // a cut in the last page is counted as zeros
    print_table(map);
  } catch (const char*) {
    return bitmap_failure_status;  // the library has printed why
  }
  // The table is the whole product: a full or closed output is a failure.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) fatal_errno("palcount");
  return 0;
}
