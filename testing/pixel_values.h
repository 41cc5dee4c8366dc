// pixel_values.h - every value that a walk of visit_pixels hands out, in its
// order (the spare nibble of an odd-width 4-bit row included), for tests and
// fuzz targets that compare images by their pixels.
//
//   EXPECT_EQ(pixel_values(before), pixel_values(after));
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "llbmp.h"

// The walk's callback is a plain function: it fills this one list.
inline std::vector<uint8_t>& visited_pixel_values() {
  static std::vector<uint8_t> values;
  return values;
}

inline std::vector<uint8_t> pixel_values(const ReadOnlyBitmap& map) {
  visited_pixel_values().clear();
  map.visit_pixels(
      [](uint8_t value, int /*user*/) -> uint8_t {
        visited_pixel_values().push_back(value);
        return 1;
      },
      0);
  return std::move(visited_pixel_values());
}
