// histogram.cpp - counting pixel values by whole stored bytes.
#include "histogram.h"

#include <cstring>

namespace {

// Each of 16 consecutive bytes goes to a table of its own, so that a long run
// of one value (the usual case in a map) does not make every increment wait
// for the one before it to be stored. The tables take 16 KiB.
constexpr int byte_lanes = 16;
constexpr size_t byte_lane_size = 256;

// A count in progress over the bytes of one image, handed over in pieces.
struct ByteCount {
  uint32_t bytes[byte_lanes][byte_lane_size];
};

// Each byte's count is in entry v of one table: adds them up.
void add_byte_lanes(const ByteCount& count, uint32_t into[256]) {
  for (int v = 0; v < 256; v++) {
    uint32_t sum = 0;
    for (int k = 0; k < byte_lanes; k++) sum += count.bytes[k][v];
    into[v] += sum;
  }
}

void start_count(ByteCount& count) { std::memset(count.bytes, 0, sizeof count.bytes); }

// Counts the bytes of each 16 that start at an offset below n, byte by byte.
void count_byte_lanes(ByteCount& count, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; i += byte_lanes) {
    uint64_t low, high;  // byte order does not matter: every byte is counted
    std::memcpy(&low, bytes + i, 8);
    std::memcpy(&high, bytes + i + 8, 8);
    for (int k = 0; k < 8; k++) count.bytes[k][(low >> (8 * k)) & 0xFF]++;
    for (int k = 0; k < 8; k++) count.bytes[8 + k][(high >> (8 * k)) & 0xFF]++;
  }
}

// Counts n more bytes.
void add_bytes(ByteCount& count, const uint8_t* bytes, size_t n) {
  const size_t whole = n / 16 * 16;
  count_byte_lanes(count, bytes, whole);
  for (size_t i = whole; i < n; i++) count.bytes[i % byte_lanes][bytes[i]]++;
}

// counts[v] = how many of the bytes were v.
void finish_count(ByteCount& count, uint32_t counts[256]) {
  for (int v = 0; v < 256; v++) counts[v] = 0;
  add_byte_lanes(count, counts);
}

}  // namespace

void count_bytes(const uint8_t* bytes, size_t n, uint32_t counts[256]) {
  ByteCount count;
  start_count(count);
  add_bytes(count, bytes, n);
  finish_count(count, counts);
}

void count_values(const ReadOnlyBitmap& map, int counts[256]) {
  const size_t row = size_t(map.image_row_bytes());
  // At 4 bits an odd width leaves the low nibble of each row's last byte
  // unused: it is counted with its byte, and taken off again.
  const bool spare_nibbles = map.bits_per_pixel() == 4 && map.width() % 2 != 0;
  uint32_t spare_counts[16] = {};
  ByteCount count;
  start_count(count);
  map.visit_row_bytes([&](const uint8_t* bytes, size_t n) {
    add_bytes(count, bytes, n);
    if (spare_nibbles)
      for (size_t last = row - 1; last < n; last += row) spare_counts[bytes[last] & 0x0F]++;
  });
  uint32_t byte_counts[256];
  finish_count(count, byte_counts);
  if (map.bits_per_pixel() == 8) {
    for (int v = 0; v < 256; v++) counts[v] = int(byte_counts[v]);
    return;
  }
  uint32_t nibble_counts[16] = {};
  for (int v = 0; v < 256; v++) {
    nibble_counts[v >> 4] += byte_counts[v];
    nibble_counts[v & 0x0F] += byte_counts[v];
  }
  for (int v = 0; v < 256; v++) counts[v] = v < 16 ? int(nibble_counts[v] - spare_counts[v]) : 0;
}
