// llbmp_test.cpp - the Bitmap library: colours, geometry, walks, palette and BMP files.
#include "llbmp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bmp_builder.h"
#include "bmp_suite.h"
#include "case_name.h"
#include "pixel_values.h"
#include "test_files.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#if TERNVALE_STB_PEER
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#include <stb/stb_image.h>
#endif

namespace {

// --- helpers

std::vector<uint32_t> ramp(int n) {
  std::vector<uint32_t> colors;
  for (int i = 0; i < n; i++) colors.push_back(uint32_t(i * 0x010203 + 0x0a0000) & 0xFFFFFF);
  return colors;
}

std::vector<uint8_t> pattern(int64_t n, int modulo) {
  std::vector<uint8_t> values;
  for (int64_t i = 0; i < n; i++) values.push_back(uint8_t((i * 7 + i / 3) % modulo));
  return values;
}

// The plan with a pattern of values for all its pixels. GoogleTest copies
// every row of every table when a test program starts, and ctest starts the
// program once per row: a large image's values are made in its own row only.
BmpPlan with_pattern(BmpPlan plan, int modulo) {
  const int64_t rows = plan.height < 0 ? -int64_t(plan.height) : plan.height;
  plan.values = pattern(plan.width * rows, modulo);
  return plan;
}

// The bytes save writes for a Bitmap loaded from the image: a 40-byte header
// as the template has it, the palette right behind it, zero padding.
std::string saved_form(BmpPlan image) {
  image.header_size = 40;
  image.gap = 0;
  image.off_bits = -1;
  image.pad_byte = 0;
  image.clr_used = -1;
  std::string bytes = make_bmp(image);
  std::string ppm;
  put_le(ppm, 11700, 4);
  put_le(ppm, 11700, 4);
  bytes.replace(38, 8, ppm);
  return bytes;
}

// The values a walk delivers for plan: row by row in file order, and at
// 4 bits the spare nibble after each odd-width row.
std::vector<uint8_t> walk_values(const BmpPlan& plan) {
  std::vector<uint8_t> values;
  const int64_t rows = plan.height < 0 ? -int64_t(plan.height) : plan.height;
  for (int64_t y = 0; y < rows; y++) {
    for (int64_t x = 0; x < plan.width; x++) {
      size_t i = size_t(y * plan.width + x);
      uint8_t v = i < plan.values.size() ? plan.values[i] : 0;
      values.push_back(plan.bits == 4 ? v & 0x0F : v);
    }
    if (plan.bits == 4 && plan.width % 2 == 1) values.push_back(plan.spare_nibble & 0x0F);
  }
  return values;
}

// The stored bytes of the image's rows: the values of a walk, at 4 bits two to a
// byte, the left one high.
std::vector<uint8_t> row_bytes_for(const BmpPlan& plan) {
  std::vector<uint8_t> values = walk_values(plan);
  if (plan.bits == 8) return values;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < values.size(); i += 2) bytes.push_back(uint8_t(values[i] << 4 | values[i + 1]));
  return bytes;
}

// The bytes visit_row_bytes hands out, in order; each call must hold whole rows.
std::vector<uint8_t> row_bytes_of(const ReadOnlyBitmap& map) {
  std::vector<uint8_t> bytes;
  map.visit_row_bytes([&](const uint8_t* first, size_t n) {
    EXPECT_TRUE(n > 0 && n % size_t(map.image_row_bytes()) == 0) << n << " bytes in one call";
    bytes.insert(bytes.end(), first, first + n);
  });
  return bytes;
}

// A Bitmap loaded from the bytes, through a file in tmp.
std::unique_ptr<Bitmap> load_bytes(const TempDir& tmp, const std::string& bytes, int margin = 0) {
  write_file(tmp.path("in.bmp"), bytes);
  return std::make_unique<Bitmap>(tmp.path("in.bmp").c_str(), margin);
}

std::string saved_bytes(const TempDir& tmp, const ReadOnlyBitmap& map) {
  map.save(tmp.path("out.bmp").c_str());
  return read_file(tmp.path("out.bmp"));
}

std::string without_cr(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

// Loading path must fail with message: printed with a line end on stdout,
// and thrown as the text; a read-only load checks the file the same way.
// Each check names its load, rather than a SCOPED_TRACE: on Windows that
// starts a thread of GoogleTest's, which wine now and then crashes on as the
// process ends.
void expect_refused(const std::string& path, const std::string& message, int margin = 0) {
  for (bool read_only : {false, true}) {
    const char* load = read_only ? "read-only load" : "load";
    testing::internal::CaptureStdout();
    std::string thrown = "(nothing thrown)";
    try {
      if (read_only) {
        ReadOnlyBitmap map(path.c_str(), margin);
      } else {
        Bitmap map(path.c_str(), margin);
      }
    } catch (const char* text) {
      thrown = text;
    }
    EXPECT_EQ(message + "\n", without_cr(testing::internal::GetCapturedStdout())) << load;
    EXPECT_EQ(message, thrown) << load;
  }
}

// Rows show as their names in GoogleTest's messages.
struct RgbCase;
struct GeometryCase;
struct FileCase;
struct RefusedCase;
struct SuiteCase;
struct StopCase;
struct TransformCase;
struct ColorCase;
struct FindCase;
struct SetPaletteCase;
template <class Row>
void print_row_name(const Row& row, std::ostream* os) {
  *os << row.name;
}
void PrintTo(const RgbCase& row, std::ostream* os) { print_row_name(row, os); }
void PrintTo(const GeometryCase& row, std::ostream* os) { print_row_name(row, os); }
void PrintTo(const FileCase& row, std::ostream* os) { print_row_name(row, os); }
void PrintTo(const RefusedCase& row, std::ostream* os) { print_row_name(row, os); }
void PrintTo(const SuiteCase& row, std::ostream* os) { print_row_name(row, os); }
void PrintTo(const StopCase& row, std::ostream* os) { print_row_name(row, os); }
void PrintTo(const TransformCase& row, std::ostream* os) { print_row_name(row, os); }
void PrintTo(const ColorCase& row, std::ostream* os) { print_row_name(row, os); }
void PrintTo(const FindCase& row, std::ostream* os) { print_row_name(row, os); }
void PrintTo(const SetPaletteCase& row, std::ostream* os) { print_row_name(row, os); }

// --- colours

struct RgbCase {
  std::string name;
  Rgb color;
  int r, g, b, as_int;
};

// clang-format off
const RgbCase rgb_cases[] = {
    {"no_arguments", Rgb(), 0, 0, 0, 0x000000},
    {"from_int", Rgb(0x123456), 0x12, 0x34, 0x56, 0x123456},
    {"top_byte_ignored", Rgb(int(0xAB123456)), 0x12, 0x34, 0x56, 0x123456},
    {"clamped_300_128_minus1", Rgb(300, 128, -1), 255, 128, 255, 0xff80ff},
    {"clamped_255_256_0", Rgb(255, 256, 0), 255, 255, 0, 0xffff00},
};
// clang-format on

class RgbForms : public testing::TestWithParam<RgbCase> {};

TEST_P(RgbForms, GiveFieldsAndInt) {
  const RgbCase& c = GetParam();
  EXPECT_EQ(c.r, c.color.r);
  EXPECT_EQ(c.g, c.color.g);
  EXPECT_EQ(c.b, c.color.b);
  EXPECT_EQ(c.as_int, c.color.to_int());
}

INSTANTIATE_TEST_SUITE_P(, RgbForms, testing::ValuesIn(rgb_cases), case_name<RgbCase>);

// --- geometry

struct GeometryCase {
  std::string name;
  int bits, width, height, row_bytes;
};

// clang-format off
const GeometryCase geometry_cases[] = {
    {"width5_8bpp", 8, 5, 2, 5},    {"width5_4bpp", 4, 5, 2, 3},   {"width4_4bpp", 4, 4, 2, 2},
    {"width1_4bpp", 4, 1, 3, 1},    {"width1_8bpp", 8, 1, 3, 1},   {"width127_4bpp", 4, 127, 2, 64},
};
// clang-format on

class Geometry : public testing::TestWithParam<GeometryCase> {};

TEST_P(Geometry, FollowsTheFile) {
  const GeometryCase& c = GetParam();
  TempDir tmp;
  auto map =
      load_bytes(tmp, make_bmp({.width = c.width, .height = c.height, .bits = c.bits, .palette = ramp(2)}));
  EXPECT_EQ(c.width, map->width());
  EXPECT_EQ(c.width, map->full_width());
  EXPECT_EQ(c.height, map->height());
  EXPECT_EQ(c.row_bytes, map->row_bytes());
  EXPECT_EQ(c.bits, map->bits_per_pixel());
  EXPECT_EQ(0, map->margin());
}

INSTANTIATE_TEST_SUITE_P(, Geometry, testing::ValuesIn(geometry_cases), case_name<GeometryCase>);

// --- loading and saving valid files

struct FileCase {
  std::string name;
  BmpPlan plan;
  int colors;       // expected colors()
  size_t cut = 0;   // bytes taken off the end of the file
  int pattern = 0;  // not 0: plan.values are pattern(pixels, this), made when the case runs
};

// The row with its pattern's values in place (see with_pattern).
FileCase with_values(FileCase c) {
  if (c.pattern != 0) c.plan = with_pattern(c.plan, c.pattern);
  return c;
}

// clang-format off
const FileCase file_cases[] = {
    {"width5_8bpp_pads_with_zeros",
     {.width = 5, .height = 2, .bits = 8, .palette = ramp(4), .values = pattern(10, 4), .pad_byte = 0xAA}, 4},
    {"width5_4bpp_keeps_spare_nibble",
     {.width = 5, .height = 3, .bits = 4, .palette = ramp(16), .values = pattern(15, 16), .spare_nibble = 7,
      .pad_byte = 0xCC},
     16},
    {"width3_4bpp",
     {.width = 3, .height = 2, .bits = 4, .palette = ramp(2), .values = {1, 1, 1, 1, 1, 1}}, 2},
    {"width1_8bpp_three_pad_bytes",
     {.width = 1, .height = 3, .bits = 8, .palette = ramp(3), .values = {2, 0, 1}}, 3},
    {"width4_8bpp_no_padding",
     {.width = 4, .height = 3, .bits = 8, .palette = ramp(5), .values = pattern(12, 5)}, 5},
    // Rows without padding at 8 bits are the file itself in a read-only load:
    // wherever the rows start and in whichever order they run.
    {"width8_8bpp_rows_after_a_gap",
     {.width = 8, .height = 2, .bits = 8, .palette = ramp(3), .values = pattern(16, 3), .gap = 5}, 3},
    {"width12_8bpp_top_down_header_124",
     {.width = 12, .height = -3, .bits = 8, .palette = ramp(7), .values = pattern(36, 7), .header_size = 124},
     7},
    {"width8_4bpp_no_padding",
     {.width = 8, .height = 3, .bits = 4, .palette = ramp(9), .values = pattern(24, 9)}, 9},
    {"width127_8bpp",
     {.width = 127, .height = 4, .bits = 8, .palette = ramp(200), .values = pattern(508, 200)}, 200},
    {"two_colours_keep_other_values",
     {.width = 3, .height = 1, .bits = 8, .palette = ramp(2), .values = {7, 200, 1}}, 2},
    {"clr_used_0_gives_16_at_4bpp",
     {.width = 2, .height = 2, .bits = 4, .palette = ramp(16), .values = {15, 0, 3, 9}, .clr_used = 0}, 16},
    {"clr_used_0_gives_256_at_8bpp",
     {.width = 2, .height = 2, .bits = 8, .palette = ramp(256),
      .values = {255, 0, 3, 9}, .clr_used = 0}, 256},
    {"clr_used_300_at_8bpp",
     {.width = 2, .height = 1, .bits = 8, .palette = ramp(300), .values = {1, 2}}, 300},
    {"gap_after_palette_dropped",
     {.width = 2, .height = 2, .bits = 8, .palette = ramp(2), .values = {1, 0, 0, 1}, .gap = 12}, 2},
    {"header_64_palette_follows_it",
     {.width = 3, .height = 2, .bits = 8, .palette = ramp(3),
      .values = {2, 1, 0, 0, 1, 2}, .header_size = 64}, 3},
    {"header_108_palette_follows_it",
     {.width = 3, .height = 2, .bits = 4, .palette = ramp(3),
      .values = {2, 1, 0, 0, 1, 2}, .header_size = 108}, 3},
    {"header_124_palette_follows_it",
     {.width = 3, .height = 2, .bits = 8, .palette = ramp(3),
      .values = {2, 1, 0, 0, 1, 2}, .header_size = 124}, 3},
    {"reserved_bytes_kept",
     {.width = 1, .height = 1, .bits = 8, .palette = {0x7F112233, 0xFF445566}, .values = {1}}, 2},
    {"top_down_rows_stay_in_file_order",
     {.width = 3, .height = -3, .bits = 8, .palette = ramp(4), .values = {0, 1, 2, 3, 0, 1, 2, 3, 0}}, 4},
    {"top_down_4bpp",
     {.width = 5, .height = -2, .bits = 4, .palette = ramp(16), .values = pattern(10, 16)}, 16},
    {"width0_has_no_pixels", {.width = 0, .height = 3, .bits = 8, .palette = ramp(2)}, 2},
    {"height0_has_no_pixels", {.width = 4, .height = 0, .bits = 4, .palette = ramp(2)}, 2},
    {"last_row_without_padding",
     {.width = 5, .height = 2, .bits = 8, .palette = ramp(4), .values = pattern(10, 4)}, 4, 3},
    // Rows larger in number or width than the read buffer.
    {.name = "tall_1x300000_8bpp",
     .plan = {.width = 1, .height = 300000, .bits = 8, .palette = ramp(8)}, .colors = 8, .pattern = 8},
    {.name = "tall_3x300000_4bpp",
     .plan = {.width = 3, .height = 300000, .bits = 4, .palette = ramp(16), .spare_nibble = 5},
     .colors = 16, .pattern = 16},
    {.name = "wide_1048579x2_8bpp",
     .plan = {.width = 1048579, .height = 2, .bits = 8, .palette = ramp(8)}, .colors = 8, .pattern = 8},
    {.name = "square_1024x1500_no_padding",
     .plan = {.width = 1024, .height = 1500, .bits = 8, .palette = ramp(8)}, .colors = 8, .pattern = 8},
    // Stores of several 2 MiB pages, the last one partial.
    {.name = "large_2999x1500_8bpp",
     .plan = {.width = 2999, .height = 1500, .bits = 8, .palette = ramp(200)}, .colors = 200, .pattern = 200},
    {.name = "large_3001x2000_4bpp",
     .plan = {.width = 3001, .height = -2000, .bits = 4, .palette = ramp(16), .spare_nibble = 9},
     .colors = 16, .pattern = 16},
    // Stores one and two bytes past a huge page: the last small page holds them.
    {.name = "store_of_2_mib_and_1_byte",
     .plan = {.width = 699051, .height = 3, .bits = 8, .palette = ramp(7)}, .colors = 7, .pattern = 7},
    {.name = "store_of_2_mib_and_2_bytes",
     .plan = {.width = 1048577, .height = 2, .bits = 8, .palette = ramp(7)}, .colors = 7, .pattern = 7},
};
// clang-format on

class FileRoundTrip : public testing::TestWithParam<FileCase> {};

TEST_P(FileRoundTrip, LoadsAndSavesTheSameImage) {
  const FileCase c = with_values(GetParam());
  TempDir tmp;
  std::string bytes = make_bmp(c.plan);
  bytes.resize(bytes.size() - c.cut);
  auto map = load_bytes(tmp, bytes);
  EXPECT_EQ(c.colors, map->colors());
  EXPECT_EQ(c.plan.width, map->width());
  EXPECT_EQ(c.plan.height < 0 ? -c.plan.height : c.plan.height, map->height());
  EXPECT_TRUE(walk_values(c.plan) == pixel_values(*map)) << "pixel values differ";
  EXPECT_TRUE(row_bytes_for(c.plan) == row_bytes_of(*map)) << "row bytes differ";
  EXPECT_TRUE(saved_form(c.plan) == saved_bytes(tmp, *map)) << "saved file differs";
  EXPECT_TRUE(saved_form(c.plan) == saved_bytes(tmp, *map)) << "a second save differs";

  ReadOnlyBitmap view(tmp.path("in.bmp").c_str(), 0);
  EXPECT_EQ(c.colors, view.colors());
  EXPECT_EQ(map->width(), view.width());
  EXPECT_EQ(map->height(), view.height());
  EXPECT_TRUE(walk_values(c.plan) == pixel_values(view)) << "read-only: pixel values differ";
  EXPECT_TRUE(row_bytes_for(c.plan) == row_bytes_of(view)) << "read-only: row bytes differ";
  EXPECT_TRUE(saved_form(c.plan) == saved_bytes(tmp, view)) << "read-only: saved file differs";
}


INSTANTIATE_TEST_SUITE_P(, FileRoundTrip, testing::ValuesIn(file_cases), case_name<FileCase>);

// Every row size that has a copy of its own (1 to 16 bytes) and the first
// beyond, at both depths, in and out.
class NarrowRows : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(NarrowRows, LoadAndSaveTheSameImage) {
  const auto [bits, row_bytes] = GetParam();
  const int width = bits == 8 ? row_bytes : 2 * row_bytes - 1;
  const BmpPlan plan = {.width = width, .height = 5, .bits = bits, .palette = ramp(16),
                        .values = pattern(5 * width, 16), .spare_nibble = 6, .pad_byte = 0x5A};
  TempDir tmp;
  auto map = load_bytes(tmp, make_bmp(plan));
  EXPECT_TRUE(walk_values(plan) == pixel_values(*map)) << "pixel values differ";
  EXPECT_TRUE(saved_form(plan) == saved_bytes(tmp, *map)) << "saved file differs";
  // Read-only, the rows may be the file's, padding between them.
  ReadOnlyBitmap view(tmp.path("in.bmp").c_str(), 0);
  EXPECT_TRUE(walk_values(plan) == pixel_values(view)) << "read-only: pixel values differ";
  EXPECT_TRUE(row_bytes_for(plan) == row_bytes_of(view)) << "read-only: row bytes differ";
  EXPECT_TRUE(saved_form(plan) == saved_bytes(tmp, view)) << "read-only: saved file differs";
}

INSTANTIATE_TEST_SUITE_P(, NarrowRows, testing::Combine(testing::Values(4, 8), testing::Range(1, 18)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& row) {
                           return std::to_string(std::get<0>(row.param)) + "bpp_" +
                                  std::to_string(std::get<1>(row.param)) + "_bytes";
                         });

// How visit_row_bytes cuts the rows into calls: whole rows always; rows back
// to back in the store in one call; narrow rows with gaps between them in
// batches of up to 4096 bytes; wider ones a row a call. A read-only load
// whose rows are the mapped file has the file's padding between them.
struct RowCallsCase {
  std::string name;
  BmpPlan plan;
  bool read_only;
  int margin;
  std::vector<size_t> calls;  // bytes of each call, in order
};

// clang-format off
const RowCallsCase row_calls_cases[] = {
    {"own_store_in_one_call", {.width = 3, .height = 2000, .bits = 8, .palette = ramp(4)}, false, 0, {6000}},
    {"margin_between_rows_in_one_batch", {.width = 3, .height = 4, .bits = 8, .palette = ramp(4)}, false, 1, {12}},
    {"no_pixels_no_call", {.width = 0, .height = 5, .bits = 8, .palette = ramp(4)}, true, 0, {}},
#if !defined(_WIN32)
    {"unpadded_file_rows_in_one_call", {.width = 4, .height = 3, .bits = 8, .palette = ramp(4)}, true, 0, {12}},
    {"padded_narrow_rows_in_batches", {.width = 3, .height = 2000, .bits = 8, .palette = ramp(4)}, true, 0,
     {4095, 1905}},
    {"padded_rows_of_255_bytes_batched", {.width = 255, .height = 17, .bits = 8, .palette = ramp(4)}, true, 0,
     {4080, 255}},
    {"padded_rows_of_257_bytes_a_row_a_call", {.width = 257, .height = 3, .bits = 8, .palette = ramp(4)}, true, 0,
     {257, 257, 257}},
    {"odd_4bit_rows_with_their_spare_nibbles", {.width = 5, .height = 2, .bits = 4, .palette = ramp(16)}, true, 0,
     {6}},
#endif
};
// clang-format on

class RowByteCalls : public testing::TestWithParam<RowCallsCase> {};

TEST_P(RowByteCalls, HoldWholeRows) {
  const RowCallsCase& c = GetParam();
  BmpPlan plan = c.plan;
  plan.values = pattern(int64_t(plan.width) * plan.height, 4);
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp.path("in.bmp"), make_bmp(plan)));
  std::unique_ptr<ReadOnlyBitmap> map;
  if (c.read_only) {
    map = std::make_unique<ReadOnlyBitmap>(tmp.path("in.bmp").c_str(), c.margin);
  } else {
    map = std::make_unique<Bitmap>(tmp.path("in.bmp").c_str(), c.margin);
  }
  std::vector<size_t> calls;
  std::vector<uint8_t> bytes;
  map->visit_row_bytes([&](const uint8_t* first, size_t n) {
    calls.push_back(n);
    bytes.insert(bytes.end(), first, first + n);
  });
  EXPECT_EQ(c.calls, calls);
  EXPECT_TRUE(row_bytes_for(plan) == bytes) << "row bytes differ";
}

INSTANTIATE_TEST_SUITE_P(, RowByteCalls, testing::ValuesIn(row_calls_cases), case_name<RowCallsCase>);

TEST(BitmapSave, WritesTheTemplateHeader) {
  TempDir tmp;
  auto map =
      load_bytes(tmp, make_bmp({.width = 2, .height = 2, .bits = 4, .palette = ramp(16), .clr_used = 0}));
  const std::string out = saved_bytes(tmp, *map);
  ASSERT_EQ(size_t(54 + 64 + 8), out.size());
  EXPECT_EQ(118u, uint8_t(out[10]));                         // bfOffBits
  EXPECT_EQ(16u, uint8_t(out[46]));                          // biClrUsed
  EXPECT_EQ(0, std::memcmp(out.data() + 2, "\0\0\0\0", 4));  // bfSize
}

// --- files that must be refused

std::string with_field(std::string bytes, size_t offset, uint64_t value, int size) {
  std::string field;
  put_le(field, value, size);
  bytes.replace(offset, size_t(size), field);
  return bytes;
}

const std::string small_8bpp =
    make_bmp({.width = 3, .height = 2, .bits = 8, .palette = ramp(4), .values = pattern(6, 4)});

struct RefusedCase {
  std::string name;
  std::string bytes;
  std::string message;
  int margin = 0;  // loaded with this margin
};

// Headers of a 46340 x 46340 image and nothing more: its store fits 31 bits,
// with a margin of 1 it does not.
const std::string headers_of_46340_squared =
    with_field(with_field(small_8bpp, 18, 46340, 4), 22, 46340, 4).substr(0, 54);

// clang-format off
const RefusedCase refused_cases[] = {
    {"empty_file", "", "Error: Non-BMP"},
    {"one_byte", "B", "Error: Non-BMP"},
    {"not_bm", "BA" + small_8bpp.substr(2), "Error: Non-BMP"},
    {"not_bm_whatever_else", "MB" + make_bmp({.bits = 24, .compression = 1}).substr(2), "Error: Non-BMP"},
    {"cut_in_file_header", small_8bpp.substr(0, 10), "Error: Truncated file"},
    {"cut_in_info_header", small_8bpp.substr(0, 40), "Error: Truncated file"},
    {"os2_header_12", make_bmp({.width = 3, .height = 2, .palette = ramp(2), .header_size = 12}),
     "Error: Unsupported header size"},
    {"os2_header_16", make_bmp({.width = 3, .height = 2, .palette = ramp(2), .header_size = 16}),
     "Error: Unsupported header size"},
    {"header_39", with_field(small_8bpp, 14, 39, 4), "Error: Unsupported header size"},
    {"small_header_before_compression", with_field(with_field(small_8bpp, 14, 12, 4), 30, 1, 4),
     "Error: Unsupported header size"},
    {"compressed",
     make_bmp({.width = 3, .height = 2, .palette = ramp(2), .compression = 1}), "Error: compressed"},
    {"compressed_before_depth", make_bmp({.width = 3, .height = 2, .bits = 24, .compression = 1}),
     "Error: compressed"},
    {"depth_1", make_bmp({.width = 3, .height = 2, .bits = 1, .palette = ramp(2)}),
     "Error: Only 8 and 4 bits are supported"},
    {"depth_24", make_bmp({.width = 3, .height = 2, .bits = 24}), "Error: Only 8 and 4 bits are supported"},
    {"depth_0", make_bmp({.width = 3, .height = 2, .bits = 0}), "Error: Only 8 and 4 bits are supported"},
    {"negative_width", with_field(small_8bpp, 18, uint32_t(-3), 4), "Error: Negative width"},
    {"width_minus_one", with_field(small_8bpp, 18, uint32_t(-1), 4), "Error: Negative width"},
    {"store_of_2_gib",
     with_field(with_field(small_8bpp, 18, 65536, 4), 22, 32768, 4), "Error: Image too large"},
    {"height_int32_min", with_field(small_8bpp, 22, 0x80000000u, 4), "Error: Image too large"},
    {"clr_used_4g", with_field(small_8bpp, 46, 0xFFFFFFFFu, 4), "Error: Image too large"},
    {"clr_used_beyond_file", with_field(small_8bpp, 46, 100000, 4), "Error: Truncated file"},
    {"width_int32_max_beyond_file", with_field(with_field(small_8bpp, 18, 0x7FFFFFFF, 4), 22, 1, 4),
     "Error: Truncated file"},
    {"claims_900_mb_in_a_small_file", with_field(with_field(small_8bpp, 18, 30000, 4), 22, 30000, 4),
     "Error: Truncated file"},
    {"info_header_124_beyond_file",
     with_field(small_8bpp.substr(0, 100), 14, 124, 4), "Error: Truncated file"},
    {"palette_cut", small_8bpp.substr(0, 54 + 10), "Error: Truncated file"},
    {"rows_cut_by_one_byte", small_8bpp.substr(0, small_8bpp.size() - 2), "Error: Truncated file"},
    {"rows_start_beyond_file", with_field(small_8bpp, 10, 5000, 4), "Error: Truncated file"},
    // The store is checked with its margin, before the file's length.
    {"cut_after_headers", headers_of_46340_squared, "Error: Truncated file"},
    {"cut_after_headers_margin_too_large", headers_of_46340_squared, "Error: Image too large", 1},
    // 2 x (2^30 - 1) bytes fit; 2 x (2^30 + 1) do not.
    {"cut_after_headers_margin_too_wide",
     with_field(with_field(small_8bpp, 18, 0x3FFFFFFF, 4), 22, 0, 4).substr(0, 54), "Error: Image too large", 1},
    {"cut_after_headers_margin_too_tall",
     with_field(with_field(small_8bpp, 18, 0, 4), 22, 0x3FFFFFFF, 4).substr(0, 54), "Error: Image too large", 1},
    // Each field that load reads, with its top byte set over a value that
    // would load: only the full width gives the message.
    {"off_bits_top_byte", with_field(small_8bpp, 10, 0x01000046, 4), "Error: Truncated file"},
    {"header_size_top_byte", with_field(small_8bpp, 14, 0x01000028, 4), "Error: Truncated file"},
    {"width_top_byte", with_field(small_8bpp, 18, 0x01000003, 4), "Error: Truncated file"},
    {"height_top_byte", with_field(small_8bpp, 22, 0x01000002, 4), "Error: Truncated file"},
    {"depth_264", with_field(small_8bpp, 28, 0x0108, 2), "Error: Only 8 and 4 bits are supported"},
    {"compression_top_byte", with_field(small_8bpp, 30, 0x01000000, 4), "Error: compressed"},
    {"clr_used_top_byte", with_field(small_8bpp, 46, 0x01000004, 4), "Error: Truncated file"},
};
// clang-format on

class RefusedFile : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFile, FailsWithItsMessage) {
  const RefusedCase& c = GetParam();
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp.path("in.bmp"), c.bytes));
  expect_refused(tmp.path("in.bmp"), c.message, c.margin);
}

INSTANTIATE_TEST_SUITE_P(, RefusedFile, testing::ValuesIn(refused_cases), case_name<RefusedCase>);

TEST(BitmapLoad, MissingFileCannotBeOpened) {
  TempDir tmp;
  expect_refused(tmp.path("nowhere.bmp"), "Error: cant open");
}

TEST(BitmapLoad, FolderCannotBeOpened) {
  TempDir tmp;
  expect_refused(tmp.path(""), "Error: cant open");
}

// --- the BMP Suite: every file loads or is refused cleanly

struct SuiteCase {
  std::string name;
  std::string file;     // under tests/data/bmpsuite
  std::string message;  // empty: the file loads
};

// Every file of the suite, as tests/data/bmpsuite/outcomes.txt gives it.
std::vector<SuiteCase> suite_table() {
  std::vector<SuiteCase> cases;
  for (const BmpSuiteFile& f : bmp_suite_files()) cases.push_back({f.name, f.path, f.message});
  return cases;
}

const std::vector<SuiteCase> suite_cases = suite_table();

class SuiteFile : public testing::TestWithParam<SuiteCase> {};

TEST_P(SuiteFile, LoadsOrIsRefusedCleanly) {
  const SuiteCase& c = GetParam();
  const std::string path = data_path("bmpsuite/" + c.file);
  ASSERT_TRUE(file_exists(path)) << path;
  if (!c.message.empty()) {
    expect_refused(path, c.message);
    return;
  }
  Bitmap map(path.c_str(), 0);
  const std::vector<uint8_t> values = pixel_values(map);
  EXPECT_EQ(size_t(map.height()) * size_t(map.row_bytes()) * (map.bits_per_pixel() == 4 ? 2 : 1),
            values.size());
  for (uint8_t v : values) {
    if (v < map.colors()) continue;
    ASSERT_EQ(0, map.palette_color(v).to_int()) << "value " << int(v);
  }
}

INSTANTIATE_TEST_SUITE_P(, SuiteFile, testing::ValuesIn(suite_cases), case_name<SuiteCase>);

TEST(BitmapPalette, ValuesBeyondThePaletteAreBlack) {
  Bitmap map(data_path("bmpsuite/b/pal8badindex.bmp").c_str(), 0);
  int beyond = 0;
  for (uint8_t v : pixel_values(map)) beyond += v >= map.colors();
  EXPECT_LT(0, beyond);
  EXPECT_EQ(0x000000, map.palette_color(unsigned(map.colors())).to_int());
  EXPECT_EQ(0x000000, map.palette_color(255).to_int());
}

#if TERNVALE_STB_PEER
// stb_image expands the same files to RGB, top row first; each pixel must
// have the colour of our value (our rows stay in file order).
class StbPeer : public testing::TestWithParam<std::string> {};

TEST_P(StbPeer, ColoursMatch) {
  const std::string path = data_path("bmpsuite/g/" + GetParam() + ".bmp");
  Bitmap map(path.c_str(), 0);
  int w = 0, h = 0, n = 0;
  std::unique_ptr<uint8_t, void (*)(void*)> rgb(stbi_load(path.c_str(), &w, &h, &n, 3), stbi_image_free);
  ASSERT_TRUE(rgb) << stbi_failure_reason();
  ASSERT_EQ(w, map.width());
  ASSERT_EQ(h, map.height());
  const std::vector<uint8_t> values = pixel_values(map);
  const bool bottom_up = int8_t(read_file(path)[25]) >= 0;  // biHeight's top byte: not negative
  const size_t per_row = map.bits_per_pixel() == 4 ? 2 * size_t(map.row_bytes()) : size_t(w);
  int mismatches = 0;
  for (int y = 0; y < h; y++) {
    const int stb_row = bottom_up ? h - 1 - y : y;
    for (int x = 0; x < w; x++) {
      const uint8_t* p = rgb.get() + 3 * (size_t(stb_row) * size_t(w) + size_t(x));
      const int expected = p[0] << 16 | p[1] << 8 | p[2];
      if (map.palette_color(values[size_t(y) * per_row + size_t(x)]).to_int() != expected) mismatches++;
    }
  }
  EXPECT_EQ(0, mismatches);
}

// The names of the files of g/ that load, "pal8-0" for g/pal8-0.bmp.
std::vector<std::string> good_files_that_load() {
  std::vector<std::string> names;
  for (const BmpSuiteFile& f : bmp_suite_files())
    if (f.loads() && f.path.rfind("g/", 0) == 0) names.push_back(f.path.substr(2, f.path.size() - 6));
  return names;
}

INSTANTIATE_TEST_SUITE_P(, StbPeer, testing::ValuesIn(good_files_that_load()),
                         [](const testing::TestParamInfo<std::string>& row) {
                           std::string name = row.param;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });
#endif

// --- the walks

int calls;
uint8_t stop_at_call(uint8_t /*value*/, int stop) { return ++calls == stop ? 0 : 1; }

struct StopCase {
  std::string name;
  int bits;
  int stop;   // the call that returns 0; 0: none does
  int calls;  // calls expected
};

// clang-format off
const StopCase stop_cases[] = {
    {"first_call_4bpp", 4, 1, 1},  {"first_call_8bpp", 8, 1, 1},  {"high_nibble_ends_walk", 4, 3, 3},
    {"fourth_pixel_8bpp", 8, 4, 4}, {"no_stop_4bpp_sees_spares", 4, 0, 8}, {"no_stop_8bpp", 8, 0, 6},
};
// clang-format on

class VisitStop : public testing::TestWithParam<StopCase> {};

TEST_P(VisitStop, EndsAfterTheCallThatReturns0) {
  const StopCase& c = GetParam();
  TempDir tmp;
  auto map = load_bytes(tmp, make_bmp({.width = 3, .height = 2, .bits = c.bits, .palette = ramp(2)}));
  calls = 0;
  map->visit_pixels(stop_at_call, c.stop);
  EXPECT_EQ(c.calls, calls);
}

INSTANTIATE_TEST_SUITE_P(, VisitStop, testing::ValuesIn(stop_cases), case_name<StopCase>);

uint8_t add_user(uint8_t value, int user) { return uint8_t(value + user); }
uint8_t fifteen_minus(uint8_t value, int /*user*/) { return uint8_t(15 - value); }

struct TransformCase {
  std::string name;
  BmpPlan plan;
  PixelFn fn;
  int user;
  std::vector<uint8_t> after;  // values a walk sees afterwards
};

// clang-format off
const TransformCase transform_cases[] = {
    {"4bpp_results_cut_to_nibbles",
     {.width = 2, .height = 1, .bits = 4, .palette = ramp(16), .values = {1, 14}},
     add_user, 0x10, {1, 14}},
    {"4bpp_byte_1e_becomes_e1", {.width = 2, .height = 1, .bits = 4, .palette = ramp(16), .values = {1, 14}},
     fifteen_minus, 0, {14, 1}},
    {"4bpp_spare_nibble_rewritten",
     {.width = 3, .height = 2, .bits = 4, .palette = ramp(16),
      .values = {0, 1, 2, 3, 4, 5}, .spare_nibble = 6},
     fifteen_minus, 0, {15, 14, 13, 9, 12, 11, 10, 9}},
    {"8bpp_each_pixel",
     {.width = 3, .height = 2, .bits = 8, .palette = ramp(2), .values = {0, 1, 2, 250, 254, 255}},
     add_user, 3, {3, 4, 5, 253, 1, 2}},
};
// clang-format on

class Transform : public testing::TestWithParam<TransformCase> {};

TEST_P(Transform, RewritesEveryValue) {
  const TransformCase& c = GetParam();
  TempDir tmp;
  auto map = load_bytes(tmp, make_bmp(c.plan));
  map->transform_pixels(c.fn, c.user);
  EXPECT_EQ(c.after, pixel_values(*map));
}

INSTANTIATE_TEST_SUITE_P(, Transform, testing::ValuesIn(transform_cases), case_name<TransformCase>);

TEST(BitmapWalk, EmptyImagesCallNothing) {
  TempDir tmp;
  for (int bits : {4, 8}) {
    for (auto [w, h] : {std::pair{0, 3}, std::pair{3, 0}}) {
      auto map = load_bytes(tmp, make_bmp({.width = w, .height = h, .bits = bits, .palette = ramp(2)}));
      calls = 0;
      map->visit_pixels(stop_at_call, 0);
      map->transform_pixels(add_user, 1);
      EXPECT_EQ(0, calls) << bits << " bits, " << w << " x " << h;
    }
  }
}

// --- the read-only type: its store may be the mapped file, so nothing that
// writes it compiles

struct Identity {
  uint8_t operator()(uint8_t value) const { return value; }
};
struct TouchBytes {
  void operator()(uint8_t*, size_t) const {}
};

template <class B>
concept writes_pixels = requires(B& map, PixelFn fn) {
  map.transform_pixels(fn, 0);
};
template <class B>
concept writes_each = requires(B& map) {
  map.transform_each(Identity{});
};
template <class B>
concept writes_row_bytes = requires(B& map) {
  map.transform_row_bytes(TouchBytes{});
};
template <class B>
concept writes_palette = requires(B& map, const Rgb* items) {
  map.set_palette(items, 1);
};
template <class B>
concept writes_store = requires(B& map) {
  map.fill_margin(0);
  map.create_storage(1, 1, 0);
};
template <class B>
concept writes_through_addresses = requires(B& map) {
  *map.pixel_address(0, 0) = 0;
  *map.image_origin() = 0;
};

static_assert(writes_pixels<Bitmap> && writes_each<Bitmap> && writes_row_bytes<Bitmap> &&
              writes_palette<Bitmap> && writes_store<Bitmap> && writes_through_addresses<Bitmap>);
static_assert(!writes_pixels<ReadOnlyBitmap> && !writes_each<ReadOnlyBitmap> &&
              !writes_row_bytes<ReadOnlyBitmap> && !writes_palette<ReadOnlyBitmap> &&
              !writes_store<ReadOnlyBitmap> && !writes_through_addresses<ReadOnlyBitmap>);
static_assert(!writes_through_addresses<const Bitmap>, "a const Bitmap hands out const bytes");
static_assert(std::is_convertible_v<Bitmap&, const ReadOnlyBitmap&>,
              "whatever reads an image reads a Bitmap");

// --- margins (the tools use none; the library keeps an 8-bit image inside one)

TEST(BitmapMargin, EightBitImageSitsInsideBytesOf0xFF) {
  TempDir tmp;
  const BmpPlan plan{.width = 3, .height = 2, .bits = 8, .palette = ramp(4), .values = {0, 1, 2, 3, 0, 1}};
  auto map = load_bytes(tmp, make_bmp(plan), 2);
  EXPECT_EQ(3, map->width());
  EXPECT_EQ(7, map->full_width());
  EXPECT_EQ(2, map->margin());
  int margin_bytes = 0;
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 7; x++)
      if (*map->pixel_address(x, y) == 0xFF) margin_bytes++;
  EXPECT_EQ(7 * 6 - 6, margin_bytes);
  EXPECT_EQ(walk_values(plan), pixel_values(*map));
  EXPECT_EQ(row_bytes_for(plan), row_bytes_of(*map));
  map->transform_pixels(add_user, 0);
  map->fill_margin(7);
  EXPECT_EQ(7, *map->pixel_address(0, 0));
  EXPECT_EQ(7, *map->pixel_address(6, 5));
  EXPECT_EQ(walk_values(plan), pixel_values(*map));
  EXPECT_TRUE(saved_form(plan) == saved_bytes(tmp, *map));
}

// The byte walk rewrites the image's bytes, whole rows at a time, and never
// the margin; at 4 bits it hands out whole bytes, spare nibbles included.
TEST(BitmapMargin, RowBytesAreTheImageOnly) {
  TempDir tmp;
  // clang-format off
  const BmpPlan plans[] = {
      {.width = 3, .height = 4, .bits = 8, .palette = ramp(4), .values = pattern(12, 4)},
      {.width = 5, .height = 3, .bits = 4, .palette = ramp(16), .values = pattern(15, 16),
       .spare_nibble = 0xC},
  };
  // clang-format on
  for (const BmpPlan& plan : plans) {
    auto map = load_bytes(tmp, make_bmp(plan), 1);
    size_t runs = 0;
    map->transform_row_bytes([&runs](uint8_t* bytes, size_t n) {
      runs++;
      for (size_t i = 0; i < n; i++) bytes[i] = uint8_t(bytes[i] ^ 0x33);
    });
    EXPECT_EQ(plan.bits == 8 ? 4u : 1u, runs) << "a margin parts the rows; without one they are one run";
    std::vector<uint8_t> changed = row_bytes_for(plan);
    for (uint8_t& b : changed) b = uint8_t(b ^ 0x33);
    EXPECT_EQ(changed, row_bytes_of(*map));
    if (plan.bits == 8) {
      for (int x = 0; x < map->full_width(); x++) EXPECT_EQ(0xFF, *map->pixel_address(x, 0));
      EXPECT_EQ(0xFF, *map->pixel_address(0, 1));
      EXPECT_EQ(0xFF, *map->pixel_address(4, 1));
    }
  }
}

TEST(BitmapMargin, FourBitImageLoadsWithout) {
  TempDir tmp;
  auto map = load_bytes(tmp, make_bmp({.width = 3, .height = 2, .bits = 4, .palette = ramp(2)}), 2);
  EXPECT_EQ(0, map->margin());
  EXPECT_EQ(3, map->full_width());
}

// A new store replaces the one the image holds, which is released: the
// sanitizer build reports it otherwise, as a leak.
TEST(BitmapMargin, NewStoreReplacesTheOld) {
  TempDir tmp;
  auto map = load_bytes(tmp, make_bmp({.width = 3, .height = 2, .bits = 8, .palette = ramp(4),
                                       .values = {0, 1, 2, 3, 0, 1}}));
  map->create_storage(4, 5, 1);
  EXPECT_EQ(4, map->width());
  EXPECT_EQ(5, map->height());
  EXPECT_EQ(6, map->full_width());
  EXPECT_EQ(1, map->margin());
  map->fill_margin(0xFF);
  map->transform_pixels([](uint8_t, int user) { return uint8_t(user); }, 2);  // the new store is uninitialised
  const BmpPlan plan{.width = 4, .height = 5, .bits = 8, .palette = ramp(4), .values = std::vector<uint8_t>(20, 2)};
  EXPECT_EQ(walk_values(plan), pixel_values(*map));
  EXPECT_EQ(0xFF, *map->pixel_address(0, 0));
  EXPECT_EQ(0xFF, *map->pixel_address(5, 6));
  EXPECT_TRUE(saved_form(plan) == saved_bytes(tmp, *map));
}

TEST(BitmapMargin, NoMarginFillChangesNothing) {
  TempDir tmp;
  const BmpPlan plan{.width = 3, .height = 2, .bits = 8, .palette = ramp(4), .values = {0, 1, 2, 3, 0, 1}};
  auto map = load_bytes(tmp, make_bmp(plan));
  map->fill_margin(0x55);
  EXPECT_TRUE(saved_form(plan) == saved_bytes(tmp, *map));
}

// --- the palette

const BmpPlan palette_spec{.width = 1,
                           .height = 1,
                           .bits = 8,
                           .palette = {0x000001, 0x7FAABBCC, 0x000003, 0x123456, 0x000005, 0x000006, 0x000007,
                                       0x123456, 0x33AABBCC, 0x0000FF},
                           .clr_used = 8};  // entries 8 and 9 are in the file but not in the palette

struct ColorCase {
  std::string name;
  unsigned index;
  int color;
};

// clang-format off
const ColorCase color_cases[] = {
    {"entry_5",
     5, 0x000006}, {"index_0x105_is_entry_5", 0x105, 0x000006}, {"reserved_byte_not_part", 1, 0xAABBCC},
    {"beyond_count_is_black", 8, 0x000000}, {"index_255_is_black", 255, 0x000000},
};
// clang-format on

class PaletteColor : public testing::TestWithParam<ColorCase> {};

TEST_P(PaletteColor, ReadsTheEntry) {
  TempDir tmp;
  auto map = load_bytes(tmp, make_bmp(palette_spec));
  EXPECT_EQ(GetParam().color, map->palette_color(GetParam().index).to_int());
}

INSTANTIATE_TEST_SUITE_P(, PaletteColor, testing::ValuesIn(color_cases), case_name<ColorCase>);

struct FindCase {
  std::string name;
  int wanted;
  int index;
  int entries = -1;  // the first entries searched; -1: all
};

// clang-format off
const FindCase find_cases[] = {
    {"lowest_of_two_entries", 0x123456, 3},
    {"reserved_byte_ignored", 0xAABBCC, 1},
    {"first_entry", 0x000001, 0},
    {"absent_colour", 0x654321, -1},
    {"beyond_count_not_searched", 0x0000FF, -1},
    {"within_the_entries_asked", 0x123456, 3, 4},
    {"beyond_the_entries_asked", 0x123456, -1, 3},
    {"more_entries_asked_than_there_are", 0x0000FF, -1, 1000},
};
// clang-format on

class FindColor : public testing::TestWithParam<FindCase> {};

TEST_P(FindColor, GivesTheLowestMatchingEntry) {
  TempDir tmp;
  auto map = load_bytes(tmp, make_bmp(palette_spec));
  const FindCase& c = GetParam();
  EXPECT_EQ(c.index, c.entries < 0 ? map->find_color(Rgb(c.wanted)) : map->find_color(Rgb(c.wanted), c.entries));
}

INSTANTIATE_TEST_SUITE_P(, FindColor, testing::ValuesIn(find_cases), case_name<FindCase>);

struct SetPaletteCase {
  std::string name;
  int count;
  int written;  // entries that get the new colours
};

// clang-format off
const SetPaletteCase set_palette_cases[] = {
    {"more_items_than_entries", 20, 16}, {"fewer_items", 5, 5}, {"count_0", 0, 0}, {"negative_count", -3, 0},
};
// clang-format on

class SetPalette : public testing::TestWithParam<SetPaletteCase> {};

TEST_P(SetPalette, WritesColoursAndKeepsReservedBytes) {
  const SetPaletteCase& c = GetParam();
  std::vector<uint32_t> old_colors;
  for (uint32_t i = 0; i < 16; i++) old_colors.push_back(i << 24 | 0x101010 * i);
  TempDir tmp;
  auto map = load_bytes(tmp, make_bmp({.width = 2, .height = 1, .bits = 4, .palette = old_colors}));
  std::vector<Rgb> items;
  for (int i = 0; i < 20; i++) items.push_back(Rgb(0xF00000 + i));
  map->set_palette(items.data(), c.count);
  std::vector<uint32_t> expected = old_colors;
  for (int i = 0; i < c.written; i++)
    expected[size_t(i)] = (old_colors[size_t(i)] & 0xFF000000) | uint32_t(0xF00000 + i);
  EXPECT_EQ(16, map->colors());
  EXPECT_TRUE(saved_form({.width = 2, .height = 1, .bits = 4, .palette = expected}) ==
              saved_bytes(tmp, *map));
}

INSTANTIATE_TEST_SUITE_P(, SetPalette, testing::ValuesIn(set_palette_cases), case_name<SetPaletteCase>);

// --- saving over a file that exists

struct OverwriteCase {
  std::string name;
  std::string old_bytes;
};

const OverwriteCase overwrite_cases[] = {
    {"longer_file_is_cut", std::string(100000, 'x')},
    {"shorter_file_grows", "BM"},
    {"empty_file", ""},
};

class SaveOverExisting : public testing::TestWithParam<OverwriteCase> {};

TEST_P(SaveOverExisting, LeavesOnlyTheNewBytes) {
  TempDir tmp;
  const BmpPlan plan = {.width = 37, .height = 21, .bits = 8, .palette = ramp(7), .values = pattern(777, 7)};
  auto map = load_bytes(tmp, make_bmp(plan));
  write_file(tmp.path("out.bmp"), GetParam().old_bytes);
  EXPECT_TRUE(saved_form(plan) == saved_bytes(tmp, *map));
}

INSTANTIATE_TEST_SUITE_P(, SaveOverExisting, testing::ValuesIn(overwrite_cases), case_name<OverwriteCase>);

TEST(BitmapSave, SavingOverItsOwnFileKeepsTheImage) {
  TempDir tmp;
  const BmpPlan plan = {.width = 5, .height = 3, .bits = 4, .palette = ramp(16), .values = pattern(15, 16),
                        .spare_nibble = 3, .pad_byte = 0xEE};
  auto map = load_bytes(tmp, make_bmp(plan));
  map->save(tmp.path("in.bmp").c_str());
  EXPECT_TRUE(saved_form(plan) == read_file(tmp.path("in.bmp")));
}

// --- save failures

TEST(BitmapSave, FolderThatDoesNotExistCannotBeOpened) {
  TempDir tmp;
  auto map = load_bytes(tmp, small_8bpp);
  testing::internal::CaptureStdout();
  EXPECT_THROW(map->save(tmp.path("no/such/folder.bmp").c_str()), const char*);
  EXPECT_EQ("Error: cant open\n", without_cr(testing::internal::GetCapturedStdout()));
}

#ifndef _WIN32
TEST(BitmapSave, FullDiskIsReported) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir tmp;
  auto map = load_bytes(tmp, small_8bpp);
  testing::internal::CaptureStdout();
  std::string thrown;
  try {
    map->save("/dev/full");
  } catch (const char* text) {
    thrown = text;
  }
  EXPECT_EQ("Error: cant write\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ("Error: cant write", thrown);
}

// Regression: a write refused part way (here by a file size limit) left a
// cut-off file where the old output was. The output is replaced only once
// complete, so it stays as it was, and nothing else is left in its folder.
TEST(BitmapSave, FailedWriteLeavesTheOldFile) {
  TempDir tmp;
  const BmpPlan plan = {.width = 64, .height = 64, .bits = 8, .palette = ramp(256), .values = pattern(4096, 256)};
  auto map = load_bytes(tmp, make_bmp(plan));
  const std::string old_file(20000, 'x');
  write_file(tmp.path("out.bmp"), old_file);
  constexpr rlim_t limit = 3000;
  struct rlimit saved {};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  struct rlimit lowered = saved;
  lowered.rlim_cur = limit;
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &lowered));
  testing::internal::CaptureStdout();
  std::string thrown;
  try {
    map->save(tmp.path("out.bmp").c_str());
  } catch (const char* text) {
    thrown = text;
  }
  std::string out = testing::internal::GetCapturedStdout();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ("Error: cant write\n", out);
  EXPECT_EQ("Error: cant write", thrown);
  EXPECT_TRUE(old_file == read_file(tmp.path("out.bmp")));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{"in.bmp", "out.bmp"}), left);
}

// Read and write for everyone the umask lets through, as for any new file.
TEST(BitmapSave, NewFileTakesTheUmask) {
  TempDir tmp;
  auto map = load_bytes(tmp, small_8bpp);
  for (mode_t mask : {mode_t(022), mode_t(077)}) {
    const mode_t saved = umask(mask);
    const std::string path = tmp.path("out" + std::to_string(mask) + ".bmp");
    map->save(path.c_str());
    umask(saved);
    struct stat st {};
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0666u & ~mask, st.st_mode & 07777u) << "umask " << std::oct << mask;
  }
}

// A mapped file cut short while it is read: within the last page the system
// shows the lost bytes as zeros, so only the file's size can tell.
struct CutCase {
  std::string name;
  size_t cut;  // bytes taken off the end after the load
  bool read_only;
  bool fails;
};

// 100 x 100 at 8 bits: 1078 bytes of headers and palette, 10000 of rows.
const std::string rows_of_pages = make_bmp({.width = 100, .height = 100, .bits = 8, .palette = ramp(256),
                                            .values = pattern(10000, 256)});

// clang-format off
const CutCase cut_cases[] = {
    {"whole", 0, true, false},
    {"last_byte", 1, true, true},
    {"within_the_last_page", 60, true, true},
    {"to_the_palette", 10000, true, true},
    {"own_store_is_no_file", 60, false, false},
};
// clang-format on

class CutWhileMapped : public testing::TestWithParam<CutCase> {};

TEST_P(CutWhileMapped, IsAShortFile) {
  const CutCase& c = GetParam();
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp.path("in.bmp"), rows_of_pages));
  std::unique_ptr<ReadOnlyBitmap> map;
  if (c.read_only) {
    map = std::make_unique<ReadOnlyBitmap>(tmp.path("in.bmp").c_str(), 0);
  } else {
    map = std::make_unique<Bitmap>(tmp.path("in.bmp").c_str(), 0);
  }
  ASSERT_EQ(0, truncate(tmp.path("in.bmp").c_str(), off_t(rows_of_pages.size() - c.cut)));
  testing::internal::CaptureStdout();
  std::string thrown = "(nothing thrown)";
  try {
    map->check_not_cut_short();
  } catch (const char* text) {
    thrown = text;
  }
  EXPECT_EQ(c.fails ? "Error: Truncated file\n" : "", testing::internal::GetCapturedStdout());
  EXPECT_EQ(c.fails ? "Error: Truncated file" : "(nothing thrown)", thrown);
}

INSTANTIATE_TEST_SUITE_P(, CutWhileMapped, testing::ValuesIn(cut_cases), case_name<CutCase>);

// A cut past the first page while the mapped rows are read raises SIGBUS.
// Whichever tool reads them, and whether it knows the store is the file or
// not, the run ends as for a truncated file: the library's message on
// standard output, its status, and no temporary file of an output left.
struct LostPagesCase {
  std::string name;
  BmpPlan plan;
  void (*read)(const ReadOnlyBitmap& map, const TempDir& tmp);
};

uint8_t go_on(uint8_t, int) { return 1; }

// clang-format off
const LostPagesCase lost_pages_cases[] = {
    {"visit_pixels_8_bits", {.width = 4096, .height = 8, .palette = ramp(4), .values = pattern(32768, 4)},
     [](const ReadOnlyBitmap& map, const TempDir&) { map.visit_pixels(go_on, 0); }},
    // rows of 4095 bytes, each padded with one
    {"visit_pixels_4_bits_padded", {.width = 8189, .height = 8, .bits = 4, .palette = ramp(16),
                                    .values = pattern(65512, 16)},
     [](const ReadOnlyBitmap& map, const TempDir&) { map.visit_pixels(go_on, 0); }},
    {"visit_row_bytes", {.width = 4095, .height = 8, .palette = ramp(4), .values = pattern(32760, 4)},
     [](const ReadOnlyBitmap& map, const TempDir&) {
       volatile uint8_t last = 0;  // every byte is read
       map.visit_row_bytes([&](const uint8_t* bytes, size_t n) {
         for (size_t i = 0; i < n; i++) last = bytes[i];
       });
     }},
    {"save", {.width = 4095, .height = 8, .palette = ramp(4), .values = pattern(32760, 4)},
     [](const ReadOnlyBitmap& map, const TempDir& tmp) { map.save(tmp.path("out.bmp").c_str()); }},
};
// clang-format on

class LostPagesDeathTest : public testing::TestWithParam<LostPagesCase> {};

TEST_P(LostPagesDeathTest, EndTheRunAsATruncatedFile) {
  const LostPagesCase& c = GetParam();
  TempDir tmp;
  const std::string path = tmp.path("in.bmp");
  ASSERT_TRUE(write_file(path, make_bmp(c.plan)));
  EXPECT_EXIT(
      {
        ReadOnlyBitmap map(path.c_str(), 0);
        std::filesystem::resize_file(path, 100);
        dup2(STDERR_FILENO, STDOUT_FILENO);  // the message, where the death test reads it
        c.read(map, tmp);
        std::exit(0);
      },
      testing::ExitedWithCode(bitmap_failure_status), "^Error: Truncated file\n$");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) left.push_back(entry.path().filename());
  EXPECT_EQ(std::vector<std::string>{"in.bmp"}, left);
}

INSTANTIATE_TEST_SUITE_P(, LostPagesDeathTest, testing::ValuesIn(lost_pages_cases), case_name<LostPagesCase>);

// A stream is read in chunks of 2 MiB, given back as the rows leave them:
// images beyond a chunk load from a pipe as from a file, whatever their rows'
// padding and place.
struct StreamCase {
  std::string name;
  BmpPlan plan;
  int pattern;  // plan.values are pattern(pixels, this), made when the case runs
  int margin = 0;
};

// clang-format off
const StreamCase stream_cases[] = {
    {"padded_8bit_rows_across_chunks", {.width = 1999, .height = 1500, .bits = 8, .palette = ramp(256),
                                        .pad_byte = 0x5A}, 256},
    {"odd_4bit_rows_across_chunks", {.width = 3001, .height = -1500, .bits = 4, .palette = ramp(16),
                                     .spare_nibble = 5, .pad_byte = 0x5A}, 16},
    {"rows_from_within_the_palette", {.width = 2048, .height = 1100, .bits = 8, .palette = ramp(256),
                                      .off_bits = 60}, 256},
    {"rows_after_a_gap_of_chunks", {.width = 64, .height = 64, .bits = 8, .palette = ramp(256),
                                    .gap = 5u << 20}, 256},
    {"margin_around_rows_across_chunks", {.width = 1999, .height = 1500, .bits = 8, .palette = ramp(256)},
     256, 3},
};
// clang-format on

// The bytes through a pipe, fed by a process of its own; the loader opens it
// as /dev/fd/N.
std::unique_ptr<Bitmap> load_piped(const std::string& bytes, int margin) {
  int ends[2];
  if (pipe(ends) != 0) return nullptr;
  pid_t writer = fork();
  if (writer == 0) {
    close(ends[0]);
    for (size_t done = 0; done < bytes.size();) {
      ssize_t put = write(ends[1], bytes.data() + done, bytes.size() - done);
      if (put <= 0) break;
      done += size_t(put);
    }
    _exit(0);
  }
  close(ends[1]);
  std::unique_ptr<Bitmap> map;
  try {
    map = std::make_unique<Bitmap>(("/dev/fd/" + std::to_string(ends[0])).c_str(), margin);
  } catch (const char*) {
  }
  close(ends[0]);
  waitpid(writer, nullptr, 0);
  return map;
}

class StreamLoad : public testing::TestWithParam<StreamCase> {};

TEST_P(StreamLoad, GivesTheImageOfTheFile) {
  const StreamCase& c = GetParam();
  const std::string bytes = make_bmp(with_pattern(c.plan, c.pattern));
  TempDir tmp;
  auto from_file = load_bytes(tmp, bytes, c.margin);
  auto from_pipe = load_piped(bytes, c.margin);
  ASSERT_NE(nullptr, from_pipe);
  EXPECT_EQ(from_file->colors(), from_pipe->colors());
  EXPECT_TRUE(pixel_values(*from_file) == pixel_values(*from_pipe)) << "pixel values differ";
  EXPECT_TRUE(row_bytes_of(*from_file) == row_bytes_of(*from_pipe)) << "row bytes differ";
  const size_t stored = size_t(from_file->row_bytes()) * size_t(from_file->height() + 2 * c.margin);
  EXPECT_EQ(0, std::memcmp(from_file->pixel_address(0, 0), from_pipe->pixel_address(0, 0), stored))
      << "stores differ, margin included";
  EXPECT_TRUE(saved_bytes(tmp, *from_file) == saved_bytes(tmp, *from_pipe)) << "saved files differ";
}

INSTANTIATE_TEST_SUITE_P(, StreamLoad, testing::ValuesIn(stream_cases), case_name<StreamCase>);

TEST(BitmapSave, ReplacedFileKeepsItsMode) {
  TempDir tmp;
  auto map = load_bytes(tmp, small_8bpp);
  const std::string path = tmp.path("out.bmp");
  write_file(path, "old");
  ASSERT_EQ(0, chmod(path.c_str(), 0640));
  map->save(path.c_str());
  struct stat st {};
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777u);
  EXPECT_NE("old", read_file(path));
}
#endif

}  // namespace
