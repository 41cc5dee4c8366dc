// llbmp.h - indexed-colour images (4 or 8 bits per pixel) and their BMP files.
//
// A Bitmap is a palette plus one value per pixel, each value an index into the
// palette. Constructing one from a path loads an uncompressed 4- or 8-bit BMP;
// save() writes it back. A ReadOnlyBitmap is the same image loaded only to be
// read: it has every reading operation of a Bitmap and none that writes, so a
// write through it does not compile (its store may be the mapped file).
//
// Tools reach pixels only through the walks. No tool knows where the rows lie
// in the store, what margin or padding lies between them, or whether the
// store is the file itself. visit_pixels() and transform_pixels() hand out one
// value at a time, so a tool need not know how 4-bit rows are packed but for
// one thing: they walk whole stored bytes, so at 4 bits a row of odd width
// ends with a value that is no pixel, the spare nibble. visit_row_bytes() and
// transform_row_bytes() hand out the stored bytes of whole rows, for tools
// that count or rewrite a byte at a time (two 4-bit pixels a byte, as drawn
// below). Rows always come in store order, the file's; what each walk gives:
//
//   visit_pixels(fn, user), visit_each(fn)
//     8 bits: every pixel of each row, left to right: width() x height() values.
//     4 bits: both nibbles of each of the row_bytes() stored bytes of a row,
//     high nibble first. With an odd width the low nibble of a row's last
//     byte holds no pixel; it holds what the file gave it and is handed out
//     as the row's last value, so (width() + 1) x height() values in all. A
//     tool that counts pixels leaves these out (palcount's count_values does).
//     The walk ends after a call that returns 0: at 4 bits a 0 for a high
//     nibble ends it before the low nibble of the same byte.
//   transform_pixels(fn, user), transform_each(fn)
//     The same values in the same order, each replaced by what fn returns
//     (at 4 bits its low 4 bits); no early end. The spare nibble of an odd
//     width goes through fn and is rewritten like any other value, and save()
//     writes it as it then stands.
//   visit_row_bytes(fn)
//     fn(bytes, n): n bytes that are whole rows of image_row_bytes() each,
//     back to back: width() bytes a row at 8 bits, row_bytes() at 4 (spare
//     nibbles included), never padding or margin. Rows that lie back to back
//     in the store come in one call (the whole image, where nothing lies
//     between its rows); narrower rows than batched_row_limit (256 bytes)
//     with padding or margin between them are copied back to back, up to
//     row_batch_bytes (4096) a call, so that a tall image does not cost a
//     call a row; wider ones come one row a call, where they lie. No call for
//     an image without pixels.
//   transform_row_bytes(fn)
//     fn(bytes, n) with the Bitmap's own bytes, writable, the same rows: one
//     call for the whole image, or one a row where a margin parts them.
//     Whatever fn leaves in a spare nibble is saved with it.
//
//   Bitmap map("coast.bmp", 0);          // on a bad file: message on stdout, then throws
//   map.visit_pixels(count_pixel, 0);    // count_pixel(value, user) returns 0 to stop
//   Rgb c = map.palette_color(3);
//   map.save("out.bmp");
//   map.visit_each([](uint8_t v) { counts[v]++; return 1; });   // inlined walk
//   ReadOnlyBitmap view("coast.bmp", 0); // read-only: maybe the mapped file
//   view.visit_row_bytes([](const uint8_t* bytes, size_t n) { ... });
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
// and puts it in the output's place only once complete (output_file.h), so after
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
// order the file stores them, each m_stride bytes after the one before: a
// Bitmap's store is its own memory and its rows lie back to back (m_stride is
// row_bytes()); a ReadOnlyBitmap's store may be the file's rows where they
// lie, padding between them. At 4 bits the left pixel of a pair is the high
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

// An image loaded to be read: geometry, palette, the reading walks and save().
// Where the file's rows can serve as the store (margin 0, a file that can be
// mapped; POSIX), they do, mapped read-only, so no memory is filled for them.
// Should another program cut the file short meanwhile, reading a page that is
// gone ends the run on the spot as a truncated file does: "Error: Truncated
// file" on standard output, exit status bitmap_failure_status, no exception
// (the library installs this guard when it maps: platform.h,
// exit_on_lost_mapping). A cut within the last page reads as zeros instead,
// which check_not_cut_short() tells. Elsewhere the rows are read into a store
// of its own, as for a Bitmap.
class ReadOnlyBitmap {
 public:
  // Loads a BMP file; on any error calls fail() and no image exists. The
  // margin (>= 0) surrounds an 8-bit image with store bytes of 0xFF; a 4-bit
  // image is always loaded without one. A negative biHeight (a top-down file)
  // keeps its rows in file order; width() and height() stay positive.
  ReadOnlyBitmap(const char* path, int margin) : ReadOnlyBitmap(path, margin, true) {}
  ~ReadOnlyBitmap();
  ReadOnlyBitmap(const ReadOnlyBitmap&) = delete;
  ReadOnlyBitmap& operator=(const ReadOnlyBitmap&) = delete;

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
  // The bytes of one store row: the full width at 8 bits, (full width + 1) / 2 at 4.
  int row_bytes() const;
  // The bytes of one image row: width() at 8 bits, row_bytes() at 4 (the
  // spare nibble of an odd width included).
  int image_row_bytes() const { return m_bits_per_pixel == 4 ? row_bytes() : width(); }
  // Byte x (not pixel x) of store row y; image_origin() is the image's first
  // byte, pixel_address(margin(), margin()). Reading only: for the layout
  // itself (its tests), not for tools, which take the walks.
  const uint8_t* pixel_address(int x, int y) const { return m_pixels + size_t(x) + size_t(y) * m_stride; }
  const uint8_t* image_origin() const { return pixel_address(m_margin, m_margin); }

  // Calls fn for every value in store order, spare nibbles included (see the
  // top of this file); stops after a call that returns 0.
  void visit_pixels(PixelFn fn, int user) const;
  // The same walk for any callable fn(value), which the compiler inlines.
  template <class Fn>
  void visit_each(Fn fn) const;
  // Calls fn(bytes, n) for the stored bytes of whole image rows, in store
  // order, back to back, in one call, in batches or a row a call (see the top
  // of this file).
  template <class Fn>
  void visit_row_bytes(Fn fn) const;

  // The colour of entry index & 0xFF; black for an index beyond the palette.
  Rgb palette_color(unsigned index) const;
  // The lowest entry holding the colour (reserved byte ignored), or -1.
  int find_color(Rgb wanted) const;
  // The same among the first `entries` only: those a pixel value can name,
  // where a palette may claim millions.
  int find_color(Rgb wanted, int entries) const;

  // Once the rows have been read: fails with "Error: Truncated file" when the
  // store is the mapped file and the file has meanwhile become shorter than
  // its rows reach. A cut within the last page raises no SIGBUS: the system
  // shows the lost bytes as zeros. Nothing to check for a store of its own.
  void check_not_cut_short() const;

 protected:
  // Loads the file; may_map lets the rows of the file be the store.
  ReadOnlyBitmap(const char* path, int margin, bool may_map);

  void create_storage(int width, int height, int margin);
  void fill_margin(int value);

  // Rows narrower than this, with gaps between them, are handed out in
  // batches of row_batch_bytes (visit_row_bytes). Measured by W5
  // (bench/findings.md); the tall rows of FileRoundTrip and of palcount's
  // CountValues hold the batches to the plain walk.
  static constexpr size_t batched_row_limit = 256;
  static constexpr size_t row_batch_bytes = 4096;
  // Copies the n image rows from row first on back to back to `to`.
  void gather_rows(uint8_t* to, size_t first, size_t n) const;

  // Calls run(first, rows) for the image rows from origin (image_origin() of
  // this store, writable or not), rows that lie back to back joined into one
  // call; stops after a call that returns false.
  template <class Byte, class Run>
  void for_each_run(Byte* origin, Run run) const;

  int32_t m_full_width = 0;
  int32_t m_full_height = 0;
  int32_t m_size = 0;  // bytes of the store: full width x full height
  int32_t m_margin = 0;
  const uint8_t* m_pixels = nullptr;  // the store: m_store, or rows in the mapped file
  uint8_t* m_store = nullptr;         // the store's own memory; null while it is the file
  size_t m_stride = 0;                // bytes from one store row to the next
  uint8_t* m_palette = nullptr;
  int32_t m_bits_per_pixel = 0;
  int32_t m_colors = 0;
  bool m_top_down = false;             // the file's biHeight was negative; save keeps it so
  const uint8_t* m_mapping = nullptr;  // the mapped file that holds the store
  size_t m_mapping_bytes = 0;
  int m_mapping_fd = -1;               // that file, kept open to tell its size

 private:
  void load(const char* path, int margin, bool may_map);
  bool map_file_rows(int fd, int64_t off_bits, int64_t pixel_bytes, int width, int height, int64_t stride);
  void release_pixels();
};

// An image that a program changes: everything a ReadOnlyBitmap has, and the
// operations that write. Its store is always its own memory.
class Bitmap : public ReadOnlyBitmap {
 public:
  Bitmap(const char* path, int margin) : ReadOnlyBitmap(path, margin, false) {}

  using ReadOnlyBitmap::image_origin;
  using ReadOnlyBitmap::pixel_address;
  uint8_t* pixel_address(int x, int y) { return m_store + size_t(x) + size_t(y) * m_stride; }
  uint8_t* image_origin() { return pixel_address(m_margin, m_margin); }

  using ReadOnlyBitmap::create_storage;
  using ReadOnlyBitmap::fill_margin;

  // Replaces every value that visit_pixels hands out, spare nibbles
  // included, by fn(value, user).
  void transform_pixels(PixelFn fn, int user);
  // The same walk for any callable fn(value), which the compiler inlines.
  template <class Fn>
  void transform_each(Fn fn);
  // visit_row_bytes() that may rewrite: fn(bytes, n) with writable bytes.
  template <class Fn>
  void transform_row_bytes(Fn fn);

  // Entries 0 .. min(count, colors) - 1 get the items' colours; reserved bytes stay.
  void set_palette(const Rgb* items, int count);
};

template <class Byte, class Run>
void ReadOnlyBitmap::for_each_run(Byte* origin, Run run) const {
  const size_t row = size_t(image_row_bytes());
  const size_t rows = size_t(height());
  if (row == 0 || rows == 0) return;
  if (m_stride == row) {
    run(origin, rows);
    return;
  }
  for (size_t y = 0; y < rows; y++)
    if (!run(origin + y * m_stride, size_t(1))) return;
}

// At 8 bits: every image pixel, row by row. At 4 bits: every nibble of every
// stored row byte, high first, spare nibbles included.
template <class Fn>
void ReadOnlyBitmap::visit_each(Fn fn) const {
  assert(m_bits_per_pixel == 4 || m_bits_per_pixel == 8);
  const size_t row = size_t(image_row_bytes());
  const bool packed = m_bits_per_pixel == 4;
  for_each_run(image_origin(), [&](const uint8_t* first, size_t rows) {
    const uint8_t* end = first + rows * row;
    if (!packed) {
      for (const uint8_t* p = first; p != end; p++)
        if (!fn(*p)) return false;
      return true;
    }
    for (const uint8_t* p = first; p != end; p++) {
      if (!fn(uint8_t(*p >> 4))) return false;
      if (!fn(uint8_t(*p & 0x0F))) return false;
    }
    return true;
  });
}

template <class Fn>
void ReadOnlyBitmap::visit_row_bytes(Fn fn) const {
  const size_t row = size_t(image_row_bytes());
  const size_t height_rows = size_t(height());
  if (row > 0 && row < batched_row_limit && m_stride != row) {
    uint8_t batch[row_batch_bytes];
    const size_t per_batch = row_batch_bytes / row;
    for (size_t y = 0; y < height_rows; y += per_batch) {
      const size_t n = height_rows - y < per_batch ? height_rows - y : per_batch;
      gather_rows(batch, y, n);
      fn(static_cast<const uint8_t*>(batch), n * row);
    }
    return;
  }
  for_each_run(image_origin(), [&](const uint8_t* first, size_t rows) {
    fn(first, rows * row);
    return true;
  });
}

// The same order as visit_each; at 4 bits each result is cut to a nibble.
template <class Fn>
void Bitmap::transform_each(Fn fn) {
  assert(m_bits_per_pixel == 4 || m_bits_per_pixel == 8);
  const size_t row = size_t(image_row_bytes());
  const bool packed = m_bits_per_pixel == 4;
  for_each_run(image_origin(), [&](uint8_t* first, size_t rows) {
    uint8_t* end = first + rows * row;
    if (!packed) {
      for (uint8_t* p = first; p != end; p++) *p = uint8_t(fn(*p));
      return true;
    }
    for (uint8_t* p = first; p != end; p++) {
      const uint8_t high = uint8_t(fn(uint8_t(*p >> 4)));
      const uint8_t low = uint8_t(fn(uint8_t(*p & 0x0F)));
      *p = uint8_t((high & 0x0F) << 4 | (low & 0x0F));
    }
    return true;
  });
}

template <class Fn>
void Bitmap::transform_row_bytes(Fn fn) {
  const size_t row = size_t(image_row_bytes());
  for_each_run(image_origin(), [&](uint8_t* first, size_t rows) {
    fn(first, rows * row);
    return true;
  });
}
