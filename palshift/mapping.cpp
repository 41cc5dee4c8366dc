// mapping.cpp - reads the mapping file and turns its pairs into the pixel table.
#include "mapping.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "fatal.h"
#include "text_file.h"

MappingList mapping_list;
PixelTable pixel_table;

LineKind scan_line(const char* line, MappingPair& pair) {
  // Only a '#' or the line end in the very first place skips a line: a line
  // of blanks is a pair line that fails the scan.
  if (line[0] == '#' || line[0] == '\n') return LineKind::skipped;
  unsigned from = 0, to = 0;
  if (std::sscanf(line, "%06x=>%06x", &from, &to) != 2) return LineKind::bad;
  pair = {int32_t(from), int32_t(to)};
  return LineKind::pair;
}

static void echo_pair(const MappingPair& pair) {
  std::printf("%x=>%x\n", unsigned(pair.from), unsigned(pair.to));
  std::fflush(stdout);
}

void read_mapping_file(const char* path) {
  TextFile* file = text_open(path);
  if (!file) fatal_errno("palshift");
  char line[text_line_size];
  while (text_read_line(file, line)) {
    MappingPair pair;
    LineKind kind = scan_line(line, pair);
    if (kind == LineKind::skipped) continue;
    if (kind == LineKind::bad) {
      text_close(file);
      fatal("Error in mapping file format\n");
    }
    echo_pair(pair);
    mapping_list.pairs.push_back(pair);
  }
  // A read error is no end of the file: reported as a file that cannot be read.
  const int error = text_error(file);
  text_close(file);
  if (error != 0) {
    errno = error;
    fatal_errno("palshift");
  }
}

// The entry holding the colour, or -1. An entry beyond the table's 256 values
// counts as missing: no pixel value can name it, so none is searched, however
// many the palette claims.
static int table_index_of(const Bitmap& image, int rgb) {
  return image.find_color(Rgb(rgb), int(pixel_table.size()));
}

// The 'to' side of a -g pair names a palette index directly.
static int gray_index(const Bitmap& image, int32_t to) {
  if (to < 0 || to >= image.colors() || to >= int(pixel_table.size())) return -1;
  return to;
}

void build_table(const Bitmap& image, MapCommand command) {
  for (size_t v = 0; v < pixel_table.size(); v++) pixel_table[v] = uint8_t(v);
  for (const MappingPair& pair : mapping_list.pairs) {
    int from_index = table_index_of(image, pair.from);
    if (from_index == -1) {
      std::fprintf(stderr, "Warning: Unknown 'from' color %06X in mapping\n", unsigned(pair.from));
    }
    if (command == MapCommand::map_palette) continue;
    int to_index = command == MapCommand::map_grays ? gray_index(image, pair.to)
                                                    : table_index_of(image, pair.to);
    if (to_index == -1) fatal("Unknown 'to' color %06X in mapping\n", unsigned(pair.to));
    if (from_index != -1) pixel_table[size_t(from_index)] = uint8_t(to_index);
  }
}

uint8_t map_pixel(uint8_t value, int /*user*/) { return pixel_table[value & 0xFF]; }

// Two bytes at a time: entry (b << 8 | a) holds table[b] << 8 | table[a]. A
// lookup per two bytes halves the work of a byte table, and the 128 KiB stay
// in the cache (a map uses few values, so few pairs are hot).
static uint16_t pair_table[65536];

// Fills pair_table from a 256-entry table. That costs as much as rewriting
// 64 KiB one byte at a time, so smaller images go without.
static void fill_pair_table(const uint8_t (&table)[256]) {
  for (size_t v = 0; v < 65536; v++) pair_table[v] = uint16_t(table[v >> 8] << 8 | table[v & 0xFF]);
}

// Rewrites n bytes through a 256-entry table; with_pairs: eight bytes per
// load and per store, two per lookup of pair_table, filled from the same
// table. Byte order does not matter: each half of a pair entry belongs to the
// byte in the same place.
static void remap_bytes(uint8_t* bytes, size_t n, const uint8_t (&table)[256], bool with_pairs) {
  size_t i = 0;
  if (with_pairs) {
    for (; i + 8 <= n; i += 8) {
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      uint64_t mapped = 0;
      for (int k = 0; k < 64; k += 16) mapped |= uint64_t(pair_table[(word >> k) & 0xFFFF]) << k;
      std::memcpy(bytes + i, &mapped, 8);
    }
  }
  for (; i < n; i++) bytes[i] = table[bytes[i]];
}

void remap_pixels(Bitmap& image) {
  uint8_t byte_table[256];
  if (image.bits_per_pixel() != 4) {
    for (int v = 0; v < 256; v++) byte_table[v] = pixel_table[size_t(v)];
  } else {
    // Both nibbles of a byte at once, as transform_pixels would rewrite them
    // (results cut to 4 bits, the spare nibble of an odd row included).
    for (int v = 0; v < 256; v++) {
      uint8_t high = map_pixel(uint8_t(v >> 4), 0) & 0x0F;
      uint8_t low = map_pixel(uint8_t(v & 0x0F), 0) & 0x0F;
      byte_table[v] = uint8_t(high << 4 | low);
    }
  }
  const bool with_pairs = size_t(image.height()) * size_t(image.image_row_bytes()) >= 65536;
  if (with_pairs) fill_pair_table(byte_table);
  image.transform_row_bytes(
      [&byte_table, with_pairs](uint8_t* bytes, size_t n) { remap_bytes(bytes, n, byte_table, with_pairs); });
}
