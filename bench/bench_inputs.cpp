// bench_inputs.cpp - writes the benchmark's images, mapping files, lists and boxes.
#include "bench_inputs.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bmp_builder.h"

namespace {

// A file written through one large buffer; closed (and checked) by finish().
class OutFile {
 public:
  // Opening failure is kept as a null m_file rather than reported here: put() then does nothing
  // and finish() returns false. setvbuf must come before the first write to the stream.
  explicit OutFile(const std::string& path) : m_file(std::fopen(path.c_str(), "wb")) {
    if (m_file) std::setvbuf(m_file, nullptr, _IOFBF, 1 << 20);
  }
  // Closes only what finish() has not closed, and drops the result, so a writer learns of a failed
  // write only through finish().
  ~OutFile() {
    if (m_file) std::fclose(m_file);
  }
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  bool ok() const { return m_file != nullptr; }
  void put(const void* bytes, size_t size) {
    if (m_file) std::fwrite(bytes, 1, size, m_file);
  }
  void put(const std::string& text) { put(text.data(), text.size()); }
  bool finish() {
    // put() ignores what fwrite returns, because the stream's error flag stays set and is read
    // here. fclose stands left of && so that the file is closed even after a failed flush, and the
    // null stops the destructor from closing it twice.
    if (!m_file) return false;
    bool good = std::fflush(m_file) == 0 && !std::ferror(m_file);
    good = std::fclose(m_file) == 0 && good;
    m_file = nullptr;
    return good;
  }

 private:
  std::FILE* m_file;
};

// Highest byte first: value 0x0080 with size 2 stores 00 then 80. The caller must have sized the
// vector to at least at + size.
void put_be(std::vector<uint8_t>& bytes, size_t at, uint32_t value, int size) {
  for (int i = 0; i < size; i++) bytes[at + size_t(i)] = uint8_t(value >> (8 * (size - 1 - i)));
}

// A hash of a lattice point: the height of the coarse terrain there.
uint32_t lattice(int64_t i, int64_t j, uint32_t seed) {
  uint64_t h = uint64_t(i) * 0x9E3779B97F4A7C15u ^ uint64_t(j) * 0xC2B2AE3D27D4EB4Fu ^ seed;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9u;
  h ^= h >> 32;
  return uint32_t(h & 0xFF);
}

// Bilinear value noise with cells of `cell` pixels: 0 .. 255.
uint32_t value_noise(int64_t x, int64_t y, int64_t cell, uint32_t seed) {
  // Needs x and y of 0 or more, since division rounds towards zero. With cell 256, x = 300 gives i
  // = 1 and fx = 44.
  int64_t i = x / cell, j = y / cell;
  int64_t fx = x % cell, fy = y % cell;
  uint32_t a = lattice(i, j, seed), b = lattice(i + 1, j, seed);
  uint32_t c = lattice(i, j + 1, seed), d = lattice(i + 1, j + 1, seed);
  int64_t top = int64_t(a) * (cell - fx) + int64_t(b) * fx;
  int64_t bottom = int64_t(c) * (cell - fx) + int64_t(d) * fx;
  // The four weights add up to cell * cell, so the result never leaves the range of the corner
  // heights. Dividing once, at the end, rounds only once.
  return uint32_t((top * (cell - fy) + bottom * fy) / (cell * cell));
}

// A small linear congruential generator: the same sequence on every platform.
struct Lcg {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // The shift keeps the upper 31 bits, as the low bits of such a generator repeat after short
    // periods.
    return uint32_t(state >> 33);
  }
};

}  // namespace

uint32_t bench_palette_color(int index, int bits_per_pixel) {
  // At 4 bits, 17 stretches indices 0 to 15 over 0 to 255. Red is i itself, which keeps the
  // entries distinct; index 1 at 8 bits gives 0x015DFE.
  const uint32_t i = uint32_t(bits_per_pixel == 8 ? index : index * 17);
  return i << 16 | ((i * 53 + 40) & 0xFF) << 8 | (255 - i);
}

uint8_t map_pixel_value(int64_t x, int64_t y, int bits_per_pixel) {
  // Roads get values that no band produces: bands stop at 178 for 8 bits and at 14 for 4 bits.
  if ((x + y / 3) % 1021 < 3 || (y + x / 5) % 1531 < 2) return bits_per_pixel == 8 ? 250 : 15;
  uint32_t height = (3 * value_noise(x, y, 256, 1) + value_noise(x, y, 32, 2)) / 4;
  if (bits_per_pixel == 4) return uint8_t(height * 15 / 256);
  return uint8_t(height / 10 * 7 + 3);  // 26 bands spread over the palette
}

bool write_map_bmp(const std::string& path, int width, int height, int bits_per_pixel) {
  BmpPlan plan = {.width = width, .height = height, .bits = bits_per_pixel, .sizes = true};
  for (int i = 0; i < (bits_per_pixel == 8 ? 256 : 16); i++)
    plan.palette.push_back(bench_palette_color(i, bits_per_pixel));
  OutFile out(path);
  if (!out.ok()) return false;
  out.put(bmp_head(plan));
  std::vector<uint8_t> row(static_cast<size_t>(width));
  for (int y = height - 1; y >= 0; y--) {  // bottom-up: the last row first
    for (int x = 0; x < width; x++) row[size_t(x)] = map_pixel_value(x, y, bits_per_pixel);
    out.put(bmp_row(plan, row.data()));
  }
  return out.finish();
}

bool write_pair_file(const std::string& path, int bits_per_pixel, int count) {
  OutFile out(path);
  out.put("# benchmark pairs: palette colours to palette colours\n");
  const int colors = bits_per_pixel == 8 ? 256 : 16;
  for (int k = 0; k < count; k++) {
    char line[32];
    // 37 is odd and so shares no factor with 256 or 16: source colours repeat only after `colors`
    // pairs. At 8 bits, k = 1 maps entry 37 to entry 114.
    uint32_t from = bench_palette_color(k * 37 % colors, bits_per_pixel);
    uint32_t to = bench_palette_color((k * 101 + 13) % colors, bits_per_pixel);
    std::snprintf(line, sizeof line, "%06x=>%06x\n", unsigned(from), unsigned(to));
    out.put(line);
  }
  return out.finish();
}

bool write_coord_list(const std::string& path, int64_t lines) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz";
  OutFile out(path);
  out.put("# benchmark list: relative coordinates\n");
  Lcg random{12345};
  std::string line;
  for (int64_t n = 0; n < lines; n++) {
    line.clear();
    const uint32_t length = 5 + random.next() % 16;  // 5 to 20 characters
    for (uint32_t i = 0; i < length; i++) {
      char c = letters[random.next() % 26];
      if (i == 0) c = char(c - 'a' + 'A');
      // The draw happens only when both position tests pass, so reordering them changes all later
      // text. The first three and last two characters are never blanked.
      if (i > 2 && i + 2 < length && random.next() % 9 == 0) c = ' ';
      line += c;
    }
    char coords[40];
    std::snprintf(coords, sizeof coords, ",0.%06u,0.%06u\n", unsigned(random.next() % 1000000),
                  unsigned(random.next() % 1000000));
    line += coords;
    out.put(line);
  }
  return out.finish();
}

bool write_box(const std::string& path, int blocks) {
  if (blocks < 1 || blocks > 65535) return false;
  const size_t count = size_t(blocks);
  std::vector<uint8_t> head(78 + 8 * count + 2, 0);
  const char name[] = "Bench box";
  std::copy(name, name + sizeof name - 1, head.begin());
  put_be(head, 32, 0x0080, 2);
  std::copy_n("DataTnvl", 8, head.begin() + 60);
  put_be(head, 76, uint32_t(count), 2);
  for (size_t i = 0; i < count; i++) {
    // Offsets count from the file's start: with two blocks the head is 96 bytes, so they lie at 96
    // and 4200.
    put_be(head, 78 + 8 * i, uint32_t(head.size() + 4104 * i), 4);
    put_be(head, 78 + 8 * i + 5, uint32_t(i + 1), 3);
  }
  OutFile out(path);
  out.put(head.data(), head.size());
  std::vector<uint8_t> unit(4104);
  std::copy_n("DBLK", 4, unit.begin());
  put_be(unit, 4, 4096, 4);
  for (size_t i = 0; i < count; i++) {
    // The shift by i makes neighbouring blocks differ; the pattern recurs every 251 blocks.
    for (size_t k = 0; k < 4096; k++) unit[8 + k] = uint8_t((k * 7 + i * 31) % 251);
    out.put(unit.data(), unit.size());
  }
  return out.finish();
}
