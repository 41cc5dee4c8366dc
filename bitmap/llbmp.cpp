// llbmp.cpp - the Bitmap and the ReadOnlyBitmap: pixel store, walks, palette and BMP files.
#include "llbmp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "output_file.h"
#include "platform.h"

namespace {

// Rows go through a buffer of this size when they need padding added or removed.
constexpr size_t chunk_bytes = size_t(1) << 20;
constexpr int64_t int32_max = 0x7FFFFFFF;

// Closes the descriptor on every way out, a thrown failure included.
struct OpenFile {
  int fd;
  explicit OpenFile(int descriptor) : fd(descriptor) {}
  ~OpenFile() {
    if (fd >= 0) file_close(fd);
  }
};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

// Reads up to count bytes; the number read (short only at the end of the
// file), or -1 when the system reports an error.
int64_t read_up_to(int fd, uint8_t* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    long got = file_read(fd, buffer + done, count - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += size_t(got);
  }
  return int64_t(done);
}

void write_exactly(int fd, const uint8_t* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    long put = file_write(fd, buffer + done, count - done);
    if (put <= 0) Bitmap::fail("Error: cant write");
    done += size_t(put);
  }
}

uint8_t* allocate(int64_t bytes) {
  void* p = std::malloc(size_t(bytes));
  if (!p) Bitmap::fail("Error: Not enough memory");
  return static_cast<uint8_t*>(p);
}

// Where load reads from: a file through its descriptor, or, for a stream that
// cannot seek (a pipe, a FIFO, a terminal), the bytes the stream delivered up
// to the end that the headers claim. Both are then checked and read alike.
//
// A stream's bytes lie in chunks: chunk k holds those from k x
// stream_chunk_bytes on. Every read gives back the chunks wholly behind it
// that no later read needs (behind the position, and behind `returns_to`
// while a seek back there is to come), so that the pixel store fills as the
// chunks it is filled from go, and a stream costs about its size once, as a
// file does, rather than twice.
constexpr size_t stream_chunk_bytes = size_t(2) << 20;  // a huge page: allocate_large maps it apart

struct Source {
  int fd;
  bool is_stream = false;
  std::vector<uint8_t*> chunks;  // a stream's bytes; null where given back
  size_t given_back = 0;         // chunks before this one are given back
  int64_t wanted = 0;            // the bytes the chunks are made for
  int64_t length = 0;            // how many the stream delivered
  int64_t position = 0;          // in the stream's bytes
  int64_t returns_to = 0;        // where a later read starts again; -1: reads only go on

  explicit Source(int descriptor) : fd(descriptor) {}
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source() {
    while (given_back < chunks.size()) give_back_next();
  }
  // Every chunk is stream_chunk_bytes but the last, which ends at `wanted`.
  size_t chunk_size(size_t k) const {
    const int64_t left = wanted - int64_t(k * stream_chunk_bytes);
    return left < int64_t(stream_chunk_bytes) ? size_t(left) : stream_chunk_bytes;
  }
  void give_back_next() {
    release_large(chunks[given_back], chunk_size(given_back));
    chunks[given_back++] = nullptr;
  }
  void give_back_passed() {
    const int64_t needed = returns_to >= 0 && returns_to < position ? returns_to : position;
    while (given_back < chunks.size() && int64_t((given_back + 1) * stream_chunk_bytes) <= needed) give_back_next();
  }
};

int64_t source_read(Source& in, uint8_t* buffer, size_t count) {
  if (!in.is_stream) return read_up_to(in.fd, buffer, count);
  const int64_t left = in.position < in.length ? in.length - in.position : 0;
  const size_t n = int64_t(count) < left ? count : size_t(left);
  for (size_t done = 0; done < n;) {
    const size_t k = size_t(in.position) / stream_chunk_bytes;
    const size_t offset = size_t(in.position) % stream_chunk_bytes;
    const size_t part = n - done < in.chunk_size(k) - offset ? n - done : in.chunk_size(k) - offset;
    std::memcpy(buffer + done, in.chunks[k] + offset, part);
    done += part;
    in.position += int64_t(part);
    in.give_back_passed();
  }
  return int64_t(n);
}

bool source_seek(Source& in, int64_t offset) {
  if (!in.is_stream) return file_seek(in.fd, offset, SEEK_SET) == offset;
  in.position = offset;
  return true;
}

bool source_skip(Source& in, int64_t bytes) {
  if (!in.is_stream) return file_seek(in.fd, bytes, SEEK_CUR) >= 0;
  in.position += bytes;
  return true;
}

// Takes the stream's first bytes, already read, and the rest of it up to
// `wanted` bytes in all: memory grows with what really arrives (a chunk at a
// time), never past what the headers justify. A stream that ends early is
// short; one that fails cannot be read.
void read_stream(Source& in, const uint8_t* head, size_t head_bytes, int64_t wanted) {
  in.is_stream = true;
  in.wanted = wanted;
  in.length = 0;
  for (;;) {
    const size_t k = size_t(in.length) / stream_chunk_bytes;
    if (k == in.chunks.size()) {
      in.chunks.push_back(static_cast<uint8_t*>(allocate_large(in.chunk_size(k))));
      if (!in.chunks.back()) Bitmap::fail("Error: Not enough memory");
      if (k == 0) {
        std::memcpy(in.chunks[0], head, head_bytes);
        in.length = int64_t(head_bytes);
      }
    }
    const size_t offset = size_t(in.length) % stream_chunk_bytes;
    const size_t room = in.chunk_size(k) - offset;
    if (room == 0) break;  // `wanted` reached
    const int64_t got = read_up_to(in.fd, in.chunks[k] + offset, room);
    if (got < 0) Bitmap::fail("Error: cant open");
    in.length += got;
    if (size_t(got) < room || in.length == wanted) break;  // the stream ended, or all has come
  }
}

// A read error is no end of the file: the file cannot be read.
void read_exactly(Source& in, uint8_t* buffer, size_t count) {
  const int64_t got = source_read(in, buffer, count);
  if (got < 0) Bitmap::fail("Error: cant open");
  if (got != int64_t(count)) Bitmap::fail("Error: Truncated file");
}

void seek_exactly(Source& in, int64_t offset) {
  if (!source_seek(in, offset)) Bitmap::fail("Error: Truncated file");
}

// Copies n rows of Row bytes between buffers of different strides. A copy of
// a constant size compiles to a move or two, where a call per row would cost
// more than the row.
template <size_t Row>
void copy_fixed_rows(uint8_t* to, size_t to_stride, const uint8_t* from, size_t from_stride, size_t n) {
  for (size_t i = 0; i < n; i++) std::memcpy(to + i * to_stride, from + i * from_stride, Row);
}

using RowCopy = void (*)(uint8_t* to, size_t to_stride, const uint8_t* from, size_t from_stride, size_t n);

// The copy for each row size up to 16 bytes, by size.
const RowCopy narrow_row_copies[17] = {
    nullptr,
    copy_fixed_rows<1>,  copy_fixed_rows<2>,  copy_fixed_rows<3>,  copy_fixed_rows<4>,
    copy_fixed_rows<5>,  copy_fixed_rows<6>,  copy_fixed_rows<7>,  copy_fixed_rows<8>,
    copy_fixed_rows<9>,  copy_fixed_rows<10>, copy_fixed_rows<11>, copy_fixed_rows<12>,
    copy_fixed_rows<13>, copy_fixed_rows<14>, copy_fixed_rows<15>, copy_fixed_rows<16>,
};

// Copies n rows of row bytes (at least 1) between buffers of different strides.
void copy_rows(uint8_t* to, size_t to_stride, const uint8_t* from, size_t from_stride, size_t row, size_t n) {
  if (row <= 16) {
    narrow_row_copies[row](to, to_stride, from, from_stride, n);
    return;
  }
  for (size_t i = 0; i < n; i++) std::memcpy(to + i * to_stride, from + i * from_stride, row);
}

// The pixel store: large ones on huge pages, where the system has them.
uint8_t* allocate_store(size_t bytes) {
  void* p = allocate_large(bytes);
  if (!p) Bitmap::fail("Error: Not enough memory");
  return static_cast<uint8_t*>(p);
}

uint32_t get_le(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; i--) value = value << 8 | p[i];
  return value;
}

void put_le(uint8_t* p, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; i++) p[i] = uint8_t(value >> (8 * i));
}

// The 54 bytes that save writes ahead of the palette: "BM", bfSize 0,
// reserved 0, bfOffBits (filled in), biSize 40, biWidth and biHeight (filled
// in), biPlanes 1, biBitCount (filled in), biCompression 0, biSizeImage 0,
// 11700 pixels per metre both ways, biClrUsed (filled in), biClrImportant 0.
// clang-format off
const uint8_t header_template[54] = {
    'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,     // file header
    40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,  // biSize .. biBitCount
    0, 0, 0, 0, 0, 0, 0, 0,                           // biCompression, biSizeImage
    0xB4, 0x2D, 0, 0, 0xB4, 0x2D, 0, 0,               // pixels per metre
    0, 0, 0, 0, 0, 0, 0, 0,                           // biClrUsed, biClrImportant
};
// clang-format on

// Field offsets in the two headers.
enum : int {
  bf_type = 0,
  bf_off_bits = 10,
  bi_size = 14,
  bi_width = 18,
  bi_height = 22,
  bi_bit_count = 28,
  bi_compression = 30,
  bi_clr_used = 46,
  headers_end = 54,
};

}  // namespace

// --- construction, the BMP reader

ReadOnlyBitmap::ReadOnlyBitmap(const char* path, int margin, bool may_map) {
  try {
    load(path, margin, may_map);
  } catch (...) {
    release_pixels();
    std::free(m_palette);
    throw;
  }
}

ReadOnlyBitmap::~ReadOnlyBitmap() {
  release_pixels();
  std::free(m_palette);
}

void ReadOnlyBitmap::release_pixels() {
  if (m_mapping) {
    unmap_file(m_mapping, m_mapping_bytes);
    file_close(m_mapping_fd);
    m_mapping = nullptr;
    m_mapping_fd = -1;
  } else {
    release_large(m_store, size_t(m_size));
  }
  m_store = nullptr;
  m_pixels = nullptr;
}

namespace {

// Reads `rows` rows of `row` bytes, `stride` bytes apart in the source, into
// the store, `store_stride` apart: straight into it when neither side has
// gaps, else through a buffer of about 1 MiB, so the number of calls does not
// grow with the number of rows. The last row needs no padding after it.
void read_rows(Source& in, uint8_t* dest, size_t row, size_t stride, size_t store_stride, size_t rows) {
  if (stride == row && store_stride == row) {
    read_exactly(in, dest, rows * row);
    return;
  }
  if (stride > chunk_bytes) {  // rows this wide are few: one read and one seek each
    for (size_t y = 0; y < rows; y++, dest += store_stride) {
      read_exactly(in, dest, row);
      if (y + 1 < rows && !source_skip(in, int64_t(stride - row))) Bitmap::fail("Error: Truncated file");
    }
    return;
  }
  const size_t rows_per_chunk = chunk_bytes / stride < rows ? chunk_bytes / stride : rows;
  Buffer chunk(allocate(int64_t(rows_per_chunk * stride)));
  for (size_t y = 0; y < rows;) {
    const size_t n = rows - y < rows_per_chunk ? rows - y : rows_per_chunk;
    const size_t bytes = y + n == rows ? (n - 1) * stride + row : n * stride;
    read_exactly(in, chunk.get(), bytes);
    copy_rows(dest, store_stride, chunk.get(), stride, row, n);
    dest += n * store_stride;
    y += n;
  }
}

// Writes `rows` rows of `row` bytes from the store, `store_stride` apart, each
// padded with zero bytes to a multiple of 4, in as few calls as read_rows
// reads them.
void write_rows(int fd, const uint8_t* src, size_t row, size_t store_stride, size_t rows) {
  const size_t stride = (row + 3) / 4 * 4;
  if (row == 0 || rows == 0) return;
  if (stride == row && store_stride == row) {
    write_exactly(fd, src, rows * row);
    return;
  }
  static const uint8_t zeros[4] = {0, 0, 0, 0};
  if (stride > chunk_bytes) {
    for (size_t y = 0; y < rows; y++, src += store_stride) {
      write_exactly(fd, src, row);
      write_exactly(fd, zeros, stride - row);
    }
    return;
  }
  const size_t rows_per_chunk = chunk_bytes / stride < rows ? chunk_bytes / stride : rows;
  Buffer chunk(allocate(int64_t(rows_per_chunk * stride)));
  for (size_t y = 0; y < rows;) {
    const size_t n = rows - y < rows_per_chunk ? rows - y : rows_per_chunk;
    std::memset(chunk.get(), 0, n * stride);
    copy_rows(chunk.get(), stride, src, store_stride, row, n);
    src += n * store_stride;
    write_exactly(fd, chunk.get(), n * stride);
    y += n;
  }
}

}  // namespace

// Checks the headers in a fixed order, then every size against the file's
// real length, and only then allocates and reads.
void ReadOnlyBitmap::load(const char* path, int margin, bool may_map) {
  assert(margin >= 0);
  OpenFile file(file_open_read(path));
  if (file.fd < 0) fail("Error: cant open");
  Source in(file.fd);
  uint8_t head[headers_end];
  const int64_t got = read_up_to(file.fd, head, sizeof head);
  if (got < 0) fail("Error: cant open");
  if (got < 2 || get_le(head + bf_type, 2) != 0x4D42) fail("Error: Non-BMP");
  if (got < bi_size + 4) fail("Error: Truncated file");
  const uint32_t header_size = get_le(head + bi_size, 4);
  if (header_size < 40) fail("Error: Unsupported header size");
  if (got < headers_end) fail("Error: Truncated file");

  const uint32_t off_bits = get_le(head + bf_off_bits, 4);
  const int32_t width = int32_t(get_le(head + bi_width, 4));
  const int32_t height = int32_t(get_le(head + bi_height, 4));
  const uint32_t bits = get_le(head + bi_bit_count, 2);
  const uint32_t clr_used = get_le(head + bi_clr_used, 4);
  if (get_le(head + bi_compression, 4) != 0) fail("Error: compressed");
  if (bits != 8 && bits != 4) fail("Error: Only 8 and 4 bits are supported");
  if (width < 0) fail("Error: Negative width");

  // Sizes in 64 bits: none of these products can overflow there.
  if (bits == 4) margin = 0;
  const int64_t rows = height < 0 ? -int64_t(height) : int64_t(height);
  const int64_t colors = clr_used != 0 ? clr_used : bits == 4 ? 16 : 256;
  const int64_t full_width = width + 2 * int64_t(margin);
  const int64_t full_height = rows + 2 * int64_t(margin);
  if (full_width > int32_max || full_height > int32_max) fail("Error: Image too large");
  if (full_width * full_height > int32_max) fail("Error: Image too large");
  if (headers_end + 4 * colors > int32_max) fail("Error: Image too large");

  // The last row may lack its padding: its pixel bytes are all that is needed.
  const int64_t palette_start = 14 + int64_t(header_size);
  const int64_t palette_end = palette_start + 4 * colors;
  const int64_t row_bytes_in_file = bits == 4 ? (int64_t(width) + 1) / 2 : width;
  const int64_t file_stride = (row_bytes_in_file + 3) / 4 * 4;
  const int64_t pixel_bytes = rows == 0 || width == 0 ? 0 : (rows - 1) * file_stride + row_bytes_in_file;
  const int64_t rows_end = pixel_bytes > 0 ? int64_t(off_bits) + pixel_bytes : 0;
  int64_t file_size = file_seek(file.fd, 0, SEEK_END);
  if (file_size < 0) {  // a stream: what it holds up to the claimed end
    read_stream(in, head, size_t(got), palette_end > rows_end ? palette_end : rows_end);
    file_size = in.length;
    in.returns_to = int64_t(off_bits);  // the palette is read first, then the rows from here on
  }
  if (file_size < palette_end) fail("Error: Truncated file");
  if (file_size < rows_end) fail("Error: Truncated file");

  m_bits_per_pixel = int32_t(bits);
  m_colors = int32_t(colors);
  m_top_down = height < 0;
  m_palette = allocate(4 * colors);
  seek_exactly(in, palette_start);
  read_exactly(in, m_palette, size_t(4 * colors));

  if (may_map && !in.is_stream && margin == 0 && pixel_bytes > 0 &&
      map_file_rows(file.fd, off_bits, pixel_bytes, width, int32_t(rows), file_stride)) {
    m_mapping_fd = file.fd;  // kept for check_not_cut_short
    file.fd = -1;
    return;
  }
  create_storage(width, int32_t(rows), margin);
  fill_margin(0xFF);
  if (pixel_bytes > 0) {
    seek_exactly(in, off_bits);
    in.returns_to = -1;  // the rows are read last, and forward
    read_rows(in, m_store + (image_origin() - m_pixels), size_t(image_row_bytes()), size_t(file_stride),
              m_stride, size_t(rows));
  }
}

// Maps the file from its start to the end of the rows and makes its rows the
// store, padding and all: mapping the page cache costs a few faults per
// 64 KiB, where a fresh store costs one per 4 KiB it is filled with, and the
// copy. False where the system does not map files or refuses. From here on a
// page that another program cuts off the file (SIGBUS) ends the run as a
// truncated file does, whichever tool reads it.
bool ReadOnlyBitmap::map_file_rows(int fd, int64_t off_bits, int64_t pixel_bytes, int width, int height,
                                   int64_t stride) {
  const size_t bytes = size_t(off_bits + pixel_bytes);
  const uint8_t* mapping = map_file(fd, bytes);
  if (!mapping) return false;
  exit_on_lost_mapping("Error: Truncated file", bitmap_failure_status);
  m_mapping = mapping;
  m_mapping_bytes = bytes;
  m_pixels = mapping + off_bits;
  m_stride = size_t(stride);
  m_margin = 0;
  m_full_width = width;
  m_full_height = height;
  m_size = int32_t(int64_t(width) * height);
  return true;
}

// --- the BMP writer

// The file is written whole beside the output and replaces it only once
// complete: after any failure the output is as it was.
void ReadOnlyBitmap::save(const char* path) const {
  OutputFile out;
  if (!output_open(out, path)) fail("Error: cant open");
  uint8_t head[headers_end];
  std::memcpy(head, header_template, sizeof head);
  put_le(head + bf_off_bits, uint32_t(headers_end + 4 * m_colors), 4);
  put_le(head + bi_width, uint32_t(width()), 4);
  put_le(head + bi_height, uint32_t(m_top_down ? -height() : height()), 4);
  put_le(head + bi_bit_count, uint32_t(m_bits_per_pixel) & 0xFFFF, 2);
  put_le(head + bi_clr_used, uint32_t(m_colors), 4);
  try {
    write_exactly(out.fd, head, sizeof head);
    write_exactly(out.fd, m_palette, size_t(4) * size_t(m_colors));
    write_rows(out.fd, image_origin(), size_t(image_row_bytes()), m_stride, size_t(height()));
  } catch (const char*) {
    output_discard(out);
    throw;
  }
  if (!output_commit(out)) fail("Error: cant write");
}

void ReadOnlyBitmap::fail(const char* message) {
  std::printf("%s\n", message);
  std::fflush(stdout);
  throw message;
}

// --- geometry and the pixel store

int ReadOnlyBitmap::row_bytes() const {
  if (m_bits_per_pixel == 8) return m_full_width;
  if (m_bits_per_pixel == 4) return int((int64_t(m_full_width) + 1) / 2);
  assert(!"8 or 4 bpp expected");
  return 0;
}

// The store is full_width x full_height bytes at either depth; at 4 bits only
// its first row_bytes() x full_height bytes hold rows and are ever touched.
void ReadOnlyBitmap::create_storage(int width, int height, int margin) {
  const int64_t full_width = width + 2 * int64_t(margin);
  const int64_t full_height = height + 2 * int64_t(margin);
  if (width < 0 || height < 0 || margin < 0) fail("Error: Image too large");
  if (full_width > int32_max || full_height > int32_max) fail("Error: Image too large");
  if (full_width * full_height > int32_max) fail("Error: Image too large");
  release_pixels();
  m_margin = margin;
  m_full_width = int32_t(full_width);
  m_full_height = int32_t(full_height);
  m_size = int32_t(full_width * full_height);
  m_stride = size_t(row_bytes());
  if (m_size != 0) m_store = allocate_store(size_t(m_size));
  m_pixels = m_store;
}

// Margin bytes in the 8-bit layout: top rows, both sides of each image row,
// bottom rows.
void ReadOnlyBitmap::fill_margin(int value) {
  if (m_margin == 0) return;
  const uint8_t v = uint8_t(value);
  const size_t w = size_t(m_full_width);
  const size_t m = size_t(m_margin);
  std::memset(m_store, v, w * m);
  uint8_t* row = m_store + w * m;
  for (int y = 0; y < height(); y++, row += w) {
    std::memset(row, v, m);
    std::memset(row + m + size_t(width()), v, m);
  }
  std::memset(row, v, w * m);
}

// --- the walks through a plain callback

void ReadOnlyBitmap::visit_pixels(PixelFn fn, int user) const {
  assert(m_bits_per_pixel == 4 || m_bits_per_pixel == 8);
  visit_each([fn, user](uint8_t value) { return fn(value, user); });
}

void Bitmap::transform_pixels(PixelFn fn, int user) {
  assert(m_bits_per_pixel == 4 || m_bits_per_pixel == 8);
  transform_each([fn, user](uint8_t value) { return fn(value, user); });
}

void ReadOnlyBitmap::gather_rows(uint8_t* to, size_t first, size_t n) const {
  const size_t row = size_t(image_row_bytes());
  copy_rows(to, row, image_origin() + first * m_stride, m_stride, row, n);
}

// --- the palette: entries of blue, green, red, reserved

Rgb ReadOnlyBitmap::palette_color(unsigned index) const {
  const int i = int(index & 0xFF);
  if (i >= m_colors) return Rgb();  // a value the palette has no entry for
  const uint8_t* entry = m_palette + 4 * i;
  return Rgb(entry[2], entry[1], entry[0]);
}

int ReadOnlyBitmap::find_color(Rgb wanted) const { return find_color(wanted, m_colors); }

int ReadOnlyBitmap::find_color(Rgb wanted, int entries) const {
  const int searched = entries < m_colors ? entries : m_colors;
  for (int i = 0; i < searched; i++) {
    const uint8_t* entry = m_palette + 4 * i;
    if (entry[2] == wanted.r && entry[1] == wanted.g && entry[0] == wanted.b) return i;
  }
  return -1;
}

void ReadOnlyBitmap::check_not_cut_short() const {
  if (!m_mapping) return;
  if (file_seek(m_mapping_fd, 0, SEEK_END) < int64_t(m_mapping_bytes)) fail("Error: Truncated file");
}

void Bitmap::set_palette(const Rgb* items, int count) {
  for (int i = 0; i < count && i < m_colors; i++) {
    uint8_t* entry = m_palette + 4 * i;
    entry[2] = items[i].r;
    entry[1] = items[i].g;
    entry[0] = items[i].b;
  }
}
