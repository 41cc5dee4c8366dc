// palcount_cli_test.cpp - palcount run end to end, one row per run.
#include <cstdio>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "cli_run.h"
#include "test_files.h"

namespace {

const std::string usage_text =
    "palcount - Calculate color distribution for image file. $Revision: 1.4 $\n"
    "Usage: palcount <bmp_file>\n"
    "This utility is part of the Ternvale map suite (https://ternvale.example/) "
    "and may only be redistributed together with the whole suite.\n";

// The table palcount must print for an uncompressed 4- or 8-bit file, worked
// out here from the file's bytes alone: the palette follows the info header,
// a 4-bit row holds two pixels a byte, high nibble first (the low nibble of
// an odd width's last byte is padding), the shares are of width x height.
std::string expected_table(const std::string& file) {
  auto field = [&](size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = v << 8 | uint8_t(file.at(at + size_t(i)));
    return v;
  };
  const uint32_t info_size = field(14, 4), rows_at = field(10, 4), bits = field(28, 2), used = field(46, 4);
  const int32_t width = int32_t(field(18, 4)), height = int32_t(field(22, 4));
  const int32_t rows = height < 0 ? -height : height;
  const uint32_t colors = used != 0 ? used : 1u << bits;
  const size_t row_bytes = bits == 4 ? size_t(width + 1) / 2 : size_t(width);
  const size_t stride = (row_bytes + 3) / 4 * 4;
  int counts[256] = {};
  for (size_t y = 0; y < size_t(rows); y++) {
    for (size_t i = 0; i < row_bytes; i++) {
      const uint8_t byte = uint8_t(file.at(rows_at + y * stride + i));
      if (bits == 8) {
        counts[byte]++;
      } else {
        counts[byte >> 4]++;
        if (2 * i + 1 < size_t(width)) counts[byte & 0x0F]++;
      }
    }
  }
  std::string out;
  for (uint32_t v = 0; v < 256; v++) {
    if (counts[v] == 0) continue;
    const size_t entry = 14 + info_size + 4 * v;
    const int color = v < colors ? uint8_t(file.at(entry + 2)) << 16 | uint8_t(file.at(entry + 1)) << 8 |
                                       uint8_t(file.at(entry))
                                 : 0;
    char line[64];
    std::snprintf(line, sizeof line, "%02x %06x % 9d % 8.4f\n", unsigned(v), unsigned(color), counts[v],
                  double(counts[v]) / (double(width) * rows) * 100);
    out += line;
  }
  return out;
}

std::string suite_file(const std::string& name) { return data_file("bmpsuite/" + name); }

// A run on one BMP Suite file, copied into the working folder as in.bmp.
CliCase suite_run(const std::string& name, const std::string& file, int status, const std::string& out) {
  return {.name = name,
          .program = "palcount",
          .args = {"in.bmp"},
          .status = status,
          .out = out,
          .err = "",
          .files = {{"in.bmp", suite_file(file)}}};
}

CliCase suite_table(const std::string& name, const std::string& file) {
  return suite_run(name, file, 0, expected_table(suite_file(file)));
}

CliCase suite_refused(const std::string& name, const std::string& file, const std::string& message) {
  return suite_run(name, file, 2, message + "\n");
}

CliCase built_run(const std::string& name, const std::string& bytes, int status, const std::string& out) {
  return {.name = name,
          .program = "palcount",
          .args = {"in.bmp"},
          .status = status,
          .out = out,
          .err = "",
          .files = {{"in.bmp", bytes}}};
}

CliCase built_table(const std::string& name, const std::string& bytes) {
  return built_run(name, bytes, 0, expected_table(bytes));
}

// 33 x 21 pixels of every 4-bit value, the spare nibbles set.
std::vector<uint8_t> odd_width_values() {
  std::vector<uint8_t> values(33 * 21);
  for (size_t i = 0; i < values.size(); i++) values[i] = uint8_t(i * 7 / 5 % 16);
  return values;
}

// The file with another biWidth.
std::string with_width(std::string bytes, int32_t width) {
  std::string field;
  put_le(field, uint32_t(width), 4);
  return bytes.replace(18, 4, field);
}

// The file without its last pixel byte and the padding after it.
std::string without_last_pixel(const std::string& bytes) { return bytes.substr(0, bytes.size() - 2); }

std::vector<uint8_t> twenty_by_thirty() {
  std::vector<uint8_t> values(600, 1);
  for (size_t i = 0; i < 150; i++) values[i * 4] = 0;
  return values;
}

const char* const only_4_8 = "Error: Only 8 and 4 bits are supported";

// clang-format off
const CliCase cases[] = {
    // Command line.
    {.name = "no_arguments", .program = "palcount", .args = {}, .status = 1, .out = "", .err = usage_text},
    {.name = "two_arguments", .program = "palcount", .args = {"a.bmp", "b.bmp"}, .status = 1, .out = "",
     .err = usage_text},
    {.name = "missing_file", .program = "palcount", .args = {"nowhere.bmp"}, .status = 2,
     .out = "Error: cant open\n", .err = ""},
    {.name = "folder_argument", .program = "palcount", .args = {"sub"}, .status = 2,
     .out = "Error: cant open\n", .err = "", .files = {{"sub/x.txt", "x"}}},

    // Built images.
    // Regression: the spare nibble of an odd-width row counted as a pixel.
    built_run("odd_width_4bpp_spare_nibbles_are_padding",
              make_bmp({.width = 3, .height = 2, .bits = 4, .palette = {0x000000, 0xffffff},
                        .values = {1, 1, 1, 1, 1, 1}}), 0,
              "01 ffffff         6  100.0000\n"),
    built_table("odd_width_4bpp_33x21",
                make_bmp({.width = 33, .height = 21, .bits = 4, .palette = {0x000000, 0xffffff, 0x808080},
                          .values = odd_width_values(), .spare_nibble = 5})),
    built_table("odd_width_4bpp_33x21_spare_0",
                make_bmp({.width = 33, .height = 21, .bits = 4, .palette = {0x000000, 0xffffff, 0x808080},
                          .values = odd_width_values()})),
    built_run("twenty_by_thirty",
              make_bmp({.width = 20, .height = 30, .bits = 8, .palette = {0xffffff, 0x000000},
                        .values = twenty_by_thirty()}), 0,
              "00 ffffff       150  25.0000\n"
              "01 000000       450  75.0000\n"),
    built_run("indices_ascending_whatever_the_order",
              make_bmp({.width = 4, .height = 1, .bits = 8, .palette = {0x10, 0x20, 0x30, 0x40},
                        .values = {3, 2, 3, 0}}), 0,
              "00 000010         1  25.0000\n"
              "02 000030         1  25.0000\n"
              "03 000040         2  50.0000\n"),
    built_run("top_down_counts_alike",
              make_bmp({.width = 2, .height = -2, .bits = 8, .palette = {0xff0000, 0x00ff00},
                        .values = {1, 1, 1, 0}}), 0,
              "00 ff0000         1  25.0000\n"
              "01 00ff00         3  75.0000\n"),
    built_run("values_beyond_palette_are_000000",
              make_bmp({.width = 4, .height = 1, .bits = 4, .palette = {0xabcdef, 0x123456},
                        .values = {0, 1, 9, 15}}), 0,
              "00 abcdef         1  25.0000\n"
              "01 123456         1  25.0000\n"
              "09 000000         1  25.0000\n"
              "0f 000000         1  25.0000\n"),
    built_run("no_pixels_prints_nothing",
              make_bmp({.width = 0, .height = 5, .bits = 8, .palette = {0xffffff}}), 0, ""),
    built_run("negative_width",
              with_width(make_bmp({.width = 3, .height = 2, .bits = 8, .palette = {0xffffff}}), -3), 2,
              "Error: Negative width\n"),
    built_run("rows_beyond_file",
              without_last_pixel(make_bmp({.width = 3, .height = 2, .bits = 8, .palette = {0xffffff}})), 2,
              "Error: Truncated file\n"),
    built_run("header_of_16_bytes",
              make_bmp({.width = 3, .height = 2, .bits = 8, .palette = {0xffffff}, .header_size = 16}), 2,
              "Error: Unsupported header size\n"),

    // Every 4- and 8-bit uncompressed file of the suite's g/ with a header of
    // 40 bytes or more, and the loadable ones of q/ and b/.
    suite_table("g_pal4", "g/pal4.bmp"),
    suite_table("g_pal4gs", "g/pal4gs.bmp"),
    suite_table("g_pal8_0", "g/pal8-0.bmp"),
    suite_table("g_pal8", "g/pal8.bmp"),
    suite_table("g_pal8gs", "g/pal8gs.bmp"),
    suite_table("g_pal8nonsquare", "g/pal8nonsquare.bmp"),
    suite_table("g_pal8topdown", "g/pal8topdown.bmp"),
    suite_table("g_pal8v4", "g/pal8v4.bmp"),
    suite_table("g_pal8v5", "g/pal8v5.bmp"),
    suite_table("g_pal8w124", "g/pal8w124.bmp"),
    suite_table("g_pal8w125", "g/pal8w125.bmp"),
    suite_table("g_pal8w126", "g/pal8w126.bmp"),
    suite_table("q_pal8offs", "q/pal8offs.bmp"),
    suite_table("q_pal8os2v2", "q/pal8os2v2.bmp"),
    suite_table("q_pal8oversizepal", "q/pal8oversizepal.bmp"),
    suite_table("b_pal8badindex", "b/pal8badindex.bmp"),

    // Refused suite files, at least one for each message.
    suite_refused("g_pal1", "g/pal1.bmp", only_4_8),
    suite_refused("g_rgb16", "g/rgb16.bmp", only_4_8),
    suite_refused("g_rgb24", "g/rgb24.bmp", only_4_8),
    suite_refused("g_rgb32", "g/rgb32.bmp", only_4_8),
    suite_refused("g_pal4rle", "g/pal4rle.bmp", "Error: compressed"),
    suite_refused("g_pal8rle", "g/pal8rle.bmp", "Error: compressed"),
    suite_refused("g_rgb32bf", "g/rgb32bf.bmp", "Error: compressed"),
    suite_refused("g_pal8os2", "g/pal8os2.bmp", "Error: Unsupported header size"),
    suite_refused("q_pal8os2v2_16", "q/pal8os2v2-16.bmp", "Error: Unsupported header size"),
    suite_refused("b_badpalettesize", "b/badpalettesize.bmp", "Error: Truncated file"),
    suite_refused("b_reallybig", "b/reallybig.bmp", only_4_8),
    suite_refused("b_badwidth", "b/badwidth.bmp", only_4_8),
    suite_refused("b_shortfile", "b/shortfile.bmp", only_4_8),
    suite_refused("b_rletopdown", "b/rletopdown.bmp", "Error: compressed"),
};
// clang-format on

class PalcountCli : public CliTest {};
TEST_P(PalcountCli, Run) { check_cli_case(GetParam()); }
INSTANTIATE_TEST_SUITE_P(, PalcountCli, testing::ValuesIn(cases), cli_case_name);

// Every file of the suite, good, questionable or bad: palcount ends normally
// with 0 and a table, or with 2 and one error line, within the runner's
// memory cap and time limit.
const char* const suite_files[] = {
    "g/pal1.bmp",           "g/pal1bg.bmp",         "g/pal1wb.bmp",
    "g/pal4.bmp",           "g/pal4gs.bmp",         "g/pal4rle.bmp",
    "g/pal8-0.bmp",         "g/pal8.bmp",           "g/pal8gs.bmp",
    "g/pal8nonsquare.bmp",  "g/pal8os2.bmp",        "g/pal8rle.bmp",
    "g/pal8topdown.bmp",    "g/pal8v4.bmp",         "g/pal8v5.bmp",
    "g/pal8w124.bmp",       "g/pal8w125.bmp",       "g/pal8w126.bmp",
    "g/rgb16-565.bmp",      "g/rgb16-565pal.bmp",   "g/rgb16.bmp",
    "g/rgb16bfdef.bmp",     "g/rgb24.bmp",          "g/rgb24pal.bmp",
    "g/rgb32.bmp",          "g/rgb32bf.bmp",        "g/rgb32bfdef.bmp",
    "q/pal1huffmsb.bmp",    "q/pal1p1.bmp",         "q/pal2.bmp",
    "q/pal2color.bmp",      "q/pal4rlecut.bmp",     "q/pal4rletrns.bmp",
    "q/pal8offs.bmp",       "q/pal8os2-hs.bmp",     "q/pal8os2-sz.bmp",
    "q/pal8os2sp.bmp",      "q/pal8os2v2-16.bmp",   "q/pal8os2v2-40sz.bmp",
    "q/pal8os2v2-sz.bmp",   "q/pal8os2v2.bmp",      "q/pal8oversizepal.bmp",
    "q/pal8rlecut.bmp",     "q/pal8rletrns.bmp",    "q/rgb16-231.bmp",
    "q/rgb16-3103.bmp",     "q/rgb16faketrns.bmp",  "q/rgb24jpeg.bmp",
    "q/rgb24largepal.bmp",  "q/rgb24lprof.bmp",     "q/rgb24png.bmp",
    "q/rgb24prof.bmp",      "q/rgb24prof2.bmp",     "q/rgb24rle24.bmp",
    "q/rgb32-111110.bmp",   "q/rgb32-7187.bmp",     "q/rgb32-xbgr.bmp",
    "q/rgb32fakealpha.bmp", "q/rgb32h52.bmp",       "q/rgba16-1924.bmp",
    "q/rgba16-4444.bmp",    "q/rgba16-5551.bmp",    "q/rgba32-1.bmp",
    "q/rgba32-1010102.bmp", "q/rgba32-2.bmp",       "q/rgba32-61754.bmp",
    "q/rgba32-81284.bmp",   "q/rgba32abf.bmp",      "q/rgba32h56.bmp",
    "q/rgba64.bmp",         "b/badbitcount.bmp",    "b/badbitssize.bmp",
    "b/baddens1.bmp",       "b/baddens2.bmp",       "b/badfilesize.bmp",
    "b/badheadersize.bmp",  "b/badpalettesize.bmp", "b/badplanes.bmp",
    "b/badrle.bmp",         "b/badrle4.bmp",        "b/badrle4bis.bmp",
    "b/badrle4ter.bmp",     "b/badrlebis.bmp",      "b/badrleter.bmp",
    "b/badwidth.bmp",       "b/pal8badindex.bmp",   "b/reallybig.bmp",
    "b/rgb16-880.bmp",      "b/rletopdown.bmp",     "b/shortfile.bmp",
};

class PalcountSuiteFile : public testing::TestWithParam<const char*> {};

TEST_P(PalcountSuiteFile, EndsCleanly) {
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp.path("in.bmp"), suite_file(GetParam())));
  CliResult r = cli_run("palcount", {"in.bmp"}, tmp.path(), "");
  ASSERT_FALSE(r.timed_out) << "palcount did not end within its time limit";
  ASSERT_EQ(0, r.signal) << "palcount was ended by signal " << r.signal;
  EXPECT_EQ("", r.err);
  if (r.status == 2) {
    EXPECT_EQ(0u, r.out.rfind("Error: ", 0)) << r.out;
    EXPECT_EQ(r.out.find('\n') + 1, r.out.size()) << "more than the error line: " << r.out;
  } else {
    EXPECT_EQ(0, r.status);
    EXPECT_NE("", r.out);
  }
}

INSTANTIATE_TEST_SUITE_P(, PalcountSuiteFile, testing::ValuesIn(suite_files),
                         [](const testing::TestParamInfo<const char*>& row) {
                           std::string name = row.param;
                           for (char& c : name)
                             if (c == '/' || c == '-' || c == '.') c = '_';
                           return name;
                         });

}  // namespace
