// palshift_cli_test.cpp - palshift run end to end, one row per run.
//
// Images are built with make_bmp; an expected output is the same builder's
// bytes with the header fields that save() always writes (saved_bmp). The BMP
// Suite's files are run as tests/data/bmpsuite/outcomes.txt gives them, and
// the pictures checked with stb_image, a decoder of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "bmp_suite.h"
#include "case_name.h"
#include "cli_run.h"
#include "test_files.h"

// Debian's libstb-dev; the configure stops without it.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#include <stb/stb_image.h>

// Runs the palshift program with set arguments and files and compares its exit status, output,
// error text and written files with what each row states. Pictures start as BmpPlan values:
// make_bmp turns a plan into the input and saved_bmp turns the same or a changed plan into the
// expected output, so both sides come from one description. Rows go to check_cli_case; a row may
// also name a check function that decodes both files and compares the pictures. The plans, strings
// and tables are statics set up from top to bottom, so a constant must stand above whatever is
// built from it.
static const std::string usage =
    "palshift - Map and rearrange pixels and pallette entries in map image. $Revision: 1.5 $\n"
    "palshift <command> <options> <bmp_file>\n"
    "\t\t-c\tmap pixels' colors (pixel values changes, pallette intact)\n"
    "\t\t-g\tmap grayscale values (pixel values changes, pallette reordered)\n"
    "\t\t-p\tmap pallette (only pallette changes)\n"
    "\t\t--mapfile=<file>\tmapping file to use\n"
    "\t\t--map=auto\tuse automatic mapping for (-g)\n"
    "\t\t--pallette=gray\tuse grayscale pallette (with -g (for preview) and -p)\n"
    "\t\t--pallette=reverse\tswap pallette order (with -g (for preview))\n"
    "\t\t--outfile=<file>\tname of resulting file\n"
    "This utility is part of the Ternvale map suite (https://ternvale.example/) "
    "and may be redistributed only under the MIT licence, with this notice.\n";

// --- images

static BmpPlan with_image(BmpPlan plan, std::vector<uint32_t> palette, std::vector<uint8_t> values) {
  // The plan is a copy, so width, height, bits and spare nibble come over from the base and only
  // palette and pixel values differ. Rows use this to state an expected output as the input's
  // shape with new contents.
  plan.palette = std::move(palette);
  plan.values = std::move(values);
  return plan;
}

// Six colours, red at 2 and green at 5, in a 3 x 2 picture.
static const std::vector<uint32_t> six = {0x000000, 0x111111, 0xff0000, 0x222222, 0x0000ff, 0x00ff00};
// Red's value 2 occurs twice and green's 5 once, so red to green must turn {0, 2, 5, 2, 1, 4} into
// {0, 5, 5, 5, 1, 4}; a remap that stops at the first hit shows. Three one-byte pixels also leave
// one byte of padding in each 4-byte row.
static const BmpPlan six_3x2 = {.width = 3, .height = 2, .palette = six, .values = {0, 2, 5, 2, 1, 4}};
static const std::string six_in = make_bmp(six_3x2);

// Entry i is i times 0x111111, so a colour in a mapping file tells its own index: 222222 is entry
// 2. The right side of a -g pair is an index in hex, which makes f the last entry here and 10 (16)
// the first one past the end.
static const std::vector<uint32_t> grey16 = {0x000000, 0x111111, 0x222222, 0x333333, 0x444444, 0x555555,
                                             0x666666, 0x777777, 0x888888, 0x999999, 0xaaaaaa, 0xbbbbbb,
                                             0xcccccc, 0xdddddd, 0xeeeeee, 0xffffff};
// 4 bits, odd width, spare nibbles 7.
static const BmpPlan grey16_3x2 = {
    .width = 3, .height = 2, .bits = 4, .palette = grey16, .values = {1, 2, 3, 4, 5, 6}, .spare_nibble = 7};

// 32 entries at 4 bits: only the first 16 can be reached by a pixel value.
static std::vector<uint32_t> grey16_then_colours() {
  std::vector<uint32_t> palette = grey16;
  for (uint32_t i = 0; i < 16; i++) palette.push_back(0x800000 + i * 0x000411);
  return palette;
}
static const BmpPlan wide_4bit = with_image(grey16_3x2, grey16_then_colours(), {1, 2, 3, 4, 5, 6});

// 300 entries at 8 bits: a grey ramp brightening with the index, then 44 more.
static std::vector<uint32_t> ramp_then_44() {
  std::vector<uint32_t> palette;
  // The luminance weights add up to 1000, so a grey's luminance is its level. Entry i has
  // luminance i, and brightest first is exactly the reverse of the index order.
  for (uint32_t i = 0; i < 256; i++) palette.push_back(i * 0x010101);
  // Dark reds with luminance 14 to 17: a sort over all 300 entries would move them in among the
  // greys, and the expected palette would no longer match.
  for (uint32_t i = 0; i < 44; i++) palette.push_back(0x400000 + i);
  return palette;
}
static std::vector<uint8_t> values_0_to_255(bool reversed) {
  std::vector<uint8_t> values;
  // Each value occurs once, so every entry of a 256-value remap shows in the output. Reversed is
  // what --map=auto must make of big_palette: entry v moves to 255 - v, so value 3 becomes 252.
  for (int i = 0; i < 256; i++) values.push_back(uint8_t(reversed ? 255 - i : i));
  return values;
}
static std::vector<uint32_t> first_256_reversed(std::vector<uint32_t> palette) {
  std::reverse(palette.begin(), palette.begin() + 256);
  return palette;
}
// Entries 256 to 299 exist in the palette, yet no one-byte pixel can name them. The rows that map
// to index 100 (hex for 256) or to colour 400000, which is entry 256, rely on this.
static const BmpPlan big_palette = {.width = 16, .height = 16, .palette = ramp_then_44(), .values = values_0_to_255(false)};

static const std::vector<uint32_t> bw = {0x000000, 0xffffff};
// Used for a swap, where the pairs 0=>1 and 1=>0 must act at once. Applied one after the other,
// they would turn {0, 1, 1, 0} into all ones and then into all zeros.
static const BmpPlan bw_2x2 = {.width = 2, .height = 2, .palette = bw, .values = {0, 1, 1, 0}};
static const std::vector<uint32_t> xyz = {0xaa0000, 0x00bb00, 0x0000cc};
// Three entries can rotate, which tells a mapping from its inverse; a swap cannot. Under -g each
// 'from' entry takes the colour of its 'to' entry: 0=>1, 1=>2, 2=>0 turn the palette {aa0000,
// 00bb00, 0000cc} into {00bb00, 0000cc, aa0000} and the pixels {0, 1, 2, 2} into {1, 2, 0, 0}.
static const BmpPlan xyz_2x2 = {.width = 2, .height = 2, .palette = xyz, .values = {0, 1, 2, 2}};
// Black, white, red, green: luminance 0, 255, 56, 180.
static const std::vector<uint32_t> bwrg = {0x000000, 0xffffff, 0xff0000, 0x00ff00};
// Black moves from 0 to 3, white from 1 to 0, green from 3 to 1, and red stays at 2, so the pixels
// {0, 1, 2, 3} become {3, 0, 2, 1}. With -p the pixels stay as they were and only the palette is
// sorted.
static const std::vector<uint32_t> bwrg_sorted = {0xffffff, 0x00ff00, 0xff0000, 0x000000};
static const BmpPlan bwrg_2x2 = {.width = 2, .height = 2, .palette = bwrg, .values = {0, 1, 2, 3}};

// 299 harmless pairs, then the one that counts.
static std::string pairs_300() {
  std::string text;
  // Green to green changes no pixel, so the result depends on pair 300 alone: if pairs after the
  // 256th were dropped, red would stay red.
  for (int i = 0; i < 299; i++) text += "00ff00=>00ff00\n";
  return text + "ff0000=>00ff00\n";
}
static std::string echo_300() {
  std::string text;
  // The echo prints both numbers in hex without leading zeros, so 00ff00 comes back as ff00.
  for (int i = 0; i < 299; i++) text += "ff00=>ff00\n";
  return text + "ff0000=>ff00\n";
}

// --- checks by an independent decoder

struct Decoded {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // top row first
  std::vector<uint32_t> palette;   // 0xRRGGBB
};

// The pixels as stb_image sees them; the palette read from the file's bytes.
static Decoded decode(const std::string& path) {
  Decoded d;
  std::string bytes = read_file(path);
  // 54 bytes are the 14-byte file header and the 40-byte info header. A shorter file comes back
  // empty before any field is looked up in it.
  if (bytes.size() < 54) return d;
  int channels = 0;
  // The last argument asks for three channels whatever the file holds, so input and output can be
  // compared byte by byte. A null result leaves rgb empty, which expect_same_picture reports for
  // the input.
  unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                int(bytes.size()), &d.width, &d.height, &channels, 3);
  if (pixels) d.rgb.assign(pixels, pixels + size_t(d.width) * size_t(d.height) * 3);
  stbi_image_free(pixels);
  // stb_image returns resolved colours and no palette, so the order of the entries has to come
  // from the raw bytes.
  const BmpLayout l = bmp_layout(bytes);
  // An entry takes four bytes and the second condition tests its last one, so a colour count
  // larger than the file stops the loop at the last whole entry.
  for (uint32_t i = 0; i < l.colors && l.palette_at + 4 * i + 3 < bytes.size(); i++) {
    // The fourth byte of an entry is reserved and not part of the colour, so it is masked out
    // here. saved_form_of keeps it, as exact bytes count there.
    d.palette.push_back(get_le(bytes, l.palette_at + 4 * i, 4) & 0xFFFFFF);
  }
  return d;
}

// The division cuts off the fraction: red gives 222 * 255 / 1000 = 56, green 180, blue 18 and
// white 255. Different colours can therefore share a luminance, and the sort check has to allow
// them in either order.
static int luminance_of(uint32_t c) { return (222 * int(c >> 16 & 0xFF) + 707 * int(c >> 8 & 0xFF) + 71 * int(c & 0xFF)) / 1000; }

static void expect_same_picture(const Decoded& in, const Decoded& out) {
  // Two pictures that both fail to decode would compare equal, so the input has to decode first. A
  // failed assertion leaves only this function; the caller goes on to its palette checks.
  ASSERT_FALSE(in.rgb.empty()) << "the input does not decode";
  EXPECT_EQ(in.width, out.width);
  EXPECT_EQ(in.height, out.height);
  EXPECT_TRUE(in.rgb == out.rgb) << "the picture changed";
}

// -p and -c without pairs: the same picture and the same palette.
static void same_picture_and_palette(const std::string& work) {
  Decoded in = decode(work + "/in.bmp"), out = decode(work + "/out.bmp");
  expect_same_picture(in, out);
  // Order counts here, unlike in the sorted check: an entry that moved is an error even if the
  // pixels were changed to match.
  EXPECT_EQ(in.palette, out.palette);
}

// --map=auto: the same picture; the palette sorted brightest first.
static void same_picture_sorted_palette(const std::string& work) {
  // The whole palette is tested, so this fits pictures with no entries beyond the reach of pixel
  // values. big_palette would fail it: after the sort its entry 255 has luminance 0 and entry 256
  // has 14. Its row compares bytes instead.
  Decoded in = decode(work + "/in.bmp"), out = decode(work + "/out.bmp");
  expect_same_picture(in, out);
  ASSERT_EQ(in.palette.size(), out.palette.size());
  std::vector<uint32_t> before = in.palette, after = out.palette;
  // This fails only where an entry is brighter than the one before it, so equal luminances pass in
  // either order.
  EXPECT_TRUE(std::is_sorted(after.begin(), after.end(),
                             [](uint32_t a, uint32_t b) { return luminance_of(a) > luminance_of(b); }))
      << "not brightest first";
  // Sorting both by value drops the order and keeps the repeats, so a colour that was lost or
  // written twice is found even if no pixel uses it.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(before, after) << "not the same colours";
}

// --- the table

static const CliCase cases[] = {
    // usage
    {.name = "no_arguments", .program = "palshift", .args = {}, .status = 1, .out = "", .err = usage},
    {.name = "no_outfile", .program = "palshift", .args = {"-c", "in.bmp"}, .status = 1, .out = "", .err = usage,
     .files = {{"in.bmp", six_in}}},
    {.name = "no_command", .program = "palshift", .args = {"--outfile=out.bmp", "in.bmp"}, .status = 1, .out = "",
     .err = usage, .files = {{"in.bmp", six_in}}, .absent = {"out.bmp"}},
    {.name = "refused_x", .program = "palshift", .args = {"-c", "-x", "--outfile=out.bmp", "in.bmp"}, .status = 1,
     .out = "", .err = usage, .files = {{"in.bmp", six_in}}, .absent = {"out.bmp"}},
    {.name = "refused_lone_dash", .program = "palshift", .args = {"-c", "-", "--outfile=out.bmp", "in.bmp"},
     .status = 1, .out = "", .err = usage, .files = {{"in.bmp", six_in}}, .absent = {"out.bmp"}},
    {.name = "refused_grey", .program = "palshift", .args = {"-p", "--pallette=grey", "--outfile=out.bmp", "in.bmp"},
     .status = 1, .out = "", .err = usage, .files = {{"in.bmp", six_in}}, .absent = {"out.bmp"}},
    {.name = "refused_map_Auto", .program = "palshift", .args = {"-g", "--map=Auto", "--outfile=out.bmp", "in.bmp"},
     .status = 1, .out = "", .err = usage, .files = {{"in.bmp", six_in}}, .absent = {"out.bmp"}},
    {.name = "refused_mapfile_without_equals", .program = "palshift",
     .args = {"-c", "--mapfile", "--outfile=out.bmp", "in.bmp"}, .status = 1, .out = "", .err = usage,
     .files = {{"in.bmp", six_in}}, .absent = {"out.bmp"}},
    // The refused argument ends the run before the mapping file is read.
    {.name = "refused_before_mapping_file", .program = "palshift",
     .args = {"-c", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp", "--palette=gray"}, .status = 1, .out = "",
     .err = usage, .files = {{"in.bmp", six_in}, {"pairs.map", "ff0000=>00ff00\n"}}, .absent = {"out.bmp"}},

    // mapping file errors: status 1, nothing written, the image never opened
    {.name = "mapping_file_missing", .program = "palshift",
     .args = {"-c", "--mapfile=none.map", "--outfile=out.bmp", "in.bmp"}, .status = 1, .out = "",
     .err = "palshift: No such file or directory\n", .files = {{"in.bmp", six_in}}, .absent = {"out.bmp"}},
    {.name = "mapping_file_name_empty", .program = "palshift", .args = {"-c", "--mapfile=", "--outfile=out.bmp", "in.bmp"},
     .status = 1, .out = "", .err = "palshift: ", .files = {{"in.bmp", six_in}}, .absent = {"out.bmp"},
     .flags = cli_err_prefix},
    {.name = "format_error_after_echo", .program = "palshift",
     .args = {"-c", "--mapfile=pairs.map", "--outfile=out.bmp", "missing.bmp"}, .status = 1,
     .out = "ff0000=>ff00\n", .err = "Error in mapping file format\n",
     .files = {{"pairs.map", "ff0000=>00ff00\nffffff => 000000\n1=>2\n"}}, .absent = {"out.bmp"}},
    {.name = "blank_line_is_a_format_error", .program = "palshift",
     .args = {"-c", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"}, .status = 1, .out = "",
     .err = "Error in mapping file format\n", .files = {{"in.bmp", six_in}, {"pairs.map", "# pairs\n  \n"}},
     .absent = {"out.bmp"}},
    {.name = "nul_starts_a_later_line", .program = "palshift",
     .args = {"-c", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"}, .status = 1, .out = "ff0000=>ff00\n",
     .err = "Error in mapping file format\n",
     .files = {{"in.bmp", six_in}, {"pairs.map", std::string("ff0000=>00ff00\n\0" "00ff00=>ff0000\n", 31)}},
     .absent = {"out.bmp"}},
    {.name = "colors_to_missing", .program = "palshift",
     .args = {"-c", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"}, .status = 1, .out = "ff0000=>123456\n",
     .err = "Unknown 'to' color 123456 in mapping\n", .files = {{"in.bmp", six_in}, {"pairs.map", "ff0000=>123456\n"}},
     .absent = {"out.bmp"}},
    {.name = "warning_comes_before_fatal", .program = "palshift",
     .args = {"-c", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"}, .status = 1,
     .out = "ff0000=>ff00\n111112=>222223\n",
     .err = "Warning: Unknown 'from' color 111112 in mapping\nUnknown 'to' color 222223 in mapping\n",
     .files = {{"in.bmp", six_in}, {"pairs.map", "ff0000=>00ff00\n111112=>222223\n"}}, .absent = {"out.bmp"}},
    {.name = "grays_index_past_palette", .program = "palshift",
     .args = {"-g", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"}, .status = 1, .out = "222222=>10\n",
     .err = "Unknown 'to' color 000010 in mapping\n",
     .files = {{"in.bmp", make_bmp(grey16_3x2)}, {"pairs.map", "222222=>10\n"}}, .absent = {"out.bmp"}},
    {.name = "grays_negative_index", .program = "palshift",
     .args = {"-g", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"}, .status = 1, .out = "222222=>fffffffe\n",
     .err = "Unknown 'to' color FFFFFFFE in mapping\n",
     .files = {{"in.bmp", make_bmp(grey16_3x2)}, {"pairs.map", "222222=>-2\n"}}, .absent = {"out.bmp"}},

    // library errors: its message on standard output, status 2
    {.name = "no_input_file", .program = "palshift", .args = {"-c", "--outfile=out.bmp"}, .status = library_failure,
     .out = "Error: cant open\n", .err = "", .absent = {"out.bmp"}},
    {.name = "empty_input_name", .program = "palshift", .args = {"-c", "--outfile=out.bmp", ""},
     .status = library_failure, .out = "Error: cant open\n", .err = "", .absent = {"out.bmp"}},
    {.name = "not_a_bmp", .program = "palshift", .args = {"-c", "--outfile=out.bmp", "in.bmp"},
     .status = library_failure, .out = "Error: Non-BMP\n", .err = "", .files = {{"in.bmp", "GIF89a"}},
     .absent = {"out.bmp"}},
    {.name = "echo_comes_before_load_error", .program = "palshift",
     .args = {"-p", "--mapfile=pairs.map", "--outfile=out.bmp", "missing.bmp"}, .status = library_failure,
     .out = "1=>2\nError: cant open\n", .err = "", .files = {{"pairs.map", "000001=>000002\n"}}, .absent = {"out.bmp"}},
    {.name = "empty_output_name", .program = "palshift", .args = {"-c", "--outfile=", "in.bmp"},
     .status = library_failure, .out = "Bitmap created, size=3x2\nError: cant open\n", .err = "",
     .files = {{"in.bmp", six_in}}},

    // -c
    {.name = "colors_without_pairs_is_identity", .program = "palshift", .args = {"-c", "--outfile=out.bmp", "in.bmp"},
     .out = "Bitmap created, size=3x2\n", .err = "", .files = {{"in.bmp", six_in}},
     .expect = {{"out.bmp", saved_bmp(six_3x2)}}},
    {.name = "colors_red_to_green", .program = "palshift",
     .args = {"-c", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"}, .out = "ff0000=>ff00\nBitmap created, size=3x2\n",
     .err = "", .files = {{"in.bmp", six_in}, {"pairs.map", "# red to green\n\nff0000=>00FF00\n"}},
     .expect = {{"out.bmp", saved_bmp(with_image(six_3x2, six, {0, 5, 5, 5, 1, 4}))}}},
    {.name = "missing_from_warns_and_goes_on", .program = "palshift",
     .args = {"-c", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"},
     .out = "123456=>ff00\nff0000=>ff00\nBitmap created, size=3x2\n",
     .err = "Warning: Unknown 'from' color 123456 in mapping\n",
     .files = {{"in.bmp", six_in}, {"pairs.map", "123456=>00ff00\nff0000=>00ff00\n"}},
     .expect = {{"out.bmp", saved_bmp(with_image(six_3x2, six, {0, 5, 5, 5, 1, 4}))}}},
    {.name = "more_than_256_pairs", .program = "palshift",
     .args = {"-c", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"}, .out = echo_300() + "Bitmap created, size=3x2\n",
     .err = "", .files = {{"in.bmp", six_in}, {"pairs.map", pairs_300()}},
     .expect = {{"out.bmp", saved_bmp(with_image(six_3x2, six, {0, 5, 5, 5, 1, 4}))}}},
    {.name = "output_over_the_input", .program = "palshift",
     .args = {"-c", "--mapfile=pairs.map", "--outfile=in.bmp", "in.bmp"}, .out = "ff0000=>ff00\nBitmap created, size=3x2\n",
     .err = "", .files = {{"in.bmp", six_in}, {"pairs.map", "ff0000=>00ff00\n"}},
     .expect = {{"in.bmp", saved_bmp(with_image(six_3x2, six, {0, 5, 5, 5, 1, 4}))}}},
    {.name = "second_file_name_is_the_input", .program = "palshift",
     .args = {"-c", "--outfile=out.bmp", "missing.bmp", "in.bmp"}, .out = "Bitmap created, size=3x2\n", .err = "",
     .files = {{"in.bmp", six_in}}, .expect = {{"out.bmp", saved_bmp(six_3x2)}}},
    {.name = "four_bits_stay_four_bits", .program = "palshift",
     .args = {"-c", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"}, .out = "222222=>ffffff\nBitmap created, size=3x2\n",
     .err = "", .files = {{"in.bmp", make_bmp(grey16_3x2)}, {"pairs.map", "222222=>ffffff\n"}},
     .expect = {{"out.bmp", saved_bmp(with_image(grey16_3x2, grey16, {1, 15, 3, 4, 5, 6}))}}},

    // -p
    {.name = "palette_only_keeps_pixels", .program = "palshift",
     .args = {"-c", "-p", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"},
     .out = "ff0000=>ff00\nBitmap created, size=3x2\n", .err = "",
     .files = {{"in.bmp", six_in}, {"pairs.map", "ff0000=>00ff00\n"}}, .expect = {{"out.bmp", saved_bmp(six_3x2)}}},
    {.name = "palette_only_size_in_decimal", .program = "palshift",
     .args = {"-p", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"}, .out = "10=>11\nBitmap created, size=20x11\n",
     .err = "Warning: Unknown 'from' color 000010 in mapping\n",
     .files = {{"in.bmp", make_bmp({.width = 20, .height = 11, .palette = bw, .values = {}})},
               {"pairs.map", "000010=>000011\n"}},
     .expect = {{"out.bmp", saved_bmp({.width = 20, .height = 11, .palette = bw, .values = {}})}}},
    {.name = "palette_gray_and_reverse", .program = "palshift",
     .args = {"-p", "--pallette=reverse", "--pallette=gray", "--outfile=out.bmp", "in.bmp"},
     .out = "Bitmap created, size=2x2\n", .err = "", .files = {{"in.bmp", make_bmp(xyz_2x2)}},
     .expect = {{"out.bmp", saved_bmp(with_image(xyz_2x2, {0xffffff, 0x808080, 0x000000}, {0, 1, 2, 2}))}}},

    // -g
    {.name = "grays_swap_black_and_white", .program = "palshift",
     .args = {"-g", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"},
     .out = "0=>1\nffffff=>0\nBitmap created, size=2x2\n", .err = "",
     .files = {{"in.bmp", make_bmp(bw_2x2)}, {"pairs.map", "000000=>1\nffffff=>0\n"}},
     .expect = {{"out.bmp", saved_bmp(with_image(bw_2x2, {0xffffff, 0x000000}, {1, 0, 0, 1}))}}},
    {.name = "grays_rotate_three", .program = "palshift",
     .args = {"-g", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"},
     .out = "aa0000=>1\nbb00=>2\ncc=>0\nBitmap created, size=2x2\n", .err = "",
     .files = {{"in.bmp", make_bmp(xyz_2x2)}, {"pairs.map", "aa0000=>1\r\n00bb00=>2\r\n0000cc=>0\r\n"}},
     .expect = {{"out.bmp", saved_bmp(with_image(xyz_2x2, {0x00bb00, 0x0000cc, 0xaa0000}, {1, 2, 0, 0}))}}},
    {.name = "grays_gray_reverse_replace_reorder", .program = "palshift",
     .args = {"-g", "--mapfile=pairs.map", "--pallette=gray", "--pallette=reverse", "--outfile=out.bmp", "in.bmp"},
     .out = "aa0000=>1\nbb00=>2\ncc=>0\nBitmap created, size=2x2\n", .err = "",
     .files = {{"in.bmp", make_bmp(xyz_2x2)}, {"pairs.map", "aa0000=>1\n00bb00=>2\n0000cc=>0\n"}},
     .expect = {{"out.bmp", saved_bmp(with_image(xyz_2x2, {0xffffff, 0x808080, 0x000000}, {1, 2, 0, 0}))}}},
    {.name = "grays_last_index_of_16", .program = "palshift",
     .args = {"-g", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"}, .out = "333333=>f\nBitmap created, size=3x2\n",
     .err = "", .files = {{"in.bmp", make_bmp(grey16_3x2)}, {"pairs.map", "333333=>f\n"}},
     .expect = {{"out.bmp", saved_bmp(with_image(grey16_3x2,
                                                 {0x000000, 0x111111, 0x222222, 0xffffff, 0x444444, 0x555555,
                                                  0x666666, 0x777777, 0x888888, 0x999999, 0xaaaaaa, 0xbbbbbb,
                                                  0xcccccc, 0xdddddd, 0xeeeeee, 0xffffff},
                                                 {1, 2, 15, 4, 5, 6}))}}},
    // An index past 15 in a 4-bit image keeps its low 4 bits in the pixels.
    {.name = "four_bits_keep_the_low_nibble", .program = "palshift",
     .args = {"-g", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"}, .out = "333333=>11\nBitmap created, size=3x2\n",
     .err = "", .files = {{"in.bmp", make_bmp(wide_4bit)}, {"pairs.map", "333333=>11\n"}},
     .expect = {{"out.bmp", saved_bmp(with_image(wide_4bit,
                                                 [] {
                                                   std::vector<uint32_t> p = grey16_then_colours();
                                                   // The pair 333333=>11 leads from entry 3 to entry 17
                                                   // (0x11), so entry 3 takes 0x800411. The pixel that
                                                   // held 3 gets 17, of which four bits can store 17 &
                                                   // 15 = 1; hence the third value below is 1.
                                                   p[3] = p[0x11];
                                                   return p;
                                                 }(),
                                                 {1, 2, 1, 4, 5, 6}))}}},

    // --map=auto
    {.name = "auto_sorts_and_keeps_the_picture", .program = "palshift",
     .args = {"-g", "--map=auto", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"},
     .out = "ffffff=>0\nBitmap created, size=2x2\n", .err = "",
     .files = {{"in.bmp", make_bmp(bwrg_2x2)}, {"pairs.map", "ffffff=>0\n"}},
     .expect = {{"out.bmp", saved_bmp(with_image(bwrg_2x2, bwrg_sorted, {3, 0, 2, 1}))}}},
    {.name = "auto_with_colors", .program = "palshift", .args = {"--map=auto", "-c", "--outfile=out.bmp", "in.bmp"},
     .out = "Bitmap created, size=2x2\n", .err = "", .files = {{"in.bmp", make_bmp(bwrg_2x2)}},
     .expect = {{"out.bmp", saved_bmp(with_image(bwrg_2x2, bwrg_sorted, {3, 0, 2, 1}))}}},
    {.name = "auto_with_palette_only", .program = "palshift", .args = {"-p", "--map=auto", "--outfile=out.bmp", "in.bmp"},
     .out = "Bitmap created, size=2x2\n", .err = "", .files = {{"in.bmp", make_bmp(bwrg_2x2)}},
     .expect = {{"out.bmp", saved_bmp(with_image(bwrg_2x2, bwrg_sorted, {0, 1, 2, 3}))}}},
    {.name = "auto_then_reverse", .program = "palshift",
     .args = {"-g", "--map=auto", "--pallette=reverse", "--outfile=out.bmp", "in.bmp"},
     .out = "Bitmap created, size=2x2\n", .err = "", .files = {{"in.bmp", make_bmp(bwrg_2x2)}},
     .expect = {{"out.bmp", saved_bmp(with_image(bwrg_2x2, {0x000000, 0xff0000, 0x00ff00, 0xffffff}, {3, 0, 2, 1}))}}},
    {.name = "auto_repeated_colour_keeps_its_pixels", .program = "palshift",
     .args = {"-g", "--map=auto", "--outfile=out.bmp", "in.bmp"}, .out = "Bitmap created, size=3x2\n", .err = "",
     .files = {{"in.bmp", make_bmp({.width = 3, .height = 2, .palette = {0x000000, 0xffffff, 0x000000, 0x808080, 0xffffff},
                                    .values = {0, 1, 2, 3, 4, 2}})}},
     .check = same_picture_sorted_palette},
    // Regression: a value without an entry became 0, the brightest colour;
    // it keeps its value, so it still has no entry and shows as before.
    {.name = "auto_value_past_palette_keeps_its_value", .program = "palshift",
     .args = {"-g", "--map=auto", "--outfile=out.bmp", "in.bmp"}, .out = "Bitmap created, size=4x1\n", .err = "",
     .files = {{"in.bmp", make_bmp({.width = 4, .height = 1, .palette = bw, .values = {0, 1, 5, 255}})}},
     .expect = {{"out.bmp", saved_bmp({.width = 4, .height = 1, .palette = {0xffffff, 0x000000}, .values = {1, 0, 5, 255}})}}},
    {.name = "auto_value_past_palette_4bit", .program = "palshift",
     .args = {"-g", "--map=auto", "--outfile=out.bmp", "in.bmp"}, .out = "Bitmap created, size=4x1\n", .err = "",
     .files = {{"in.bmp", make_bmp({.width = 4, .height = 1, .bits = 4, .palette = bw, .values = {0, 1, 2, 15}})}},
     .expect = {{"out.bmp", saved_bmp({.width = 4, .height = 1, .bits = 4, .palette = {0xffffff, 0x000000},
                                       .values = {1, 0, 2, 15}})}}},
    // Past entry 255 no pixel value can name an entry: such a 'to' side is refused.
    {.name = "grays_index_past_the_table", .program = "palshift",
     .args = {"-g", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"}, .status = 1, .out = "0=>100\n",
     .err = "Unknown 'to' color 000100 in mapping\n",
     .files = {{"in.bmp", make_bmp(big_palette)}, {"pairs.map", "000000=>100\n"}}, .absent = {"out.bmp"}},
    {.name = "colors_to_entry_past_the_table", .program = "palshift",
     .args = {"-c", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"}, .status = 1, .out = "0=>400000\n",
     .err = "Unknown 'to' color 400000 in mapping\n",
     .files = {{"in.bmp", make_bmp(big_palette)}, {"pairs.map", "000000=>400000\n"}}, .absent = {"out.bmp"}},
    // Palettes longer than pixel values reach: the rest is written back as it was.
    {.name = "auto_palette_past_256", .program = "palshift", .args = {"-g", "--map=auto", "--outfile=out.bmp", "in.bmp"},
     .out = "Bitmap created, size=16x16\n", .err = "", .files = {{"in.bmp", make_bmp(big_palette)}},
     .expect = {{"out.bmp", saved_bmp(with_image(big_palette, first_256_reversed(ramp_then_44()), values_0_to_255(true)))}}},
    {.name = "gray_palette_past_16_at_4_bits", .program = "palshift",
     .args = {"-c", "--pallette=gray", "--pallette=reverse", "--outfile=out.bmp", "in.bmp"},
     .out = "Bitmap created, size=3x2\n", .err = "", .files = {{"in.bmp", make_bmp(wide_4bit)}},
     .expect = {{"out.bmp", saved_bmp(with_image(wide_4bit,
                                                 [] {
                                                   std::vector<uint32_t> p = grey16_then_colours();
                                                   // A grey ramp over 16 entries has steps of 255 / 15
                                                   // = 17, or 0x11. Those are the colours already
                                                   // there, so --pallette=gray changes nothing and only
                                                   // the reversal shows. Both options end at entry 15;
                                                   // a ramp spread over all 32 entries would give other
                                                   // greys.
                                                   std::reverse(p.begin(), p.begin() + 16);
                                                   return p;
                                                 }(),
                                                 {1, 2, 3, 4, 5, 6}))}}},
};

class PalshiftCli : public CliTest {};
TEST_P(PalshiftCli, Run) { check_cli_case(GetParam()); }
// With the empty prefix a row runs as PalshiftCli.Run/no_arguments and can be picked by that name
// with --gtest_filter. GoogleTest takes only letters, digits and underscores there and refuses a
// repeated name, so a new row needs a unique one of that kind.
INSTANTIATE_TEST_SUITE_P(, PalshiftCli, testing::ValuesIn(cases), case_name<CliCase>);

// --- stores one and two bytes past 2 MiB
// Their rows make their bytes when they run: GoogleTest makes a table's rows
// when a test program starts, and ctest starts one for each case.

// Values 0 to 5 in turn; remapped, red (2) becomes green (5).
static BmpPlan six_colours(int32_t width, int32_t height, bool red_to_green) {
  BmpPlan plan = {.width = width, .height = height, .palette = six};
  // The counter runs on from row to row: 699051 pixels end 3 into the cycle of six, so the second
  // row begins with 3, and a row written in the wrong place shows. There is one value for each
  // pixel, with no row padding.
  for (size_t i = 0; i < size_t(width) * size_t(height); i++)
    plan.values.push_back(uint8_t(red_to_green && i % 6 == 2 ? 5 : i % 6));
  return plan;
}

// Input and expected output come from the same generator, so they differ only where the input has
// a 2. Each call builds two pictures of over 2 MB, so it belongs in a running test and not in a
// table.
static CliCase red_to_green(const std::string& name, int32_t width, int32_t height) {
  return {.name = name, .program = "palshift", .args = {"-c", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"},
          .out = "ff0000=>ff00\nBitmap created, size=" + std::to_string(width) + "x" + std::to_string(height) + "\n",
          .err = "", .files = {{"in.bmp", make_bmp(six_colours(width, height, false))}, {"pairs.map", "ff0000=>00ff00\n"}},
          .expect = {{"out.bmp", saved_bmp(six_colours(width, height, true))}}};
}

// 699051 * 3 = 2097153 one-byte pixels, and 2 MiB is 2097152. In the file each row also has a
// padding byte, up to 699052, which that sum leaves out. The second case has 1048577 * 2 = 2097154
// pixels.
static CliCase store_of_2_mib_and_1_byte() { return red_to_green("store_of_2_mib_and_1_byte", 699051, 3); }
static CliCase store_of_2_mib_and_2_bytes() { return red_to_green("store_of_2_mib_and_2_bytes", 1048577, 2); }

// Holds a function pointer in place of a finished CliCase: the name is needed when the tests are
// registered, the pictures only once make is called.
struct LargeCase {
  const char* name;
  CliCase (*make)();
};

static const LargeCase large_cases[] = {
    {"store_of_2_mib_and_1_byte", store_of_2_mib_and_1_byte},
    {"store_of_2_mib_and_2_bytes", store_of_2_mib_and_2_bytes},
};

class PalshiftLargeCli : public testing::TestWithParam<LargeCase> {};
// make runs inside the test body, so a process started for another case never builds these
// pictures.
TEST_P(PalshiftLargeCli, Run) { check_cli_case(GetParam().make()); }
INSTANTIATE_TEST_SUITE_P(, PalshiftLargeCli, testing::ValuesIn(large_cases), case_name<LargeCase>);

// --- the BMP Suite

// What save() writes for a file that loads, worked out from its bytes alone:
// the template's header, the palette as the file has it (reserved bytes
// included), and each row's bytes as they are, padded with zeros.
static std::string saved_form_of(const std::string& file) {
  const BmpLayout l = bmp_layout(file);
  // The plan takes height and the copying below takes rows: a BMP height may be negative, for a
  // top-down picture, but a count of rows may not. The plan's values stay empty because the real
  // rows are copied in afterwards.
  BmpPlan plan = {.width = l.width, .height = l.height, .bits = l.bits};
  for (uint32_t i = 0; i < l.colors; i++) plan.palette.push_back(get_le(file, l.palette_at + 4 * i, 4));
  std::string out = saved_bmp(plan);
  // The rows are the last part of a saved file, so their start is found by counting back from its
  // end. It can differ from l.rows_at, for instance when the input has a longer header or a gap
  // before its pixels.
  const size_t rows_at = out.size() - l.rows * l.stride;
  // Rows go over in file order, with no flip. Only row_bytes of each stride are replaced, by as
  // many bytes, so the size holds and the template's padding stays even where the input has other
  // bytes in that place.
  for (size_t y = 0; y < l.rows; y++)
    out.replace(rows_at + y * l.stride, l.row_bytes, file, l.rows_at + y * l.stride, l.row_bytes);
  return out;
}

static std::string size_line(const std::string& file) {
  const BmpLayout l = bmp_layout(file);
  return "Bitmap created, size=" + std::to_string(l.width) + "x" + std::to_string(l.rows) + "\n";
}

// A search that starts at 0 can match only at the first character, so this is a prefix test; a
// "g/" further into the path does not count.
static bool is_good(const BmpSuiteFile& f) { return f.path.rfind("g/", 0) == 0; }

// A run of palshift on the file as in.bmp, writing out.bmp.
static CliCase suite_run(const BmpSuiteFile& f, const std::vector<std::string>& command, const std::string& bytes) {
  // As returned, the case expects success with nothing printed. The caller sets out, and whichever
  // of status, expect, absent and check it needs, before running it.
  std::vector<std::string> args = command;
  args.push_back("--outfile=out.bmp");
  args.push_back("in.bmp");
  return {.name = f.name, .program = "palshift", .args = args, .status = 0, .out = "", .err = "",
          .files = {{"in.bmp", bytes}}};
}

// Every file of the suite under -p: one that loads is written back in the
// library's form (for the good files, the same picture and palette by
// stb_image too); any other is refused with the library's line and leaves no
// output. The runner's memory cap and time limit apply.
class PalshiftSuiteFile : public testing::TestWithParam<BmpSuiteFile> {};

TEST_P(PalshiftSuiteFile, PaletteOnlyWritesItBackOrRefusesIt) {
  const BmpSuiteFile& f = GetParam();
  const std::string bytes = data_file("bmpsuite/" + f.path);
  CliCase c = suite_run(f, {"-p"}, bytes);
  // The branch follows the outcome listed for the file and not what the program did, so a file
  // that starts or stops loading fails here until the list is changed.
  if (f.loads()) {
    c.out = size_line(bytes);
    c.expect = {{"out.bmp", saved_form_of(bytes)}};
    // The check fails on an input that stb_image does not decode, so it is asked only of the good
    // files. The others that load still have their exact bytes compared through expect.
    if (is_good(f)) c.check = same_picture_and_palette;
  } else {
    c.status = library_failure;
    c.out = f.message + "\n";
    c.absent = {"out.bmp"};
  }
  check_cli_case(c);
}

INSTANTIATE_TEST_SUITE_P(, PalshiftSuiteFile, testing::ValuesIn(bmp_suite_files()), case_name<BmpSuiteFile>);

// The good files that load under -c without pairs (written back unchanged)
// and -g --map=auto (the same picture, the palette sorted brightest first).
static std::vector<BmpSuiteFile> good_files_that_load() {
  // Files that do not load are left out here rather than skipped inside the tests;
  // PalshiftSuiteFile covers their refusal.
  std::vector<BmpSuiteFile> files;
  for (const BmpSuiteFile& f : bmp_suite_files())
    if (f.loads() && is_good(f)) files.push_back(f);
  return files;
}

class PalshiftGoodFile : public testing::TestWithParam<BmpSuiteFile> {};

TEST_P(PalshiftGoodFile, ColorsWithoutPairsKeepsIt) {
  const std::string bytes = data_file("bmpsuite/" + GetParam().path);
  CliCase c = suite_run(GetParam(), {"-c"}, bytes);
  c.out = size_line(bytes);
  // Without pairs each value maps to itself, so -c has to give the same bytes as -p, and both
  // expect saved_form_of.
  c.expect = {{"out.bmp", saved_form_of(bytes)}};
  c.check = same_picture_and_palette;
  check_cli_case(c);
}

TEST_P(PalshiftGoodFile, AutoMapSortsItsPalette) {
  const std::string bytes = data_file("bmpsuite/" + GetParam().path);
  CliCase c = suite_run(GetParam(), {"-g", "--map=auto"}, bytes);
  c.out = size_line(bytes);
  // No expected bytes are given: entries of equal luminance may come in either order, and the
  // pixel values follow that choice. The check asks only for what holds either way.
  c.check = same_picture_sorted_palette;
  check_cli_case(c);
}

INSTANTIATE_TEST_SUITE_P(, PalshiftGoodFile, testing::ValuesIn(good_files_that_load()), case_name<BmpSuiteFile>);
