// map_maker.h - draws the sample maps of examples/: map.bmp (96 x 64, 8 bits,
// 12 map colours in no particular order) and coast4.bmp (61 x 40, 4 bits, an
// odd width, so each row ends in a spare nibble). make_fixtures writes them,
// and a test checks that the files kept in examples/ are what it draws.
//
//   std::string bytes = map_bmp(96, 64, 8);
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bmp_builder.h"

// The map colours, in palette order, deliberately not in order of brightness.
enum MapColour : uint8_t { road, deep_water, text, land, sand, forest, white, water, town, river, rock, marsh };

const std::vector<uint32_t> map_palette = {0xC8A040, 0x1C3F8C, 0x101010, 0x7FBF5F, 0xE8D8A0, 0x2F6F2F,
                                           0xFFFFFF, 0x4F8FD0, 0xB03030, 0x6FAFE8, 0x8C8C8C, 0x5F8F6F};

// Water with an island, a forest, a river, a beach, two roads, a town and a
// label; the top row first. The arithmetic is done in doubles, in this order,
// so that every pixel falls on the same side of each boundary on every run.
inline std::vector<uint8_t> draw_map(int width, int height) {
  std::vector<uint8_t> map(size_t(width) * size_t(height));
  auto at = [&](int x, int y) -> uint8_t& { return map[size_t(y) * size_t(width) + size_t(x)]; };
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      const double dx = (x - width * 0.45) / (width * 0.38), dy = (y - height * 0.5) / (height * 0.38);
      const double shore = dx * dx + dy * dy + 0.08 * std::sin(x * 0.4) * std::cos(y * 0.3);
      MapColour colour = land;
      if (shore > 1.25) {
        colour = deep_water;
      } else if (shore > 1.0) {
        colour = water;
      } else if (shore > 0.85) {
        colour = sand;
      } else if (std::pow(x - width * 0.3, 2.0) + std::pow(y - height * 0.35, 2.0) < std::pow(height * 0.15, 2.0)) {
        colour = forest;
      }
      if ((colour == land || colour == forest) && std::fabs(x - width * 0.6 - 4 * std::sin(y * 0.25)) < 1.2)
        colour = river;
      if ((colour == land || colour == sand) && (y == height / 2 || x == width / 3)) colour = road;
      at(x, y) = colour;
    }
  }
  for (int y = height / 2 - 3; y < height / 2 + 3; y++)  // the town where the roads meet
    for (int x = width / 3 - 3; x < width / 3 + 4; x++) at(x, y) = town;
  static const char* const label[] = {"X.X.XXX.X..X", "XX..X.X.XX.X", "X.X.XXX.X.XX"};  // on white
  const int top = height - 8, left = width / 2 - 6;
  for (int y = top - 1; y < top + 4; y++)
    for (int x = left - 1; x < left + 13; x++) at(x, y) = white;
  for (int dy = 0; dy < 3; dy++)
    for (int dx = 0; label[dy][dx] != '\0'; dx++)
      if (label[dy][dx] == 'X') at(left + dx, top + dy) = text;
  return map;
}

// The map as a bottom-up BMP file with a 40-byte info header and every size
// field filled in, as common writers make them.
inline std::string map_bmp(int width, int height, int bits) {
  const std::vector<uint8_t> drawn = draw_map(width, height);
  BmpPlan plan = {.width = width, .height = height, .bits = bits, .palette = map_palette, .sizes = true,
                  .clr_important = uint32_t(map_palette.size())};
  for (int y = height - 1; y >= 0; y--)  // the file holds the bottom row first
    plan.values.insert(plan.values.end(), drawn.begin() + y * width, drawn.begin() + (y + 1) * width);
  return make_bmp(plan);
}
