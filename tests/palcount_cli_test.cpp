// palcount_cli_test.cpp - palcount run end to end, one row per run.
#include <cstdio>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "bmp_suite.h"
#include "case_name.h"
#include "cli_run.h"
#include "test_files.h"

namespace {

const std::string usage_text =
    "palcount - Calculate color distribution for image file. $Revision: 1.4 $\n"
    "Usage: palcount <bmp_file>\n"
    "This utility is part of the Ternvale map suite (https://ternvale.example/) "
    "and may be redistributed only under the MIT licence, with this notice.\n";

// The table palcount must print for an uncompressed 4- or 8-bit file, worked
// out here from the file's bytes alone: the palette follows the info header,
// a 4-bit row holds two pixels a byte, high nibble first (the low nibble of
// an odd width's last byte is padding), the shares are of width x height.
std::string expected_table(const std::string& file) {
  const BmpLayout l = bmp_layout(file);
  int counts[256] = {};
  for (size_t y = 0; y < l.rows; y++) {
    for (size_t i = 0; i < l.row_bytes; i++) {
      const uint8_t byte = uint8_t(file.at(l.rows_at + y * l.stride + i));
      if (l.bits == 8) {
        counts[byte]++;
      } else {
        counts[byte >> 4]++;
        if (2 * i + 1 < size_t(l.width)) counts[byte & 0x0F]++;
      }
    }
  }
  std::string out;
  for (uint32_t v = 0; v < 256; v++) {
    if (counts[v] == 0) continue;
    const uint32_t color = v < l.colors ? get_le(file, l.palette_at + 4 * v, 4) & 0xFFFFFF : 0;
    char line[64];
    std::snprintf(line, sizeof line, "%02x %06x % 9d % 8.4f\n", unsigned(v), unsigned(color), counts[v],
                  double(counts[v]) / (double(l.width) * double(l.rows)) * 100);
    out += line;
  }
  return out;
}

// A run on the file, copied into the working folder as in.bmp.
CliCase run_on(const std::string& name, const std::string& bytes, int status, const std::string& out) {
  return {.name = name,
          .program = "palcount",
          .args = {"in.bmp"},
          .status = status,
          .out = out,
          .err = "",
          .files = {{"in.bmp", bytes}}};
}

CliCase built_table(const std::string& name, const std::string& bytes) {
  return run_on(name, bytes, 0, expected_table(bytes));
}

// 33 x 21 pixels of every 4-bit value, the spare nibbles set.
std::vector<uint8_t> odd_width_values() {
  std::vector<uint8_t> values(33 * 21);
  for (size_t i = 0; i < values.size(); i++) values[i] = uint8_t(i * 7 / 5 % 16);
  return values;
}

std::vector<uint8_t> twenty_by_thirty() {
  std::vector<uint8_t> values(600, 1);
  for (size_t i = 0; i < 150; i++) values[i * 4] = 0;
  return values;
}

std::vector<uint32_t> grey_256() {
  std::vector<uint32_t> colors;
  for (uint32_t v = 0; v < 256; v++) colors.push_back(v * 0x010101);
  return colors;
}

// clang-format off
const CliCase cases[] = {
    // Command line.
    {.name = "no_arguments", .program = "palcount", .args = {}, .status = 1, .out = "", .err = usage_text},
    {.name = "two_arguments", .program = "palcount", .args = {"a.bmp", "b.bmp"}, .status = 1, .out = "",
     .err = usage_text},
    {.name = "missing_file", .program = "palcount", .args = {"nowhere.bmp"}, .status = 2,
     .out = "Error: cant open\n", .err = ""},

    // Built images.
    // Regression: the spare nibble of an odd-width row counted as a pixel.
    run_on("odd_width_4bpp_spare_nibbles_are_padding",
           make_bmp({.width = 3, .height = 2, .bits = 4, .palette = {0x000000, 0xffffff},
                     .values = {1, 1, 1, 1, 1, 1}}), 0,
           "01 ffffff         6  100.0000\n"),
    built_table("odd_width_4bpp_33x21",
                make_bmp({.width = 33, .height = 21, .bits = 4, .palette = {0x000000, 0xffffff, 0x808080},
                          .values = odd_width_values(), .spare_nibble = 5})),
    built_table("odd_width_4bpp_33x21_spare_0",
                make_bmp({.width = 33, .height = 21, .bits = 4, .palette = {0x000000, 0xffffff, 0x808080},
                          .values = odd_width_values()})),
    run_on("twenty_by_thirty",
           make_bmp({.width = 20, .height = 30, .bits = 8, .palette = {0xffffff, 0x000000},
                     .values = twenty_by_thirty()}), 0,
           "00 ffffff       150  25.0000\n"
           "01 000000       450  75.0000\n"),
    run_on("indices_ascending_whatever_the_order",
           make_bmp({.width = 4, .height = 1, .bits = 8, .palette = {0x10, 0x20, 0x30, 0x40},
                     .values = {3, 2, 3, 0}}), 0,
           "00 000010         1  25.0000\n"
           "02 000030         1  25.0000\n"
           "03 000040         2  50.0000\n"),
    run_on("top_down_counts_alike",
           make_bmp({.width = 2, .height = -2, .bits = 8, .palette = {0xff0000, 0x00ff00},
                     .values = {1, 1, 1, 0}}), 0,
           "00 ff0000         1  25.0000\n"
           "01 00ff00         3  75.0000\n"),
    run_on("values_beyond_palette_are_000000",
           make_bmp({.width = 4, .height = 1, .bits = 4, .palette = {0xabcdef, 0x123456},
                     .values = {0, 1, 9, 15}}), 0,
           "00 abcdef         1  25.0000\n"
           "01 123456         1  25.0000\n"
           "09 000000         1  25.0000\n"
           "0f 000000         1  25.0000\n"),
    // The last index is a value like any other.
    run_on("index_255_is_listed",
           make_bmp({.width = 3, .height = 1, .bits = 8, .palette = grey_256(), .values = {255, 0, 255}}), 0,
           "00 000000         1  33.3333\n"
           "ff ffffff         2  66.6667\n"),
    run_on("no_pixels_prints_nothing",
           make_bmp({.width = 0, .height = 5, .bits = 8, .palette = {0xffffff}}), 0, ""),
    run_on("header_of_16_bytes",
           make_bmp({.width = 3, .height = 2, .bits = 8, .palette = {0xffffff}, .header_size = 16}), 2,
           "Error: Unsupported header size\n"),
};
// clang-format on

class PalcountCli : public CliTest {};
TEST_P(PalcountCli, Run) { check_cli_case(GetParam()); }
INSTANTIATE_TEST_SUITE_P(, PalcountCli, testing::ValuesIn(cases), case_name<CliCase>);

// Every file of the BMP Suite, good, questionable or bad, as
// tests/data/bmpsuite/outcomes.txt gives it: a file that loads prints the
// table worked out from its bytes, any other ends with the library's message
// and status 2, within the runner's memory cap and time limit.
class PalcountSuiteFile : public testing::TestWithParam<BmpSuiteFile> {};

TEST_P(PalcountSuiteFile, PrintsItsTableOrMessage) {
  const BmpSuiteFile& f = GetParam();
  const std::string bytes = data_file("bmpsuite/" + f.path);
  check_cli_case(f.loads() ? run_on(f.name, bytes, 0, expected_table(bytes))
                        : run_on(f.name, bytes, 2, f.message + "\n"));
}

INSTANTIATE_TEST_SUITE_P(, PalcountSuiteFile, testing::ValuesIn(bmp_suite_files()), case_name<BmpSuiteFile>);

}  // namespace
