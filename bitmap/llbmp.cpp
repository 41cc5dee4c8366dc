// llbmp.cpp - the Bitmap: its pixel store, walks, palette and BMP files.
#include "llbmp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// --- file access by descriptor, the platform's own calls

#ifdef _WIN32
int open_for_reading(const char* path) { return _open(path, _O_RDONLY | _O_BINARY); }
int open_for_writing(const char* path) {
  return _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int64_t seek_to(int fd, int64_t offset, int whence) { return _lseeki64(fd, offset, whence); }
int read_some(int fd, uint8_t* buffer, size_t count) { return _read(fd, buffer, unsigned(count)); }
int write_some(int fd, const uint8_t* buffer, size_t count) { return _write(fd, buffer, unsigned(count)); }
int close_file(int fd) { return _close(fd); }
// The file was emptied when it was opened: it ends where the writing stopped.
bool end_file_here(int /*fd*/) { return true; }
#else
int open_for_reading(const char* path) { return open(path, O_RDONLY); }
// An existing file is not emptied here but overwritten in place and cut to
// its new length by end_file_here: the same bytes in the end, without
// freeing every page and block of the old file only to allocate them again.
int open_for_writing(const char* path) { return open(path, O_WRONLY | O_CREAT, S_IRUSR | S_IWUSR); }
int64_t seek_to(int fd, int64_t offset, int whence) { return lseek(fd, off_t(offset), whence); }
long read_some(int fd, uint8_t* buffer, size_t count) { return long(read(fd, buffer, count)); }
long write_some(int fd, const uint8_t* buffer, size_t count) { return long(write(fd, buffer, count)); }
int close_file(int fd) { return close(fd); }
// Cuts a regular file at the write position, so that it holds exactly the
// bytes written, as if it had been emptied when it was opened. Devices and
// pipes have no length to cut.
bool end_file_here(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return true;
  const off_t end = lseek(fd, 0, SEEK_CUR);
  return end >= 0 && ftruncate(fd, end) == 0;
}
#endif

// Rows go through a buffer of this size when they need padding added or removed.
constexpr size_t chunk_bytes = size_t(1) << 20;
// The most that one read or write call is asked for (the Windows calls take an int).
constexpr size_t max_call_bytes = size_t(1) << 30;
constexpr int64_t int32_max = 0x7FFFFFFF;

// Closes the descriptor on every way out, a thrown failure included.
struct OpenFile {
  int fd;
  explicit OpenFile(int descriptor) : fd(descriptor) {}
  ~OpenFile() {
    if (fd >= 0) close_file(fd);
  }
  int close() {
    int result = close_file(fd);
    fd = -1;
    return result;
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
    size_t ask = count - done < max_call_bytes ? count - done : max_call_bytes;
    auto got = read_some(fd, buffer + done, ask);
    if (got < 0) return -1;
    if (got == 0) break;
    done += size_t(got);
  }
  return int64_t(done);
}

void read_exactly(int fd, uint8_t* buffer, size_t count) {
  if (read_up_to(fd, buffer, count) != int64_t(count)) Bitmap::fail("Error: Truncated file");
}

void seek_exactly(int fd, int64_t offset) {
  if (seek_to(fd, offset, SEEK_SET) != offset) Bitmap::fail("Error: Truncated file");
}

void write_exactly(int fd, const uint8_t* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    size_t ask = count - done < max_call_bytes ? count - done : max_call_bytes;
    auto put = write_some(fd, buffer + done, ask);
    if (put <= 0) Bitmap::fail("Error: cant write");
    done += size_t(put);
  }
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

uint8_t* allocate(int64_t bytes) {
  void* p = std::malloc(size_t(bytes));
  if (!p) Bitmap::fail("Error: Not enough memory");
  return static_cast<uint8_t*>(p);
}

// --- the pixel store

#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr size_t huge_page_bytes = size_t(2) << 20;
constexpr size_t small_page_bytes = 4096;
// A smaller store could not hold a single huge page.
constexpr size_t huge_store_min_bytes = huge_page_bytes;

size_t mapped_length(size_t bytes) { return (bytes + small_page_bytes - 1) & ~(small_page_bytes - 1); }

// A large store is mapped on a 2 MiB boundary and asks for huge pages, so
// reading the rows in costs one page fault per 2 MiB instead of one per
// 4 KiB. The mapping ends at the store's last 4 KiB page: a partial huge page
// at the end stays in small pages rather than adding up to 2 MiB of memory.
uint8_t* allocate_store(size_t bytes) {
  if (bytes < huge_store_min_bytes) return allocate(int64_t(bytes));
  const size_t length = mapped_length(bytes);
  void* p = mmap(nullptr, length + huge_page_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) Bitmap::fail("Error: Not enough memory");
  const uintptr_t start = uintptr_t(p);
  const uintptr_t aligned = (start + huge_page_bytes - 1) & ~uintptr_t(huge_page_bytes - 1);
  if (aligned != start) munmap(p, aligned - start);
  const uintptr_t end = aligned + length;
  if (end != start + length + huge_page_bytes) munmap(reinterpret_cast<void*>(end), start + length + huge_page_bytes - end);
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);  // advice: ordinary pages if refused
  return reinterpret_cast<uint8_t*>(aligned);
}

void release_store(uint8_t* store, size_t bytes) {
  if (bytes < huge_store_min_bytes) {
    std::free(store);
  } else if (store) {
    munmap(store, mapped_length(bytes));
  }
}
#else
uint8_t* allocate_store(size_t bytes) { return allocate(int64_t(bytes)); }
void release_store(uint8_t* store, size_t /*bytes*/) { std::free(store); }
#endif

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

Bitmap::Bitmap(const char* path, int margin) : Bitmap(path, margin, false) {}

Bitmap::Bitmap(const char* path, int margin, ReadOnly) : Bitmap(path, margin, true) {}

Bitmap::Bitmap(const char* path, int margin, bool map_file) {
  try {
    load(path, margin, map_file);
  } catch (...) {
    release_pixels();
    std::free(m_palette);
    throw;
  }
}

Bitmap::~Bitmap() {
  release_pixels();
  std::free(m_palette);
}

void Bitmap::release_pixels() {
  if (m_mapping) {
#if !defined(_WIN32)
    munmap(m_mapping, m_mapping_bytes);
#endif
    m_mapping = nullptr;
  } else {
    release_store(m_pixels, size_t(m_size));
  }
  m_pixels = nullptr;
}

// Checks the headers in a fixed order, then every size against the file's
// real length, and only then allocates and reads.
void Bitmap::load(const char* path, int margin, bool map_file) {
  assert(margin >= 0);
  OpenFile file(open_for_reading(path));
  if (file.fd < 0) fail("Error: cant open");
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
  const int64_t file_size = seek_to(file.fd, 0, SEEK_END);
  const int64_t palette_start = 14 + int64_t(header_size);
  const int64_t row_bytes_in_file = bits == 4 ? (int64_t(width) + 1) / 2 : width;
  const int64_t file_stride = (row_bytes_in_file + 3) / 4 * 4;
  const int64_t pixel_bytes = rows == 0 || width == 0 ? 0 : (rows - 1) * file_stride + row_bytes_in_file;
  if (file_size < palette_start + 4 * colors) fail("Error: Truncated file");
  if (pixel_bytes > 0 && file_size < int64_t(off_bits) + pixel_bytes) fail("Error: Truncated file");

  m_bits_per_pixel = int32_t(bits);
  m_colors = int32_t(colors);
  m_top_down = height < 0;
  m_palette = allocate(4 * colors);
  seek_exactly(file.fd, palette_start);
  read_exactly(file.fd, m_palette, size_t(4 * colors));

  if (map_file && bits == 8 && margin == 0 && width % 4 == 0 && pixel_bytes > 0 &&
      map_rows(file.fd, off_bits, width, rows))
    return;
  create_storage(width, int32_t(rows), margin);
  fill_margin(0xFF);
  if (pixel_bytes > 0) {
    seek_exactly(file.fd, off_bits);
    read_rows(file.fd, file_stride);
  }
}

// Maps the file from its start to the end of the rows and makes the rows the
// store: 8-bit rows whose width is a multiple of 4 have no padding, so the
// file holds them exactly as the store does. Mapping the page cache costs a
// few faults per 64 KiB, where a fresh store costs one per 4 KiB it is filled
// with. False when the system refuses the mapping.
bool Bitmap::map_rows(int fd, int64_t off_bits, int width, int64_t rows) {
#if defined(_WIN32)
  (void)fd, (void)off_bits, (void)width, (void)rows;
  return false;
#else
  const size_t bytes = size_t(off_bits + width * rows);
  void* p = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return false;
  m_mapping = static_cast<uint8_t*>(p);
  m_mapping_bytes = bytes;
  m_pixels = m_mapping + off_bits;
  m_margin = 0;
  m_full_width = width;
  m_full_height = int32_t(rows);
  m_size = int32_t(width * rows);
  return true;
#endif
}

// The bytes of one image row: at 8 bits its width, at 4 bits (never with a
// margin) the whole store row, spare nibble included.
int Bitmap::image_row_bytes() const { return m_bits_per_pixel == 4 ? row_bytes() : width(); }

// Reads height() rows of file_stride bytes from the file position into the
// store: straight into it when the rows have no padding and no margin, else
// through a buffer of about 1 MiB, so the number of calls does not grow with
// the number of rows.
void Bitmap::read_rows(int fd, int64_t file_stride) {
  const size_t row = size_t(image_row_bytes());
  const size_t stride = size_t(file_stride);
  const size_t store_stride = size_t(row_bytes());
  const size_t rows = size_t(height());
  uint8_t* dest = pixel_address(m_margin, m_margin);
  if (stride == row && store_stride == row) {
    read_exactly(fd, dest, rows * row);
    return;
  }
  if (stride > chunk_bytes) {  // rows this wide are few: one read and one seek each
    for (size_t y = 0; y < rows; y++, dest += store_stride) {
      read_exactly(fd, dest, row);
      if (y + 1 < rows && seek_to(fd, int64_t(stride - row), SEEK_CUR) < 0) fail("Error: Truncated file");
    }
    return;
  }
  const size_t rows_per_chunk = chunk_bytes / stride < rows ? chunk_bytes / stride : rows;
  Buffer chunk(allocate(int64_t(rows_per_chunk * stride)));
  for (size_t y = 0; y < rows;) {
    const size_t n = rows - y < rows_per_chunk ? rows - y : rows_per_chunk;
    const size_t bytes = y + n == rows ? (n - 1) * stride + row : n * stride;
    read_exactly(fd, chunk.get(), bytes);
    copy_rows(dest, store_stride, chunk.get(), stride, row, n);
    dest += n * store_stride;
    y += n;
  }
}

// --- the BMP writer

void Bitmap::save(const char* path) const {
  OpenFile file(open_for_writing(path));
  if (file.fd < 0) fail("Error: cant open");
  uint8_t head[headers_end];
  std::memcpy(head, header_template, sizeof head);
  put_le(head + bf_off_bits, uint32_t(headers_end + 4 * m_colors), 4);
  put_le(head + bi_width, uint32_t(width()), 4);
  put_le(head + bi_height, uint32_t(m_top_down ? -height() : height()), 4);
  put_le(head + bi_bit_count, uint32_t(m_bits_per_pixel) & 0xFFFF, 2);
  put_le(head + bi_clr_used, uint32_t(m_colors), 4);
  try {
    write_exactly(file.fd, head, sizeof head);
    write_exactly(file.fd, m_palette, size_t(4) * size_t(m_colors));
    write_rows(file.fd);
  } catch (const char*) {
    end_file_here(file.fd);  // no old bytes after the ones written
    throw;
  }
  if (!end_file_here(file.fd)) fail("Error: cant write");
  if (file.close() != 0) fail("Error: cant write");
}

// Writes the image rows, each padded with zero bytes to a multiple of 4, in
// as few calls as read_rows reads them.
void Bitmap::write_rows(int fd) const {
  const size_t row = size_t(image_row_bytes());
  const size_t stride = (row + 3) / 4 * 4;
  const size_t store_stride = size_t(row_bytes());
  const size_t rows = size_t(height());
  if (row == 0 || rows == 0) return;
  const uint8_t* src = pixel_address(m_margin, m_margin);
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

void Bitmap::fail(const char* message) {
  std::printf("%s\n", message);
  std::fflush(stdout);
  throw message;
}

// --- geometry and the pixel store

int Bitmap::row_bytes() const {
  if (m_bits_per_pixel == 8) return m_full_width;
  if (m_bits_per_pixel == 4) return int((int64_t(m_full_width) + 1) / 2);
  assert(!"8 or 4 bpp expected");
  return 0;
}

// The store is full_width x full_height bytes at either depth; at 4 bits only
// its first row_bytes() x full_height bytes hold rows and are ever touched.
void Bitmap::create_storage(int width, int height, int margin) {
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
  if (m_size != 0) m_pixels = allocate_store(size_t(m_size));
}

// Margin bytes in the 8-bit layout: top rows, both sides of each image row,
// bottom rows.
void Bitmap::fill_margin(int value) {
  if (m_margin == 0) return;
  const uint8_t v = uint8_t(value);
  const size_t w = size_t(m_full_width);
  const size_t m = size_t(m_margin);
  std::memset(m_pixels, v, w * m);
  uint8_t* row = m_pixels + w * m;
  for (int y = 0; y < height(); y++, row += w) {
    std::memset(row, v, m);
    std::memset(row + m + size_t(width()), v, m);
  }
  std::memset(row, v, w * m);
}

// --- the walks through a plain callback

void Bitmap::visit_pixels(PixelFn fn, int user) const {
  assert(m_bits_per_pixel == 4 || m_bits_per_pixel == 8);
  visit_each([fn, user](uint8_t value) { return fn(value, user); });
}

void Bitmap::transform_pixels(PixelFn fn, int user) {
  assert(m_bits_per_pixel == 4 || m_bits_per_pixel == 8);
  transform_each([fn, user](uint8_t value) { return fn(value, user); });
}

// --- the palette: entries of blue, green, red, reserved

Rgb Bitmap::palette_color(unsigned index) const {
  const int i = int(index & 0xFF);
  if (i >= m_colors) return Rgb();  // a value the palette has no entry for
  const uint8_t* entry = m_palette + 4 * i;
  return Rgb(entry[2], entry[1], entry[0]);
}

int Bitmap::find_color(Rgb wanted) const {
  for (int i = 0; i < m_colors; i++) {
    const uint8_t* entry = m_palette + 4 * i;
    if (entry[2] == wanted.r && entry[1] == wanted.g && entry[0] == wanted.b) return i;
  }
  return -1;
}

void Bitmap::set_palette(const Rgb* items, int count) {
  for (int i = 0; i < count && i < m_colors; i++) {
    uint8_t* entry = m_palette + 4 * i;
    entry[2] = items[i].r;
    entry[1] = items[i].g;
    entry[0] = items[i].b;
  }
}
