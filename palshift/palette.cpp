// palette.cpp - brightness order, reorder, grey ramp and reversal of the palette.
#include "palette.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "mapping.h"

int luminance(Rgb color) { return (222 * color.r + 707 * color.g + 71 * color.b) / 1000; }

int reachable_colors(const Bitmap& image) {
  return std::clamp(image.colors(), 0, 1 << image.bits_per_pixel());
}

// The reachable entries, read before any of them is rewritten.
static std::vector<Rgb> reachable_entries(const Bitmap& image) {
  std::vector<Rgb> entries(size_t(reachable_colors(image)));
  for (size_t i = 0; i < entries.size(); i++) entries[i] = image.palette_color(unsigned(i));
  return entries;
}

void auto_map(Bitmap& image) {
  std::vector<Rgb> old = reachable_entries(image);
  std::vector<int> brightness(old.size());
  for (size_t i = 0; i < old.size(); i++) brightness[i] = luminance(old[i]);
  // Sorting indices rather than colours keeps every index apart, so each copy
  // of a repeated colour gets a place of its own and its pixels keep their colour.
  std::vector<int> order(old.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return brightness[size_t(a)] > brightness[size_t(b)]; });
  // A value without an entry (past the palette) keeps it: it still has none
  // and shows as before.
  for (size_t v = 0; v < pixel_table.size(); v++) pixel_table[v] = uint8_t(v);
  std::vector<Rgb> sorted(old.size());
  for (size_t p = 0; p < order.size(); p++) {
    pixel_table[size_t(order[p])] = uint8_t(p);
    sorted[p] = old[size_t(order[p])];
  }
  image.set_palette(sorted.data(), int(sorted.size()));
}

void reorder_palette(Bitmap& image) {
  std::vector<Rgb> reordered(size_t(reachable_colors(image)));
  for (size_t i = 0; i < reordered.size(); i++) reordered[i] = image.palette_color(pixel_table[i]);
  image.set_palette(reordered.data(), int(reordered.size()));
}

int gray_level(int index, int count) {
  if (count <= 1) return 0;
  return std::min(255, 256 * index / (count - 1));
}

void gray_palette(Bitmap& image) {
  int count = reachable_colors(image);
  std::vector<Rgb> ramp(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) {
    int level = gray_level(i, count);
    ramp[size_t(i)] = Rgb(level, level, level);
  }
  image.set_palette(ramp.data(), count);
}

void reverse_palette(Bitmap& image) {
  std::vector<Rgb> entries = reachable_entries(image);
  std::reverse(entries.begin(), entries.end());
  image.set_palette(entries.data(), int(entries.size()));
}
