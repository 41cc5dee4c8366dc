// histogram.cpp - counting pixel values by whole stored bytes.
#include "histogram.h"

#include <cstring>

// Each of 16 consecutive bytes goes to a table of its own, so that a long run
// of one value (the usual case in a map) does not make every increment wait
// for the one before it to be stored. The tables take 16 KiB.
constexpr int lanes = 16;

void count_bytes(const uint8_t* bytes, size_t n, uint32_t counts[256]) {
  uint32_t lane_counts[lanes][256] = {};
  size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    uint64_t low, high;  // byte order does not matter: every byte is counted
    std::memcpy(&low, bytes + i, 8);
    std::memcpy(&high, bytes + i + 8, 8);
    for (int k = 0; k < 8; k++) lane_counts[k][(low >> (8 * k)) & 0xFF]++;
    for (int k = 0; k < 8; k++) lane_counts[8 + k][(high >> (8 * k)) & 0xFF]++;
  }
  for (; i < n; i++) lane_counts[0][bytes[i]]++;
  for (int v = 0; v < 256; v++) {
    uint32_t sum = 0;
    for (int k = 0; k < lanes; k++) sum += lane_counts[k][v];
    counts[v] = sum;
  }
}

void count_values(const Bitmap& map, int counts[256]) {
  for (int v = 0; v < 256; v++) counts[v] = 0;
  if (map.bits_per_pixel() == 8 && map.margin() != 0) {  // rows with gaps between them: the plain walk
    map.visit_each([counts](uint8_t value) {
      counts[value]++;
      return 1;
    });
    return;
  }
  // Without a margin at 8 bits, and always at 4 bits, the walk covers
  // height() x row_bytes() consecutive bytes.
  uint32_t byte_counts[256] = {};
  if (map.height() > 0 && map.row_bytes() > 0) {
    const uint8_t* start = map.pixel_address(map.margin(), map.margin());
    count_bytes(start, size_t(map.height()) * size_t(map.row_bytes()), byte_counts);
  }
  if (map.bits_per_pixel() == 8) {
    for (int v = 0; v < 256; v++) counts[v] = int(byte_counts[v]);
    return;
  }
  uint32_t nibble_counts[16] = {};
  for (int v = 0; v < 256; v++) {
    nibble_counts[v >> 4] += byte_counts[v];
    nibble_counts[v & 0x0F] += byte_counts[v];
  }
  // An odd width leaves the low nibble of each row's last byte unused: it
  // was counted with its byte and is no pixel.
  if (map.width() % 2 != 0) {
    for (int y = 0; y < map.height(); y++) nibble_counts[*map.pixel_address(map.row_bytes() - 1, y) & 0x0F]--;
  }
  for (int v = 0; v < 16; v++) counts[v] = int(nibble_counts[v]);
}
