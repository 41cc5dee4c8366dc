// fuzz_llbmp_load.cpp - any bytes through the BMP loader, then a save and a
// second load that must give back the same image.
//
// A refused file is a normal outcome (the library has said why on standard
// output). For a file that loads: the depth is 4 or 8, the saved copy loads
// again with the same geometry, palette and pixel values, has exactly the
// size its header describes, and saving that copy once more gives the same
// bytes again; loaded with a margin, the image and its saved bytes are the
// same as without one; loaded read-only (the rows then may be the mapped
// file), the image, its stored row bytes and its saved bytes are the same as
// in its own store.
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "llbmp.h"
#include "pixel_values.h"
#include "test_files.h"

// The bytes of the rows as the byte walk hands them out, whole rows a call.
static std::vector<uint8_t> row_bytes(const ReadOnlyBitmap& map) {
  std::vector<uint8_t> bytes;
  map.visit_row_bytes([&](const uint8_t* first, size_t n) {
    fuzz_check(n > 0 && n % size_t(map.image_row_bytes()) == 0, "a byte walk call of part of a row");
    bytes.insert(bytes.end(), first, first + n);
  });
  return bytes;
}

template <class Image>
static std::unique_ptr<Image> try_load(const std::string& path, int margin = 0) {
  try {
    return std::make_unique<Image>(path.c_str(), margin);
  } catch (const char*) {
    return nullptr;
  }
}

static void save_or_report(const ReadOnlyBitmap& map, const std::string& path) {
  try {
    map.save(path.c_str());
  } catch (const char*) {
    fuzz_check(false, "a loaded image could not be saved");
  }
}

// The size of a saved file: both headers, the palette and the padded rows.
static size_t saved_size(const ReadOnlyBitmap& map) {
  size_t row = map.bits_per_pixel() == 4 ? (size_t(map.width()) + 1) / 2 : size_t(map.width());
  size_t stride = (row + 3) / 4 * 4;
  return 54 + 4 * size_t(map.colors()) + (row == 0 ? 0 : stride * size_t(map.height()));
}

static void check_same_image(const ReadOnlyBitmap& a, const ReadOnlyBitmap& b) {
  fuzz_check(a.bits_per_pixel() == b.bits_per_pixel(), "depth changed by save and load");
  fuzz_check(a.width() == b.width() && a.height() == b.height(), "size changed by save and load");
  fuzz_check(a.colors() == b.colors(), "palette size changed by save and load");
  int shown = a.colors() < 256 ? a.colors() : 256;
  for (int i = 0; i < shown; i++)
    fuzz_check(a.palette_color(unsigned(i)).to_int() == b.palette_color(unsigned(i)).to_int(),
               "palette entry changed by save and load");
  fuzz_check(pixel_values(a) == pixel_values(b), "pixel values changed by save and load");
  fuzz_check(row_bytes(a) == row_bytes(b), "row bytes changed by save and load");
}

// Every store byte outside the image holds 0xFF (8 bits, one byte a pixel).
static void check_margin(const Bitmap& map) {
  const int m = map.margin();
  const int full_height = map.height() + 2 * m;
  for (int y = 0; y < full_height; y++)
    for (int x = 0; x < map.full_width(); x++) {
      bool in_image = x >= m && x < m + map.width() && y >= m && y < m + map.height();
      if (!in_image) fuzz_check(*map.pixel_address(x, y) == 0xFF, "margin byte other than 0xFF");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string input = fuzz_temp_path("llbmp_in");
  static const std::string first_copy = fuzz_temp_path("llbmp_out1.bmp");
  static const std::string second_copy = fuzz_temp_path("llbmp_out2.bmp");
  if (!write_file(input, std::string(reinterpret_cast<const char*>(data), size))) return 0;

  std::unique_ptr<Bitmap> loaded = try_load<Bitmap>(input);
  if (!loaded) return 0;
  const Bitmap& map = *loaded;
  fuzz_check(map.bits_per_pixel() == 4 || map.bits_per_pixel() == 8, "depth other than 4 or 8");
  fuzz_check(map.width() >= 0 && map.height() >= 0 && map.colors() > 0, "impossible geometry");
  // Every pixel byte came from the file, so the image cannot be larger than it.
  size_t row = map.bits_per_pixel() == 4 ? (size_t(map.width()) + 1) / 2 : size_t(map.width());
  fuzz_check(row == 0 || row * size_t(map.height()) <= size, "more pixel bytes than the file holds");
  fuzz_check(4 * size_t(map.colors()) <= size, "more palette bytes than the file holds");
  for (int i = 0; i < 256; i++) (void)map.palette_color(unsigned(i));  // what palcount does

  save_or_report(map, first_copy);
  std::string first_bytes = read_file(first_copy);
  fuzz_check(first_bytes.size() == saved_size(map), "saved file has the wrong size");
  std::unique_ptr<Bitmap> again = try_load<Bitmap>(first_copy);
  fuzz_check(again != nullptr, "a saved image does not load");
  check_same_image(map, *again);

  save_or_report(*again, second_copy);
  fuzz_check(read_file(second_copy) == first_bytes, "saving the reloaded image gives other bytes");

  std::unique_ptr<ReadOnlyBitmap> view = try_load<ReadOnlyBitmap>(input);
  fuzz_check(view != nullptr, "an image that loads is refused read-only");
  check_same_image(map, *view);
  save_or_report(*view, second_copy);
  fuzz_check(read_file(second_copy) == first_bytes, "a read-only image saves other bytes");

  // With a margin the image is the same (a 4-bit one takes none), the margin
  // bytes are 0xFF, and save writes the image alone. Only images with pixels
  // are framed: an empty one may claim 2^31 rows, each of which would grow.
  if (map.width() == 0 || map.height() == 0) return 0;
  std::unique_ptr<Bitmap> framed = try_load<Bitmap>(input, 2);
  fuzz_check(framed != nullptr, "an image that loads is refused with a margin");
  fuzz_check(framed->margin() == (map.bits_per_pixel() == 4 ? 0 : 2), "margin not as asked");
  check_same_image(map, *framed);
  check_margin(*framed);
  save_or_report(*framed, second_copy);
  fuzz_check(read_file(second_copy) == first_bytes, "an image with a margin saves other bytes");
  return 0;
}
