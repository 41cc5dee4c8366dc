// histogram.cpp - counting pixel values by whole stored bytes.
#include "histogram.h"

#include <cstdlib>
#include <cstring>

namespace {

// Byte by byte: each of 16 consecutive bytes goes to a table of its own, the
// tables 257 entries apart (16 KiB in all). Fast path for runs of one value:
// W1, W2 (bench/findings.md); CountBytes' small_runs row holds it to one
// increment per byte.
constexpr int byte_lanes = 16;
constexpr size_t byte_lane_size = 257;

// Two bytes at a time, for large images: the pair of bytes at an even offset
// is one of 65536 pairs, so an increment counts two bytes. A pair has
// pair_lanes counters side by side, and the 16 pairs of a 32-byte step go
// one to each. The tables (4 MiB, touched only where pairs occur) are made
// only when the first pair_probe bytes hold few pairs; then the first
// pair_sample bytes are counted while new counters are noted, and when they
// would fill more than pair_limit x 4 bytes, the rest of the image is counted
// byte by byte. Fast path for large maps of few colours: W1, W2
// (bench/findings.md); the large rows of CountValues and CountBytes hold it
// to the plain walk.
constexpr int pair_lanes = 16;
constexpr size_t pair_step = 2 * size_t(pair_lanes);
constexpr size_t pair_table_size = 65536 * size_t(pair_lanes);
constexpr size_t pair_image_bytes = size_t(8) << 20;  // from this size on pairs pay for their tables
constexpr size_t pair_probe = size_t(16) << 10;  // bytes looked at before the tables are made
constexpr size_t pair_sample = size_t(1) << 20;
constexpr size_t pair_limit = 16384;

// A count in progress over the bytes of one image, handed over in pieces.
struct ByteCount {
  uint32_t bytes[byte_lanes][byte_lane_size];
  bool probe_pairs;    // the first piece is yet to show whether pairs pay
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
      const uint32_t* lanes = pairs + (second << 8 | first) * pair_lanes;
      uint32_t n = 0;
      for (int k = 0; k < pair_lanes; k++) n += lanes[k];
      into[first] += n;
      row += n;
    }
    into[second] += row;
  }
}

void start_count(ByteCount& count, size_t image_bytes) {
  std::memset(count.bytes, 0, sizeof count.bytes);
  count.probe_pairs = image_bytes >= pair_image_bytes;
  count.pairs = nullptr;
  count.sample_left = pair_sample;
  count.new_pairs = 0;
}

// Whether the n bytes hold few distinct pairs (at even offsets): at most one
// for every 8 (a map holds a few dozen, noise nearly one a pair). Only the
// start of the image is looked at (bench/findings.md, W1).
bool few_pairs(const uint8_t* bytes, size_t n) {
  uint64_t seen[65536 / 64] = {};
  size_t distinct = 0;
  for (size_t i = 0; i + 1 < n; i += 2) {
    const unsigned pair = bytes[i] | unsigned(bytes[i + 1]) << 8;
    const uint64_t bit = uint64_t(1) << (pair % 64);
    distinct += (seen[pair / 64] & bit) == 0;
    seen[pair / 64] |= bit;
  }
  return distinct * 16 <= n;
}

// Makes the pair tables where the first piece of a large image shows few
// pairs; without the memory for them, byte by byte.
void probe_pairs(ByteCount& count, const uint8_t* bytes, size_t n) {
  count.probe_pairs = false;
  if (few_pairs(bytes, n < pair_probe ? n : pair_probe))
    count.pairs = static_cast<uint32_t*>(std::calloc(pair_table_size, sizeof(uint32_t)));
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

// Counts n bytes, a multiple of pair_step, in pairs; Sample also notes how
// many counters were new.
template <bool Sample>
void count_pair_lanes(ByteCount& count, const uint8_t* bytes, size_t n) {
  uint32_t* const pairs = count.pairs;
  size_t fresh = 0;
  for (size_t i = 0; i < n; i += pair_step) {
    for (int j = 0; j < pair_lanes / 4; j++) {
      uint64_t word;  // byte order does not matter: both bytes of a pair are counted
      std::memcpy(&word, bytes + i + 8 * j, 8);
      for (int k = 0; k < 4; k++) {
        uint32_t& c = pairs[((word >> (16 * k)) & 0xFFFF) * pair_lanes + size_t(4 * j + k)];
        if (Sample) {
          fresh += ++c == 1;
        } else {
          ++c;
        }
      }
    }
  }
  count.new_pairs += fresh;
}

// Counts n more bytes.
void add_bytes(ByteCount& count, const uint8_t* bytes, size_t n) {
  if (count.probe_pairs) probe_pairs(count, bytes, n);
  const size_t whole = n / pair_step * pair_step;  // a multiple of 16 as well
  size_t done = 0;
  if (count.pairs && count.sample_left > 0) {
    done = whole < count.sample_left ? whole : count.sample_left;  // both multiples of pair_step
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
