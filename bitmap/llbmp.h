// llbmp.h - indexed-colour images (4 or 8 bits per pixel) and their BMP files.
//
// A Bitmap is a palette plus one value per pixel, each value an index into the
// palette. Constructing one from a path loads an uncompressed 4- or 8-bit BMP;
// save() writes it back. Tools reach pixels only through visit_pixels() and
// transform_pixels(), so none of them knows how 4-bit rows are packed.
//
//   Bitmap map("coast.bmp", 0);          // on a bad file: message on stdout, then throws
//   map.visit_pixels(count_pixel, 0);    // count_pixel(value, user) returns 0 to stop
//   Rgb c = map.palette_color(3);
//   map.save("out.bmp");
//   map.visit_each([](uint8_t v) { counts[v]++; return 1; });   // inlined walk
//
// Every failure goes through Bitmap::fail(): it writes its message and a line
// end on standard output, flushes it, and throws the message text (a
// const char*). The programs let it end the run with exit status
// bitmap_failure_status. The messages, in the order load() checks them:
//   "Error: cant open"                        the file cannot be opened or read
//   "Error: Non-BMP"                          it does not start with "BM"
//   "Error: Unsupported header size"          an info header under 40 bytes (OS/2 1.x)
//   "Error: compressed"                       biCompression is not 0
//   "Error: Only 8 and 4 bits are supported"  any other biBitCount
//   "Error: Negative width"
//   "Error: Image too large"                  the store or palette size does not fit 31 bits
//   "Error: Truncated file"                   headers, palette or rows go past the end
//   "Error: Not enough memory"
// save() fails with "Error: cant open", "Error: Not enough memory" (its row
// buffer of at most 1 MiB) or, when not every byte could be written and the
// file closed, "Error: cant write". It writes a new file beside the output
// and puts it in the output's place only once complete (platform.h), so after
// any failure an existing output is as it was. load() checks every size
// against the file's real length before it allocates anything; a stream that
// cannot seek (a pipe) is read up to the end its headers claim and then
// checked as a file of that length.
//
// File layout, little-endian:
//   offset      size            what
//   0           14              file header: "BM", file size, reserved, bfOffBits
//   14          biSize (>= 40)  info header: width, height, planes, bits per pixel,
//                               compression, ..., colours used
//   14+biSize   4*colors        palette: entries of blue, green, red, reserved
//   bfOffBits   rows*stride     pixel rows, each padded to a multiple of 4 bytes;
//                               a negative height means the first row is the top
// save() always writes a 40-byte info header, so its palette starts at 54.
//
// Pixel store: m_full_height rows of row_bytes() bytes, row 0 first, in the
// order the file stores them. At 4 bits the left pixel of a pair is the high
// nibble; an odd width leaves a spare low nibble at the end of each row.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

// The exit status of a run that the library's error ended.
constexpr int bitmap_failure_status = 2;

// One colour; converts from and to the integer form 0xRRGGBB.
struct Rgb {
  uint8_t r, g, b;

  Rgb() : r(0), g(0), b(0) {}
  explicit Rgb(int rgb) : r(uint8_t(rgb >> 16)), g(uint8_t(rgb >> 8)), b(uint8_t(rgb)) {}
  // Values above 255 become 255; any other value keeps its low 8 bits.
  Rgb(int red, int green, int blue) : r(clamp(red)), g(clamp(green)), b(clamp(blue)) {}

  int to_int() const { return r * 65536 + g * 256 + b; }

 private:
  static uint8_t clamp(int v) { return v > 255 ? 255 : uint8_t(v); }
};

// The pixel callback: (pixel value, user value) -> result. For visit_pixels
// the result means go on (non-zero) or stop (0); for transform_pixels it is
// the new pixel value.
typedef uint8_t (*PixelFn)(uint8_t value, int user);

class Bitmap {
 public:
  // Loads a BMP file; on any error calls fail() and no Bitmap exists. The
  // margin (>= 0) surrounds an 8-bit image with store bytes of 0xFF; a 4-bit
  // image is always loaded without one. A negative biHeight (a top-down file)
  // keeps its rows in file order; width() and height() stay positive.
  Bitmap(const char* path, int margin);
  // The same, for a program that only reads the image: where the file's rows
  // are the store's rows (8 bits, no margin, no padding; POSIX), the store is
  // the file itself, mapped read-only, so no memory is filled for it. Such a
  // store must not be written, and the file must not be cut short while the
  // Bitmap lives: reading a page that is gone raises SIGBUS.
  enum ReadOnly { read_only };
  Bitmap(const char* path, int margin, ReadOnly);
  ~Bitmap();
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  // Writes the image as a BMP file with a 40-byte info header, the height
  // negative again for a top-down file; on any error calls fail().
  void save(const char* path) const;

  // Writes the message and a line end on standard output, then throws it.
  [[noreturn]] static void fail(const char* message);

  int width() const { return m_full_width - 2 * m_margin; }
  int height() const { return m_full_height - 2 * m_margin; }
  int colors() const { return m_colors; }
  int margin() const { return m_margin; }
  int full_width() const { return m_full_width; }
  int bits_per_pixel() const { return m_bits_per_pixel; }
  int row_bytes() const;
  uint8_t* pixel_address(int x, int y) const { return m_pixels + x + y * row_bytes(); }
  uint8_t* image_origin() const { return m_pixels + (m_full_width + 1) * m_margin; }

  void create_storage(int width, int height, int margin);
  void fill_margin(int value);

  // Calls fn for every pixel value in store order; stops after a call that returns 0.
  void visit_pixels(PixelFn fn, int user) const;
  // Replaces every pixel value by fn(value, user).
  void transform_pixels(PixelFn fn, int user);
  // The same two walks for any callable fn(value), which the compiler inlines.
  template <class Fn>
  void visit_each(Fn fn) const;
  template <class Fn>
  void transform_each(Fn fn);

  // The colour of entry index & 0xFF; black for an index beyond the palette.
  Rgb palette_color(unsigned index) const;
  // The lowest entry holding the colour (reserved byte ignored), or -1.
  int find_color(Rgb wanted) const;
  // Entries 0 .. min(count, colors) - 1 get the items' colours; reserved bytes stay.
  void set_palette(const Rgb* items, int count);

 private:
  int32_t m_full_width = 0;
  int32_t m_full_height = 0;
  int32_t m_size = 0;
  int32_t m_margin = 0;
  uint8_t* m_pixels = nullptr;
  uint8_t* m_palette = nullptr;
  int32_t m_bits_per_pixel = 0;
  int32_t m_colors = 0;
  bool m_top_down = false;       // the file's biHeight was negative; save keeps it so
  const uint8_t* m_mapping = nullptr;  // the mapped file that holds a read-only store
  size_t m_mapping_bytes = 0;

  Bitmap(const char* path, int margin, bool map_rows);
  void load(const char* path, int margin, bool map_rows);
  bool map_file_rows(int fd, int64_t off_bits, int width, int64_t rows);
  void release_pixels();
  int image_row_bytes() const;
};

// At 8 bits: every image pixel, row by row, skipping the margin. At 4 bits:
// every nibble of every stored row byte, high first, spare nibbles included.
template <class Fn>
void Bitmap::visit_each(Fn fn) const {
  assert(m_bits_per_pixel == 4 || m_bits_per_pixel == 8);
  const uint8_t* row = pixel_address(m_margin, m_margin);
  if (m_bits_per_pixel == 8 && m_margin != 0) {
    for (int y = 0; y < height(); y++, row += m_full_width)
      for (int x = 0; x < width(); x++)
        if (!fn(row[x])) return;
    return;
  }
  if (m_bits_per_pixel == 8) {  // without a margin the rows are one run of bytes
    for (const uint8_t *p = row, *end = row + size_t(m_size); p != end; p++)
      if (!fn(*p)) return;
    return;
  }
  const uint8_t* end = row + size_t(height()) * size_t(row_bytes());
  for (const uint8_t* p = row; p != end; p++) {
    if (!fn(uint8_t(*p >> 4))) return;
    if (!fn(uint8_t(*p & 0x0F))) return;
  }
}

// The same order as visit_each; at 4 bits each result is cut to a nibble.
template <class Fn>
void Bitmap::transform_each(Fn fn) {
  assert(m_bits_per_pixel == 4 || m_bits_per_pixel == 8);
  uint8_t* row = pixel_address(m_margin, m_margin);
  if (m_bits_per_pixel == 8 && m_margin != 0) {
    for (int y = 0; y < height(); y++, row += m_full_width)
      for (int x = 0; x < width(); x++) row[x] = uint8_t(fn(row[x]));
    return;
  }
  if (m_bits_per_pixel == 8) {
    for (uint8_t *p = row, *end = row + size_t(m_size); p != end; p++) *p = uint8_t(fn(*p));
    return;
  }
  uint8_t* end = row + size_t(height()) * size_t(row_bytes());
  for (uint8_t* p = row; p != end; p++) {
    uint8_t high = uint8_t(fn(uint8_t(*p >> 4)));
    uint8_t low = uint8_t(fn(uint8_t(*p & 0x0F)));
    *p = uint8_t((high & 0x0F) << 4 | (low & 0x0F));
  }
}
