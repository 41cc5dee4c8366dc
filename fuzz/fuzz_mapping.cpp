// fuzz_mapping.cpp - any bytes as a mapping file, through the line reader,
// the pair scan, build_table and auto_map on two small images.
//
// read_mapping_file and build_table end the program on a bad line or a bad
// 'to' side, so this target drives the pieces that return: every line goes
// through text_read_line and scan_line, a file without a bad line also goes
// through read_mapping_file itself, and build_table only gets the pairs it
// accepts without a message. The images' palettes are taken from the pairs'
// 'from' colours (then fixed colours, repeats included), so that the input
// also shapes what auto_map sorts.
//
// Invariants: comments and empty lines are skipped; the reader stores the
// pairs that the scan gives, in order; the table holds only indices of
// reachable entries and leaves values that no pair names alone; -p keeps the
// identity; remap_pixels gives the same pixels as transform_pixels with
// map_pixel, on the image and on one loaded with a margin; auto_map sorts
// brightest first and keeps the palette's colours and every pixel's colour.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "fuzz_support.h"
#include "llbmp.h"
#include "mapping.h"
#include "palette.h"
#include "text_file.h"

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

// The pairs of every line that scans; `clean` tells whether all lines did.
static std::vector<MappingPair> read_pairs(const std::string& path, bool& clean) {
  std::vector<MappingPair> pairs;
  clean = true;
  TextFile* file = text_open(path.c_str());
  if (!file) return pairs;
  char line[text_line_size];
  while (text_read_line(file, line)) {
    MappingPair pair{};
    LineKind kind = scan_line(line, pair);
    fuzz_check((kind == LineKind::skipped) == (line[0] == '#' || line[0] == '\n'),
               "a line skipped other than a comment or an empty line");
    if (kind == LineKind::pair) pairs.push_back(pair);
    if (kind == LineKind::bad) clean = false;
  }
  text_close(file);
  return pairs;
}

// A file without a bad line goes through read_mapping_file itself (which
// would end the program on one): it must store the same pairs in order.
static void check_reader(const std::string& path, const std::vector<MappingPair>& pairs) {
  mapping_list.pairs.clear();
  read_mapping_file(path.c_str());
  fuzz_check(mapping_list.pairs.size() == pairs.size(), "read_mapping_file stored another number of pairs");
  for (size_t i = 0; i < pairs.size(); i++)
    fuzz_check(mapping_list.pairs[i].from == pairs[i].from && mapping_list.pairs[i].to == pairs[i].to,
               "read_mapping_file stored another pair");
}

// A BMP of the shape whose palette starts with the pairs' 'from' colours and
// whose pixels run through every index in turn.
static std::string make_image(const ImageShape& shape, const std::vector<MappingPair>& pairs) {
  BmpSpec spec{.width = shape.width, .height = 0, .bits = shape.bits};
  for (int i = 0; i < shape.colors; i++) {
    bool from_input = size_t(i) < pairs.size();
    spec.palette.push_back(from_input ? uint32_t(pairs[size_t(i)].from) & 0xFFFFFF : base_colors[i]);
  }
  int pixels = 2 * shape.colors + 3;
  spec.height = (pixels + shape.width - 1) / shape.width;
  for (int i = 0; i < spec.width * spec.height; i++) spec.values.push_back(uint8_t(i % shape.colors));
  return make_bmp(spec);
}

static std::vector<uint8_t> walk;

static uint8_t note_value(uint8_t value, int /*user*/) {
  walk.push_back(value);
  return 1;
}

static std::vector<uint8_t> pixel_values(const Bitmap& image) {
  walk.clear();
  image.visit_pixels(note_value, 0);
  return walk;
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

// The pairs that build_table takes without a message: 'from' in the palette,
// and for -c and -g a usable 'to' side.
static std::vector<MappingPair> quiet_pairs(const Bitmap& image, const std::vector<MappingPair>& pairs,
                                            MapCommand command) {
  std::vector<MappingPair> kept;
  int reachable = reachable_colors(image);
  for (const MappingPair& pair : pairs) {
    int from = image.find_color(Rgb(pair.from));
    if (from < 0 || from >= reachable) continue;
    if (command == MapCommand::map_colors) {
      int to = image.find_color(Rgb(pair.to));
      if (to < 0 || to >= reachable) continue;
    }
    if (command == MapCommand::map_grays && (pair.to < 0 || pair.to >= reachable)) continue;
    kept.push_back(pair);
  }
  return kept;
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
  mapping_list.pairs = quiet_pairs(image, pairs, command);
  build_table(image, command);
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
  if (!fuzz_write_file(map_path, data, size)) return 0;
  bool clean = false;
  std::vector<MappingPair> pairs = read_pairs(map_path, clean);
  if (clean) check_reader(map_path, pairs);

  for (const ImageShape& shape : shapes) {
    std::string image = make_image(shape, pairs);
    if (!fuzz_write_file(image_path, image.data(), image.size())) return 0;
    for (MapCommand command : {MapCommand::map_colors, MapCommand::map_grays, MapCommand::map_palette})
      run_table(image_path, pairs, command);
    run_auto_map(image_path);
  }
  mapping_list.pairs.clear();
  return 0;
}
