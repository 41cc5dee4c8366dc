// histogram.cpp - counting pixel values by whole stored bytes.
#include "histogram.h"

#include <cstdlib>
#include <cstring>

namespace {

// Byte by byte: each of 16 consecutive bytes goes to a table of its own, so
// that a long run of one value (the usual case in a map) does not make every
// increment wait for the one before it to be stored. The tables lie 257
// entries apart, not 256: one value's counters in every fourth table would
// then be 4 KiB apart, which the processor takes for the same address and
// waits on. They take 16 KiB.
constexpr int byte_lanes = 16;
constexpr size_t byte_lane_size = 257;

// Two bytes at a time, for large images: the pair of bytes at an even offset
// (first | second << 8) is one counter of 65536, so an increment counts two
// bytes, and about a third less time goes by than byte by byte on a map.
// Four pairs in a row go to four tables, for the same reason as above; they
// lie 64 entries more than 65536 apart, so that a pair's counters in the four
// do not compete for the same cache sets. They take 1 MiB and pay only when
// few pairs occur (a map's few colours in runs): the counters of many pairs
// miss the caches, and noise counts faster byte by byte. So the first
// pair_sample bytes are counted while new pairs are noted, and when their
// counters would fill more than pair_limit x 4 bytes, the rest of the image
// is counted byte by byte.
constexpr int pair_lanes = 4;
constexpr size_t pair_lane_size = 65536 + 64;
constexpr size_t pair_image_bytes = size_t(8) << 20;  // from this size on pairs pay for their tables
constexpr size_t pair_sample = size_t(1) << 20;
constexpr size_t pair_limit = 16384;

// A count in progress over the bytes of one image, handed over in pieces.
struct ByteCount {
  uint32_t bytes[byte_lanes][byte_lane_size];
  uint32_t* pairs;     // the pair tables; null while counting byte by byte
  size_t sample_left;  // bytes to count yet while noting new pairs
  size_t new_pairs;    // counters that the sample has used
};

// Each byte's count is in entry v of one table: adds them up.
void add_byte_lanes(const ByteCount& count, uint32_t into[256]) {
  for (int v = 0; v < 256; v++) {
    uint32_t sum = 0;
    for (int k = 0; k < byte_lanes; k++) sum += count.bytes[k][v];
    into[v] += sum;
  }
}

// Each pair counted gives both of its bytes.
void add_pair_lanes(const uint32_t* pairs, uint32_t into[256]) {
  for (size_t second = 0; second < 256; second++) {
    uint32_t row = 0;
    for (size_t first = 0; first < 256; first++) {
      const size_t key = second << 8 | first;
      uint32_t n = 0;
      for (int k = 0; k < pair_lanes; k++) n += pairs[size_t(k) * pair_lane_size + key];
      into[first] += n;
      row += n;
    }
    into[second] += row;
  }
}

void start_count(ByteCount& count, size_t image_bytes) {
  std::memset(count.bytes, 0, sizeof count.bytes);
  count.pairs = nullptr;
  // Without the memory for the tables, byte by byte.
  if (image_bytes >= pair_image_bytes)
    count.pairs = static_cast<uint32_t*>(std::calloc(pair_lanes * pair_lane_size, sizeof(uint32_t)));
  count.sample_left = pair_sample;
  count.new_pairs = 0;
}

// Counts n bytes, a multiple of 16, byte by byte.
void count_byte_lanes(ByteCount& count, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; i += byte_lanes) {
    uint64_t low, high;  // byte order does not matter: every byte is counted
    std::memcpy(&low, bytes + i, 8);
    std::memcpy(&high, bytes + i + 8, 8);
    for (int k = 0; k < 8; k++) count.bytes[k][(low >> (8 * k)) & 0xFF]++;
    for (int k = 0; k < 8; k++) count.bytes[8 + k][(high >> (8 * k)) & 0xFF]++;
  }
}

// Counts n bytes, a multiple of 16, in pairs; Sample also notes how many
// counters were new.
template <bool Sample>
void count_pair_lanes(ByteCount& count, const uint8_t* bytes, size_t n) {
  uint32_t* const lane[pair_lanes] = {count.pairs, count.pairs + pair_lane_size,
                                      count.pairs + 2 * pair_lane_size, count.pairs + 3 * pair_lane_size};
  size_t fresh = 0;
  for (size_t i = 0; i < n; i += 16) {
    uint32_t words[4];  // byte order does not matter: both bytes of a pair are counted
    std::memcpy(words, bytes + i, 16);
    for (int j = 0; j < 4; j++) {
      uint32_t& a = lane[2 * j % pair_lanes][words[j] & 0xFFFF];
      uint32_t& b = lane[(2 * j + 1) % pair_lanes][words[j] >> 16];
      if (Sample) {
        fresh += ++a == 1;
        fresh += ++b == 1;
      } else {
        ++a;
        ++b;
      }
    }
  }
  count.new_pairs += fresh;
}

// Counts n more bytes.
void add_bytes(ByteCount& count, const uint8_t* bytes, size_t n) {
  const size_t whole = n / 16 * 16;
  size_t done = 0;
  if (count.pairs && count.sample_left > 0) {
    done = whole < count.sample_left ? whole : count.sample_left;  // both multiples of 16
    count_pair_lanes<true>(count, bytes, done);
    count.sample_left -= done;
    if (count.new_pairs > pair_limit) {  // too many pairs: the rest byte by byte
      uint32_t* pairs = count.pairs;
      count.pairs = nullptr;
      add_pair_lanes(pairs, count.bytes[0]);
      std::free(pairs);
    }
  }
  if (count.pairs) {
    count_pair_lanes<false>(count, bytes + done, whole - done);
  } else {
    count_byte_lanes(count, bytes + done, whole - done);
  }
  for (size_t i = whole; i < n; i++) count.bytes[i % byte_lanes][bytes[i]]++;
}

// counts[v] = how many of the bytes were v.
void finish_count(ByteCount& count, uint32_t counts[256]) {
  for (int v = 0; v < 256; v++) counts[v] = 0;
  add_byte_lanes(count, counts);
  if (count.pairs) add_pair_lanes(count.pairs, counts);
  std::free(count.pairs);
  count.pairs = nullptr;
}

}  // namespace

void count_bytes(const uint8_t* bytes, size_t n, uint32_t counts[256]) {
  ByteCount count;
  start_count(count, n);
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
  start_count(count, size_t(map.height()) * row);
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
