// palcount_test.cpp - the byte-wise counts against the plain pixel walk.
#include "histogram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "bmp_builder.h"
#include "case_name.h"
#include "test_files.h"

namespace {

std::vector<uint32_t> ramp(int n) {
  std::vector<uint32_t> colors;
  for (int i = 0; i < n; i++) colors.push_back(uint32_t(i * 0x010203) & 0xFFFFFF);
  return colors;
}

// n values in runs of run_length, cycling through modulo values.
std::vector<uint8_t> runs(int64_t n, int64_t run_length, int modulo) {
  std::vector<uint8_t> values;
  for (int64_t i = 0; i < n; i++) values.push_back(uint8_t((i / run_length * 37 + 11) % modulo));
  return values;
}

// n values of modulo that look like noise: nearly every pair of them occurs.
std::vector<uint8_t> noise(int64_t n, int modulo) {
  std::vector<uint8_t> values;
  uint64_t state = 12345;
  for (int64_t i = 0; i < n; i++) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    values.push_back(uint8_t((state >> 33) % uint64_t(modulo)));
  }
  return values;
}

// Values made when a test needs them (large ones would slow every test
// process down if the tables held them): n of them, in runs of run_length or,
// with run_length 0, as noise.
struct Values {
  int64_t n;
  int64_t run_length;
  int modulo;
};

std::vector<uint8_t> made(const std::vector<Values>& pieces) {
  std::vector<uint8_t> values;
  for (const Values& v : pieces) {
    std::vector<uint8_t> piece = v.run_length == 0 ? noise(v.n, v.modulo) : runs(v.n, v.run_length, v.modulo);
    values.insert(values.end(), piece.begin(), piece.end());
  }
  return values;
}

std::unique_ptr<Bitmap> load_spec(const TempDir& tmp, const BmpPlan& plan, int margin) {
  write_file(tmp.path("in.bmp"), make_bmp(plan));
  return std::make_unique<Bitmap>(tmp.path("in.bmp").c_str(), margin);
}

// The same file loaded as palcount loads it: where it can be, the store is the file.
std::unique_ptr<ReadOnlyBitmap> view_spec(const TempDir& tmp, int margin) {
  return std::make_unique<ReadOnlyBitmap>(tmp.path("in.bmp").c_str(), margin);
}

int walked[256];
uint8_t count_walked(uint8_t value, int /*user*/) {
  walked[value]++;
  return 1;
}

// The counts of the plain walk through a callback, one value at a time.
std::vector<int> walk_counts(const ReadOnlyBitmap& map) {
  for (int& c : walked) c = 0;
  map.visit_pixels(count_walked, 0);
  return std::vector<int>(walked, walked + 256);
}

std::vector<int> byte_wise_counts(const ReadOnlyBitmap& map) {
  int counts[256];
  for (int& c : counts) c = -1;  // every entry must be written
  count_values(map, counts);
  return std::vector<int>(counts, counts + 256);
}

struct CountCase {
  std::string name;
  BmpPlan plan;
  int margin = 0;
  std::vector<Values> values = {};  // the image's values, when the BmpPlan has none
};

// clang-format off
const CountCase count_cases[] = {
    // Lengths around the 16-byte steps, so that the bytes after the last step count too.
    {"8bpp_1_byte", {.width = 1, .height = 1, .palette = ramp(256), .values = {200}}},
    {"8bpp_15_bytes", {.width = 15, .height = 1, .palette = ramp(256), .values = runs(15, 1, 256)}},
    {"8bpp_16_bytes", {.width = 4, .height = 4, .palette = ramp(256), .values = runs(16, 1, 256)}},
    {"8bpp_17_bytes", {.width = 17, .height = 1, .palette = ramp(256), .values = runs(17, 1, 256)}},
    {"8bpp_odd_rows_with_padding", {.width = 13, .height = 5, .palette = ramp(256), .values = runs(65, 2, 256)}},
    {"8bpp_every_value", {.width = 256, .height = 3, .palette = ramp(256), .values = runs(768, 1, 256)}},
    {"8bpp_one_long_run", {.width = 1000, .height = 7, .palette = ramp(4), .values = runs(7000, 7000, 4)}},
    {"8bpp_runs_of_5", {.width = 301, .height = 9, .palette = ramp(256), .values = runs(2709, 5, 256)}},
    {"8bpp_values_beyond_palette", {.width = 9, .height = 2, .palette = ramp(2), .values = runs(18, 1, 256)}},
    {"8bpp_with_margin_walks_the_image_only",
     {.width = 11, .height = 3, .palette = ramp(256), .values = runs(33, 3, 200)}, 2},
    {"4bpp_even_width", {.width = 8, .height = 3, .bits = 4, .palette = ramp(16), .values = runs(24, 1, 16)}},
    {"4bpp_odd_width_spare_0", {.width = 3, .height = 2, .bits = 4, .palette = ramp(16), .values = runs(6, 6, 16)}},
    {"4bpp_odd_width_spare_9",
     {.width = 17, .height = 6, .bits = 4, .palette = ramp(16), .values = runs(102, 3, 16), .spare_nibble = 9}},
    {"4bpp_width_1", {.width = 1, .height = 5, .bits = 4, .palette = ramp(16), .values = runs(5, 1, 16),
                      .spare_nibble = 15}},
    {"4bpp_one_long_run", {.width = 999, .height = 4, .bits = 4, .palette = ramp(16), .values = runs(3996, 3996, 16),
                           .spare_nibble = 3}},
    // Tall images of narrow rows with padding between them, handed out in
    // batches of rows: rows of 1, 2 and 3 bytes over several batches.
    {"8bpp_tall_width_1", {.width = 1, .height = 9001, .palette = ramp(256), .pad_byte = 0xEE}, 0, {{9001, 3, 256}}},
    {"8bpp_tall_width_2", {.width = 2, .height = 5003, .palette = ramp(256), .pad_byte = 0x11}, 0, {{10006, 1, 256}}},
    {"8bpp_tall_width_3", {.width = 3, .height = 4099, .palette = ramp(256), .pad_byte = 0xEE}, 0, {{12297, 4, 256}}},
    {"8bpp_tall_width_3_with_margin", {.width = 3, .height = 4099, .palette = ramp(256)}, 1, {{12297, 2, 256}}},
    {"4bpp_tall_width_1", {.width = 1, .height = 9001, .bits = 4, .palette = ramp(16), .spare_nibble = 5,
                           .pad_byte = 0x77}, 0, {{9001, 3, 16}}},
    {"4bpp_tall_width_3", {.width = 3, .height = 5003, .bits = 4, .palette = ramp(16), .spare_nibble = 11,
                           .pad_byte = 0x77}, 0, {{15009, 2, 16}}},
    {"4bpp_tall_width_6", {.width = 6, .height = 4099, .bits = 4, .palette = ramp(16), .pad_byte = 0xAB}, 0,
     {{24594, 5, 16}}},
    {"width_0", {.width = 0, .height = 4, .palette = ramp(2)}},
    {"height_0", {.width = 5, .height = 0, .bits = 4, .palette = ramp(2)}},
    // Large enough to be counted two bytes at a time, in one run and row by row.
    {"8bpp_large_map", {.width = 3000, .height = 3001, .palette = ramp(256)}, 0, {{9003000, 40, 27}}},
    {"8bpp_large_map_padded_rows", {.width = 2999, .height = 3001, .palette = ramp(256), .pad_byte = 0xEE}, 0,
     {{8999999, 13, 27}}},
    {"8bpp_large_noise", {.width = 3000, .height = 3001, .palette = ramp(256)}, 0, {{9003000, 0, 256}}},
    // Large enough for pairs, in batches of narrow rows.
    {"8bpp_large_tall_width_1", {.width = 1, .height = 9000001, .palette = ramp(256), .pad_byte = 0x5A}, 0,
     {{9000001, 17, 27}}},
    {"4bpp_large_tall_width_5",
     {.width = 5, .height = 3000001, .bits = 4, .palette = ramp(16), .spare_nibble = 6, .pad_byte = 0x99}, 0,
     {{15000005, 23, 16}}},
    {"4bpp_large_odd_width_padded_rows",
     {.width = 6001, .height = 3000, .bits = 4, .palette = ramp(16), .spare_nibble = 7, .pad_byte = 0x99}, 0,
     {{18003000, 50, 16}}},
    {"4bpp_large_odd_width_one_run",
     {.width = 8191, .height = 2300, .bits = 4, .palette = ramp(16), .spare_nibble = 12}, 0, {{18839300, 9, 16}}},
};
// clang-format on

// The counts of the values the image was built from, one per pixel.
std::vector<int> built_counts(const BmpPlan& plan) {
  std::vector<int> counts(256, 0);
  const int64_t pixels = int64_t(plan.width) * (plan.height < 0 ? -int64_t(plan.height) : plan.height);
  for (int64_t i = 0; i < pixels; i++) counts[i < int64_t(plan.values.size()) ? plan.values[size_t(i)] : 0]++;
  return counts;
}

class CountValues : public testing::TestWithParam<CountCase> {};

TEST_P(CountValues, CountEveryPixelOnce) {
  const CountCase& c = GetParam();
  BmpPlan plan = c.plan;
  if (!c.values.empty()) plan.values = made(c.values);
  TempDir tmp;
  auto map = load_spec(tmp, plan, c.margin);
  EXPECT_EQ(built_counts(plan), byte_wise_counts(*map));
  if (plan.bits == 8) {
    EXPECT_EQ(walk_counts(*map), byte_wise_counts(*map));
  }
  auto view = view_spec(tmp, c.margin);
  EXPECT_EQ(built_counts(plan), byte_wise_counts(*view)) << "read-only load";
}

INSTANTIATE_TEST_SUITE_P(, CountValues, testing::ValuesIn(count_cases), case_name<CountCase>);

// count_bytes against one increment per byte, over lengths and contents that
// take each of its ways: byte by byte, two bytes at a time, a change from the
// one to the other within the first MiB, and the bytes after the last step.
struct BytesCase {
  std::string name;
  std::vector<Values> bytes;
};

constexpr int64_t mib = int64_t(1) << 20;

// clang-format off
const BytesCase bytes_cases[] = {
    {"empty", {}},
    {"small_runs", {{100003, 7, 256}}},
    {"large_runs", {{9 * mib + 13, 21, 30}}},
    {"large_one_value", {{9 * mib + 7, 1 << 30, 256}}},
    {"large_noise", {{9 * mib + 5, 0, 256}}},
    {"large_few_values_at_random", {{9 * mib + 1, 0, 16}}},
    {"noise_after_the_first_mib", {{mib, 33, 9}, {8 * mib, 0, 256}}},
    {"runs_after_noise", {{2 * mib, 0, 256}, {7 * mib + 11, 100, 256}}},
    {"noise_in_the_first_mib_only", {{16 * 1024, 9, 30}, {mib, 0, 256}, {8 * mib, 9, 30}}},
};
// clang-format on

class CountBytes : public testing::TestWithParam<BytesCase> {};

TEST_P(CountBytes, CountsEveryByteOnce) {
  const std::vector<uint8_t> bytes = made(GetParam().bytes);
  std::vector<uint32_t> expected(256, 0);
  for (uint8_t b : bytes) expected[b]++;
  std::vector<uint32_t> counts(256, 0xFFFFFFFF);  // every entry must be written
  count_bytes(bytes.data(), bytes.size(), counts.data());
  EXPECT_EQ(expected, counts);
}

INSTANTIATE_TEST_SUITE_P(, CountBytes, testing::ValuesIn(bytes_cases), case_name<BytesCase>);

// Regression: the spare nibble of each odd-width row was counted as a pixel,
// so the shares added up to more than 100 %.
TEST(CountValuesFourBit, SpareNibblesAreNotPixels) {
  TempDir tmp;
  auto map = load_spec(tmp, {.width = 3, .height = 2, .bits = 4, .palette = ramp(2), .values = {1, 1, 1, 1, 1, 1},
                             .spare_nibble = 1},
                       0);
  std::vector<int> counts = byte_wise_counts(*map);
  EXPECT_EQ(0, counts[0]);
  EXPECT_EQ(6, counts[1]);
}

// palcount loads read-only: the rows are then the mapped file, at either
// depth and with padding or without. Another program cutting the file short
// under the count must end the run with the truncated-file error, not a
// crash, with nothing asked of palcount: the library guards its mapping.
#if !defined(_WIN32)
TEST(CountValuesDeathTest, FileCutShortWhileCountedIsATruncatedFile) {
  const BmpPlan plans[] = {
      {.width = 4096, .height = 8, .palette = ramp(4), .values = runs(32768, 3, 4)},
      // rows of 4095 bytes, each padded with one
      {.width = 8189, .height = 8, .bits = 4, .palette = ramp(16), .values = runs(65512, 5, 16)},
  };
  for (const BmpPlan& plan : plans) {
    TempDir tmp;
    write_file(tmp.path("in.bmp"), make_bmp(plan));
    const std::string path = tmp.path("in.bmp");
    EXPECT_EXIT(
        {
          ReadOnlyBitmap map(path.c_str(), 0);
          std::filesystem::resize_file(path, 100);
          dup2(STDERR_FILENO, STDOUT_FILENO);  // the message, where the death test reads it
          byte_wise_counts(map);
          std::exit(0);
        },
        testing::ExitedWithCode(bitmap_failure_status), "^Error: Truncated file\n$")
        << plan.bits << " bits";
  }
}
#endif

}  // namespace
