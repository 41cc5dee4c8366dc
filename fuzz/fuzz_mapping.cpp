// fuzz_mapping.cpp - any bytes as a mapping file, through the real reader
// (read_mapping_file), build_table and auto_map on two small images, linked
// with the fatal that throws so that a bad line or a bad 'to' side ends a
// call instead of the program.
//
// The images' palettes are taken from the stored pairs' 'from' colours (then
// fixed colours, repeats included), so that the input also shapes what
// auto_map sorts. build_table is given the pairs whose 'from' colour the
// palette holds (no warning to print), each alone first: those it takes make
// the table that is checked.
//
// Invariants: comments and empty lines are skipped; the reader stores the
// pairs that the scan gives, in order, and ends at the first bad line with
// its message; build_table refuses the first pair, in order, that it refuses
// alone, naming its 'to' side; the table holds only indices of reachable
// entries and leaves values that no pair names alone; -p keeps the identity;
// remap_pixels gives the same pixels as transform_pixels with map_pixel, on
// the image and on one loaded with a margin; auto_map sorts brightest first
// and keeps the palette's colours and every pixel's colour.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "fatal.h"
#include "fuzz_support.h"
#include "llbmp.h"
#include "mapping.h"
#include "palette.h"
#include "pixel_values.h"
#include "text_file.h"
#include "test_files.h"

// Fixed colours that fill the palettes after the input's own; black, white
// and a grey appear twice, and two colours share a luminance.
static const uint32_t base_colors[] = {
    0x000000, 0xffffff, 0xff0000, 0x00ff00, 0x0000ff, 0x808080, 0x000000, 0xffffff,
    0x010000, 0x123456, 0x808080, 0xfedcba, 0x00ffff, 0xff00ff, 0xffff00, 0x404040,
    0x7f7f7f, 0xc0c0c0, 0x202020, 0xffffff,
};

struct ImageShape {
  int bits;
  int colors;
  int width;  // odd at 4 bits, so every row has a spare nibble
};

static const ImageShape shapes[] = {{4, 16, 5}, {8, 20, 7}};

static const char format_message[] = "Error in mapping file format\n";

// What the reader must store: the pair of each line up to the first bad one,
// as scan_line reads them; `bad` tells whether there is a bad line.
static std::vector<MappingPair> scanned_pairs(const std::string& path, bool& bad) {
  std::vector<MappingPair> pairs;
  bad = false;
  TextFile* file = text_open(path.c_str());
  if (!file) return pairs;
  char line[text_line_size];
  while (!bad && text_read_line(file, line)) {
    MappingPair pair{};
    LineKind kind = scan_line(line, pair);
    fuzz_check((kind == LineKind::skipped) == (line[0] == '#' || line[0] == '\n'),
               "a line skipped other than a comment or an empty line");
    if (kind == LineKind::pair) pairs.push_back(pair);
    bad = kind == LineKind::bad;
  }
  text_close(file);
  return pairs;
}

// The pairs read_mapping_file stores, checked against the scan of each line.
static std::vector<MappingPair> read_pairs(const std::string& path) {
  bool bad = false;
  std::vector<MappingPair> expected = scanned_pairs(path, bad);
  mapping_list.pairs.clear();
  std::string error;
  try {
    read_mapping_file(path.c_str());
  } catch (const FatalError& fatal_error) {
    error = fatal_error.message;
  }
  fuzz_check(error == (bad ? format_message : ""), "read_mapping_file ended otherwise than the lines say");
  fuzz_check(mapping_list.pairs.size() == expected.size(), "read_mapping_file stored another number of pairs");
  for (size_t i = 0; i < expected.size(); i++)
    fuzz_check(mapping_list.pairs[i].from == expected[i].from && mapping_list.pairs[i].to == expected[i].to,
               "read_mapping_file stored another pair");
  return mapping_list.pairs;
}

// A BMP of the shape whose palette starts with the pairs' 'from' colours and
// whose pixels run through every index in turn.
static std::string make_image(const ImageShape& shape, const std::vector<MappingPair>& pairs) {
  BmpPlan plan{.width = shape.width, .height = 0, .bits = shape.bits};
  for (int i = 0; i < shape.colors; i++) {
    bool from_input = size_t(i) < pairs.size();
    plan.palette.push_back(from_input ? uint32_t(pairs[size_t(i)].from) & 0xFFFFFF : base_colors[i]);
  }
  int pixels = 2 * shape.colors + 3;
  plan.height = (pixels + shape.width - 1) / shape.width;
  for (int i = 0; i < plan.width * plan.height; i++) plan.values.push_back(uint8_t(i % shape.colors));
  return make_bmp(plan);
}

static std::vector<int> pixel_colors(const Bitmap& image) {
  std::vector<int> colors;
  for (uint8_t v : pixel_values(image)) colors.push_back(image.palette_color(v).to_int());
  return colors;
}

static std::vector<int> palette_of(const Bitmap& image) {
  std::vector<int> entries;
  for (int i = 0; i < reachable_colors(image); i++) entries.push_back(image.palette_color(unsigned(i)).to_int());
  return entries;
}

// build_table on the pairs: "" when it returns, else the message it ends with.
static std::string table_error(const Bitmap& image, const std::vector<MappingPair>& pairs, MapCommand command) {
  mapping_list.pairs = pairs;
  try {
    build_table(image, command);
  } catch (const FatalError& fatal_error) {
    return fatal_error.message;
  }
  return "";
}

// The pairs whose 'from' colour the palette holds and that build_table takes
// alone. With all of those pairs it must end at the first it refused alone.
static std::vector<MappingPair> taken_pairs(const Bitmap& image, const std::vector<MappingPair>& pairs,
                                            MapCommand command) {
  std::vector<MappingPair> present, taken;
  std::string first_refusal;
  for (const MappingPair& pair : pairs) {
    if (image.find_color(Rgb(pair.from)) < 0) continue;
    present.push_back(pair);
    std::string error = table_error(image, {pair}, command);
    if (error.empty()) {
      taken.push_back(pair);
    } else if (first_refusal.empty()) {
      char expected[64];
      std::snprintf(expected, sizeof expected, "Unknown 'to' color %06X in mapping\n", unsigned(pair.to));
      fuzz_check(error == expected, "build_table refused a pair with another message");
      first_refusal = error;
    }
  }
  fuzz_check(table_error(image, present, command) == first_refusal,
             "build_table did not end at the first pair it refuses alone");
  return taken;
}

static void check_table(const Bitmap& image, MapCommand command) {
  int reachable = reachable_colors(image);
  for (int v = 0; v < reachable; v++) {
    int entry = pixel_table[size_t(v)];
    if (command == MapCommand::map_palette) fuzz_check(entry == v, "-p changed the table");
    fuzz_check(entry < reachable, "table entry beyond the palette");
    bool named = false;
    for (const MappingPair& pair : mapping_list.pairs)
      named = named || image.find_color(Rgb(pair.from)) == v;
    if (!named) fuzz_check(entry == v, "table changed a value that no pair names");
  }
  for (int v = reachable; v < 256; v++) fuzz_check(pixel_table[size_t(v)] == v, "table changed an unreachable value");
}

static void run_table(const std::string& path, const std::vector<MappingPair>& pairs, MapCommand command) {
  Bitmap image(path.c_str(), 0);
  Bitmap reference(path.c_str(), 0);
  mapping_list.pairs = taken_pairs(image, pairs, command);
  build_table(image, command);  // throws, and so fails, if it refuses what it took alone
  check_table(image, command);
  remap_pixels(image);
  reference.transform_pixels(map_pixel, 0);
  fuzz_check(pixel_values(image) == pixel_values(reference), "remap_pixels differs from transform_pixels");
  Bitmap framed(path.c_str(), 2);  // at 8 bits its rows lie apart; a 4-bit one takes no margin
  remap_pixels(framed);
  fuzz_check(pixel_values(framed) == pixel_values(reference), "remap_pixels differs with a margin");
  if (command == MapCommand::map_grays) reorder_palette(image);
}

static void run_auto_map(const std::string& path) {
  Bitmap image(path.c_str(), 0);
  std::vector<int> before = pixel_colors(image);
  std::vector<int> old_palette = palette_of(image);
  auto_map(image);
  remap_pixels(image);
  fuzz_check(pixel_colors(image) == before, "auto_map changed a pixel's colour");
  std::vector<int> sorted = palette_of(image);
  for (size_t i = 1; i < sorted.size(); i++)
    fuzz_check(luminance(Rgb(sorted[i - 1])) >= luminance(Rgb(sorted[i])), "palette not sorted brightest first");
  std::sort(old_palette.begin(), old_palette.end());
  std::sort(sorted.begin(), sorted.end());
  fuzz_check(old_palette == sorted, "auto_map changed the palette's colours");

  std::vector<int> palette = palette_of(image);
  reverse_palette(image);
  reverse_palette(image);
  fuzz_check(palette_of(image) == palette, "two reversals changed the palette");
  gray_palette(image);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string map_path = fuzz_temp_path("mapping_in");
  static const std::string image_path = fuzz_temp_path("mapping_image.bmp");
  if (!write_file(map_path, std::string(reinterpret_cast<const char*>(data), size))) return 0;
  std::vector<MappingPair> pairs = read_pairs(map_path);

  for (const ImageShape& shape : shapes) {
    std::string image = make_image(shape, pairs);
    if (!write_file(image_path, image)) return 0;
    for (MapCommand command : {MapCommand::map_colors, MapCommand::map_grays, MapCommand::map_palette})
      run_table(image_path, pairs, command);
    run_auto_map(image_path);
  }
  mapping_list.pairs.clear();
  return 0;
}
