// palette.h - brightness order and the palette transforms of palshift.
//
// Only the entries that pixel values can reach take part: the first
// min(colors, 2^bits) entries (16 at 4 bits, 256 at 8 bits). Any entry beyond
// them is written back as it was.
//
//   auto_map(image);         // palette sorted brightest first, pixel_table to match
//   gray_palette(image);     // black at index 0 up to white at the last
//   reverse_palette(image);
#pragma once

#include "llbmp.h"

// (222 r + 707 g + 71 b) / 1000, truncated: 0 for black, 255 for white.
int luminance(Rgb color);

// How many leading palette entries pixel values can reach.
int reachable_colors(const Bitmap& image);

// Sorts the reachable entries by luminance, brightest first, and sets
// pixel_table so that every index maps to the new place of its own entry;
// the picture looks the same once the table is applied. A value with no
// entry maps to itself.
void auto_map(Bitmap& image);

// New entry i is old entry pixel_table[i].
void reorder_palette(Bitmap& image);

// The grey level of entry index of a ramp of count entries.
int gray_level(int index, int count);

// Replaces the entries by a grey ramp from black to white.
void gray_palette(Bitmap& image);

// Reverses the order of the entries.
void reverse_palette(Bitmap& image);
