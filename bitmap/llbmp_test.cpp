// llbmp_test.cpp - the Bitmap library: geometry, walks, palette, BMP files.
#include "llbmp.h"

#include <gtest/gtest.h>

#include "bmp_builder.h"
#include "test_files.h"

TEST(Bitmap, RoundTripKeepsPaletteAndRows) {
  TempDir tmp;
  const std::string in = make_bmp({.width = 3, .height = 2, .bits = 8, .palette = {0x112233, 0x445566},
                                   .values = {0, 1, 1, 0, 1, 0}});
  write_file(tmp.path("in.bmp"), in);
  Bitmap map(tmp.path("in.bmp").c_str(), 0);
  EXPECT_EQ(3, map.width());
  EXPECT_EQ(2, map.height());
  EXPECT_EQ(0x445566, map.palette_color(1).to_int());
  map.save(tmp.path("out.bmp").c_str());
  const std::string out = read_file(tmp.path("out.bmp"));
  EXPECT_EQ(in.substr(54), out.substr(54));
}
