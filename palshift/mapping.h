// mapping.h - the mapping file's pairs and the pixel table built from them.
//
// A mapping file holds one pair per line, "from=>to" in hexadecimal as the
// scan "%06x=>%06x" reads it (up to six digits a side, nothing between the
// first number and "=>", anything after the second number ignored):
//
//   # sea and land          skipped: '#' in the first column only
//                           skipped: an empty line
//   0000ff=>00ffff          -c: pixels of blue take the entry of cyan
//   808080=>3               -g: pixels of grey take palette index 3
//
// With -p only a 'from' colour that the palette lacks is reported.
//
//   read_mapping_file("coast.map");          // echoes each pair on stdout
//   build_table(image, MapCommand::map_colors);
//   remap_pixels(image);                     // every pixel through pixel_table
//
// The pixel table has one entry per pixel value: entry v is the new value of
// every pixel whose value is v.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "llbmp.h"
#include "options.h"

struct MappingPair {
  int32_t from;  // as scanned; a minus sign gives a negative value
  int32_t to;
};

// Every pair the mapping file held, in file order.
struct MappingList {
  std::vector<MappingPair> pairs;
  int count() const { return int(pairs.size()); }
};

using PixelTable = std::array<uint8_t, 256>;

extern MappingList mapping_list;
extern PixelTable pixel_table;

enum class LineKind {
  skipped,  // a comment ('#' first) or an empty line
  pair,     // both numbers were read
  bad,      // anything else
};

// Classifies one line as the line reader gives it and, for a pair line, fills `pair`.
LineKind scan_line(const char* line, MappingPair& pair);

// Reads every pair of the file into mapping_list, echoing each on standard
// output. A file that cannot be opened ("palshift: <system text>") or a line
// that is not a pair ends the run through fatal (fatal.h), before anything
// else is done; the pairs before the bad line are stored and echoed.
void read_mapping_file(const char* path);

// Fills pixel_table from the pairs for the command: identity first, then each
// pair in order. Warns about 'from' colours the palette lacks; a 'to' side that
// names no usable entry ends the run through fatal.
void build_table(const Bitmap& image, MapCommand command);

// The pixel callback that applies the table; the user value is not used.
uint8_t map_pixel(uint8_t value, int user);

// Rewrites every pixel value through the table: the same result as
// transform_pixels(map_pixel, 0), one table lookup per pixel (per byte at 4
// bits), made two bytes at a time through a 128 KiB table of byte pairs for
// an image of 64 KiB and more.
void remap_pixels(Bitmap& image);
