// bmp_builder.h - BMP files built byte by byte: in tests, so that each test
// shows the one header field or row layout it is about, and for the sample
// maps and the benchmark's images, whose rows are written one at a time.
//
//   std::string bytes = make_bmp({.width = 3, .height = 2, .bits = 4,
//                                 .palette = {0x000000, 0xffffff},
//                                 .values = {1, 1, 1, 1, 1, 1}});
//   out << bmp_head(plan);                     // a large image: headers and palette,
//   out << bmp_row(plan, values_of_row);       // then each row in file order
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BmpPlan {
  int32_t width = 0;
  int32_t height = 0;              // negative: a top-down file
  int bits = 8;                    // biBitCount
  std::vector<uint32_t> palette = {};  // 0xRRGGBB, or 0xAARRGGBB to set the reserved byte
  std::vector<uint8_t> values = {};    // width * |height| pixel values, in file row order
  int64_t clr_used = -1;           // biClrUsed; -1: the palette's size
  uint32_t header_size = 40;       // biSize; the palette follows the info header
  uint32_t compression = 0;
  uint32_t gap = 0;                // bytes between the palette and the rows
  uint8_t spare_nibble = 0;        // the low nibble after an odd 4-bit row
  uint8_t pad_byte = 0;            // value of the row padding bytes
  int64_t off_bits = -1;           // bfOffBits; -1: right after palette and gap
  bool sizes = false;              // bfSize and biSizeImage filled in; false: both 0
  uint32_t clr_important = 0;      // biClrImportant
};

inline void put_le(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; i++) out.push_back(char((value >> (8 * i)) & 0xFF));
}

inline uint32_t get_le(const std::string& bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; i--) value = value << 8 | uint8_t(bytes.at(at + size_t(i)));
  return value;
}

inline int64_t bmp_rows(const BmpPlan& plan) { return plan.height < 0 ? -int64_t(plan.height) : plan.height; }

inline int64_t bmp_row_bytes(const BmpPlan& plan) {
  return plan.bits == 4 ? (int64_t(plan.width) + 1) / 2 : plan.width;
}

inline int64_t bmp_stride(const BmpPlan& plan) { return (bmp_row_bytes(plan) + 3) / 4 * 4; }

// A 256-entry grey palette, entry i the grey i.
inline std::vector<uint32_t> grey_ramp() {
  std::vector<uint32_t> colors;
  for (uint32_t i = 0; i < 256; i++) colors.push_back(i * 0x010101);
  return colors;
}

// `n` pixel values that cycle through most indices in no simple order.
inline std::vector<uint8_t> cycling_values(size_t n) {
  std::vector<uint8_t> values(n);
  for (size_t i = 0; i < n; i++) values[i] = uint8_t(i * 7 % 251);
  return values;
}

// Everything before the rows: the headers, the palette and the gap.
inline std::string bmp_head(const BmpPlan& plan) {
  const uint64_t palette_start = 14 + uint64_t(plan.header_size);
  const uint64_t rows_start = plan.off_bits >= 0
                                  ? uint64_t(plan.off_bits)
                                  : palette_start + 4 * plan.palette.size() + plan.gap;
  const uint64_t rows_size = uint64_t(bmp_rows(plan) * bmp_stride(plan));
  std::string out;
  out += "BM";
  put_le(out, plan.sizes ? rows_start + rows_size : 0, 4);  // bfSize
  put_le(out, 0, 4);  // reserved
  put_le(out, rows_start, 4);
  std::string info;
  put_le(info, plan.header_size, 4);
  put_le(info, uint32_t(plan.width), 4);
  put_le(info, uint32_t(plan.height), 4);
  put_le(info, 1, 2);
  put_le(info, uint32_t(plan.bits), 2);
  put_le(info, plan.compression, 4);
  put_le(info, plan.sizes ? rows_size : 0, 4);  // biSizeImage
  put_le(info, 2835, 4);   // pixels per metre
  put_le(info, 2835, 4);
  put_le(info, uint32_t(plan.clr_used < 0 ? int64_t(plan.palette.size()) : plan.clr_used), 4);
  put_le(info, plan.clr_important, 4);
  info.resize(plan.header_size, '\0');
  out += info;
  for (uint32_t c : plan.palette) {
    put_le(out, c & 0xFF, 1);
    put_le(out, (c >> 8) & 0xFF, 1);
    put_le(out, (c >> 16) & 0xFF, 1);
    put_le(out, (c >> 24) & 0xFF, 1);
  }
  out.resize(rows_start, '\0');
  return out;
}

// One row of `width` values, packed (4 bits: high nibble first) and padded.
inline std::string bmp_row(const BmpPlan& plan, const uint8_t* values) {
  std::string row;
  for (int64_t x = 0; x < plan.width; x++) {
    const uint8_t v = values[x];
    if (plan.bits != 4) {
      row.push_back(char(v));
    } else if (x % 2 == 0) {
      row.push_back(char((v & 0x0F) << 4 | (x + 1 == plan.width ? plan.spare_nibble & 0x0F : 0)));
    } else {
      row.back() = char(uint8_t(row.back()) | (v & 0x0F));
    }
  }
  row.resize(size_t(bmp_row_bytes(plan)), '\0');
  row.resize(size_t(bmp_stride(plan)), char(plan.pad_byte));
  return row;
}

// The file's bytes; values beyond the image are ignored, missing ones are 0.
inline std::string make_bmp(const BmpPlan& plan) {
  std::string out = bmp_head(plan);
  std::vector<uint8_t> values = plan.values;
  values.resize(size_t(bmp_rows(plan) * plan.width), 0);
  for (int64_t y = 0; y < bmp_rows(plan); y++) out += bmp_row(plan, values.data() + y * plan.width);
  return out;
}

// What save() writes for the image: 11700 pixels per metre, biClrUsed the
// palette's size; everything else as make_bmp builds it.
inline std::string saved_bmp(const BmpPlan& plan) {
  std::string bytes = make_bmp(plan);
  std::string pels;
  put_le(pels, 11700, 4);
  bytes.replace(38, 4, pels);
  bytes.replace(42, 4, pels);
  return bytes;
}

// Where the palette and the rows of an uncompressed 4- or 8-bit file lie, as
// its headers say: for working out what a program must make of a file.
struct BmpLayout {
  int32_t width, height;  // as in the file: a negative height is a top-down file
  int bits;
  uint32_t colors;        // palette entries: biClrUsed, or 2^bits when that is 0
  size_t palette_at;      // right after the info header
  size_t rows_at;         // bfOffBits
  size_t rows, row_bytes, stride;
};

inline BmpLayout bmp_layout(const std::string& file) {
  BmpLayout l;
  l.width = int32_t(get_le(file, 18, 4));
  l.height = int32_t(get_le(file, 22, 4));
  l.bits = int(get_le(file, 28, 2));
  const uint32_t used = get_le(file, 46, 4);
  l.colors = used != 0 ? used : 1u << l.bits;
  l.palette_at = 14 + get_le(file, 14, 4);
  l.rows_at = get_le(file, 10, 4);
  l.rows = size_t(l.height < 0 ? -int64_t(l.height) : l.height);
  l.row_bytes = l.bits == 4 ? (size_t(l.width) + 1) / 2 : size_t(l.width);
  l.stride = (l.row_bytes + 3) / 4 * 4;
  return l;
}
