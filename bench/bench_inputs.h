// bench_inputs.h - the benchmark's deterministic inputs: map-like indexed BMP
// images, mapping files, coordinate lists and boxes.
//
// The same seed always gives the same bytes, so two runs of the benchmark
// measure the same work. make_inputs writes the files of the whole run; the
// micro-benchmarks build smaller ones with the same functions.
//
//   write_map_bmp("map8.bmp", 8192, 8192, 8);     // about 27 of 256 entries used
//   write_pair_file("pairs.txt", 8, 100);          // "%06x=>%06x" lines
//   write_coord_list("coords.txt", 1000000);       // "Name,0.123456,0.654321" lines
//   write_box("box.pdb", 65535);                   // 4096 data bytes per block
//
// BMP files written here, little-endian, rows bottom-up:
//   offset      size        what
//   0           14          "BM", file size, 0, offset of the rows
//   14          40          info header, biClrUsed = colours (256 or 16)
//   54          4*colours   palette: blue, green, red, 0
//   54+4*c      rows*stride pixel rows, each padded to a multiple of 4 bytes
//
// Boxes written here, big-endian:
//   0    32      name "Bench box", NULs after it
//   32   2       attributes 0x0080 (file stream)
//   76   2       record count N (at most 65535)
//   78   8*N     record list: offset, attributes and unique id of each block
//   ...  2       pad
//   ...  4104*N  blocks: "DBLK", 4 header bytes, 4096 data bytes
#pragma once

#include <cstdint>
#include <string>

// The colour of palette entry `index` in the benchmark's palettes, 0xRRGGBB;
// every entry of one palette is distinct.
uint32_t bench_palette_color(int index, int bits_per_pixel);

// The pixel value of the map at (x, y): bands of elevation with roads.
uint8_t map_pixel_value(int64_t x, int64_t y, int bits_per_pixel);

// Writes a map-like image; false when the file cannot be written.
bool write_map_bmp(const std::string& path, int width, int height, int bits_per_pixel);

// Writes `count` pairs between colours of the palette of that depth.
bool write_pair_file(const std::string& path, int bits_per_pixel, int count);

// Writes a relative coordinate list of `lines` data lines after one comment.
bool write_coord_list(const std::string& path, int64_t lines);

// Writes a box of `blocks` full blocks (1 to 65535).
bool write_box(const std::string& path, int blocks);
