// histogram.h - the pixel-value counts behind palcount's table.
//
// count_values() counts one value per image pixel, width() x height() in
// all: at 4 bits the spare nibble at the end of an odd-width row is padding,
// not a pixel, and is not counted. It counts the stored bytes of the rows
// where the library hands them out (visit_row_bytes), in several tables (a
// run of one value then does not wait on its own counter), for a large image
// of few colours two bytes per counter, and, at 4 bits, splits each byte's
// count between its two nibbles afterwards.
//
//   static int counts[256];
//   count_values(map, counts);   // counts[v] = how many pixels have value v
#pragma once

#include <cstddef>
#include <cstdint>

#include "llbmp.h"

// counts[v] = how many times v occurs among the n bytes at bytes.
void count_bytes(const uint8_t* bytes, size_t n, uint32_t counts[256]);

// counts[v] = how many pixels of the image have value v.
void count_values(const ReadOnlyBitmap& map, int counts[256]);
