// faults_cli_test.cpp - the four programs under bad input and failing files,
// end to end: inputs cut short at every interesting offset, inputs that are
// folders or empty, and outputs that cannot be written (the BMP Suite's
// files run in palcount's and palshift's tables). Each run ends with its
// documented message and status, nothing is reported as success, and an
// existing output is never left half-written without an error. The runner's
// memory cap and time limit apply to every row.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bmp_builder.h"
#include "cli_run.h"
#include "test_files.h"
#include "xy_builder.h"

namespace {

// The two BMP programs print the library's errors on standard output, so the rows below expect
// this text in .out with an empty .err and the status library_failure.
const std::string truncated = "Error: Truncated file\n";
// Expected for a file of 0 or 1 byte, which is too short to hold the two signature bytes. From 2
// bytes on the signature is there, and a cut file is reported as truncated instead.
const std::string non_bmp = "Error: Non-BMP\n";
// Planted as the output before a run that must fail and expected back byte for byte afterwards. It
// is neither a bitmap nor a database, so a partial or complete save over it shows up in the
// comparison.
const std::string old_output = "an older file that must survive";

// The BMP with one 32-bit field replaced: make_bmp would build every claimed
// row, and cannot build a negative width.
std::string with_field(std::string bmp, size_t offset, int32_t value) {
  // BMP fields are little-endian, so byte i takes bits 8*i and up. The cast to uint32_t comes
  // first, which makes the shift of a negative value well defined: -2 is stored as FE FF FF FF.
  // The shift binds tighter than the mask. The caller must keep offset + 4 within the string, as
  // nothing here checks it.
  for (size_t i = 0; i < 4; i++) bmp[offset + i] = char(uint32_t(value) >> (8 * i) & 0xFF);
  return bmp;
}
// The height sits at 22: 14 bytes of file header, then the information header's 4-byte size and
// 4-byte width. No rows are added and no other field is adjusted, so the header claims an image
// that the bytes do not carry.
std::string with_height(const std::string& bmp, int32_t height) { return with_field(bmp, 22, height); }

// 5 x 3 pixels at 8 bits: rows of 5 bytes and 3 padding bytes; the palette
// (4 entries) runs from 54 to 70, the rows from 70; the last row needs only
// its 5 pixel bytes, so 91 bytes load and 94 is the whole file.
const std::string image8 = make_bmp({.width = 5, .height = 3, .bits = 8,
                                     .palette = {0x000000, 0xff0000, 0x00ff00, 0x0000ff},
                                     .values = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2}});
// The 15 values repeat 0 1 2 3, so indices 0 to 2 occur four times (4 / 15 = 26.6667 %) and index
// 3 three times (3 / 15 = 20 %). The same table must come out for 91 and for 94 bytes, since the
// last row's padding carries no pixels.
const std::string image8_table =
    "00 000000         4  26.6667\n"
    "01 ff0000         4  26.6667\n"
    "02 00ff00         4  26.6667\n"
    "03 0000ff         3  20.0000\n";

// 3 x 2 pixels at 4 bits with biClrUsed 0: 16 entries from 54 to 118, rows of
// 2 bytes (the second holds the spare nibble) padded to 4; 124 bytes load.
const std::string image4 = make_bmp({.width = 3, .height = 2, .bits = 4,
                                     .palette = {0x000000, 0x111111, 0x222222, 0x333333, 0x444444, 0x555555,
                                                 0x666666, 0x777777, 0x888888, 0x999999, 0xaaaaaa, 0xbbbbbb,
                                                 0xcccccc, 0xdddddd, 0xeeeeee, 0xffffff},
                                     .values = {1, 2, 1, 2, 1, 2}, .clr_used = 0});
// Three pixels of each colour out of six. The palette's other 14 entries have no pixels and get no
// line, and the spare nibble that ends each row must stay uncounted, or the counts would add up to
// 8 instead of 6.
const std::string image4_table =
    "01 111111         3  50.0000\n"
    "02 222222         3  50.0000\n";

// No pixels at all, but 2^31 - 1 empty rows: nothing to count or remap, and
// no time spent on the rows.
const std::string empty_rows = with_height(make_bmp({.width = 0, .height = 0, .bits = 8, .palette = {0x000000, 0xffffff}}), 0x7FFFFFFF);

// 2048 x 1024 at 8 bits, every pixel 1: a pixel store of 2 MiB, which is
// mapped apart.
const std::string image_2mib = make_bmp({.width = 2048, .height = 1024, .bits = 8, .palette = {0x000000, 0xffffff},
                                         .values = std::vector<uint8_t>(2048 * 1024, 1)});

// A 124-byte information header: the palette starts at 138.
const std::string image_v5 = make_bmp({.width = 2, .height = 2, .bits = 8, .palette = {0x000000, 0xffffff},
                                       .values = {0, 1, 1, 0}, .header_size = 124});

// Each block has an 8-byte header before its data. The first header is at 96 to 103 with data from
// 104 to 4199, the second at 4200 to 4207 with data from 4208 to 5207. The lengths 100, 104, 2000,
// 4200, 4204 and 5000 in the box rows are chosen against this layout and must be worked out again
// if the fixture changes.
const std::string trip = data_file("boxdump/trip.pdb");       // 2 blocks from offset 96: 4096 + 1000 bytes
// The blocks' data joined without their headers. A box cut inside a block must yield a prefix of
// this: 2000 bytes of box give 2000 - 104 = 1896 bytes of data, and 5000 give 5000 - 96 - 16 =
// 4888, with both headers taken off.
const std::string trip_data = data_file("boxdump/trip.out");  // what they carry
// The question goes to standard error, so it comes first in .err, before a warning about damage.
// An input of a bare newline accepts the name in brackets, which is why those rows look for a file
// TripLog. Boxes refused before the question expect no prompt.
const std::string trip_prompt = "Save Box As... [TripLog]\n";

// A length of npos, or one beyond the end, gives the whole string without an error. A cut length
// that no longer fits a changed fixture would therefore quietly test the uncut file.
std::string cut(const std::string& bytes, size_t length) { return bytes.substr(0, length); }

// --- cut BMP files: palcount and palshift -p

struct BmpCut {
  // Becomes the tail of two case names, one with palcount_ and one with palshift_ in front.
  // GoogleTest takes letters, digits and underscores in such names and needs them to be unique.
  const char* name;
  // Points at one of the strings above, which live as long as the program. The address itself
  // matters for rows that load: bmp_cut_cases() compares it with &image4 to choose the expected
  // size, and takes 5x3 for any other image.
  const std::string* image;
  size_t length;        // std::string::npos: the whole file
  std::string message;  // the library's line; empty: the file loads
  const std::string* table;
};

// Headers that claim far more than the file holds are refused before
// anything of that size is allocated (the runner caps memory at 1 GiB).
const std::string claims_2_gib = with_height(make_bmp({.width = 46341, .height = 0, .bits = 8, .palette = {0, 0}}), 46341);
// 40000 x 50000 is 2,000,000,000 pixels, just below 2^31, so the size is accepted and the missing
// palette and rows are what stop the load. The 46341 x 46341 image above has 2,147,488,281 pixels,
// just over 2^31 - 1, and is refused for its size. The pair holds the limit from both sides.
const std::string claims_2e9_pixels = with_height(make_bmp({.width = 40000, .height = 0, .bits = 8, .palette = {0, 0}}), 50000);
// 0x10000000 entries of 4 bytes make a palette of 1 GiB, as much as the runner's whole memory cap.
// Reserving it before looking at the file's length would therefore run into the cap instead of
// giving the truncation message.
const std::string claims_1_gib_palette = make_bmp({.width = 2, .height = 2, .bits = 8, .palette = {0, 0}, .clr_used = 0x10000000});
// A negative height marks a top-down bitmap, so its row count is the negated value. INT32_MIN has
// no positive counterpart in 32 bits, and negating it as an int32_t would overflow. The expected
// answer is that the image is too large: 2^31 rows of 2 pixels.
const std::string claims_lowest_height = with_height(make_bmp({.width = 2, .height = 0, .bits = 8, .palette = {0, 0}}), INT32_MIN);
// The widest row a signed field can state. Its 2^31 - 1 pixels of 4 bits need 2^30 bytes, but on
// the way there both width * 4 and width + 1 overflow a 32-bit int. The height is patched in
// afterwards so that make_bmp does not build that row.
const std::string claims_widest_4bit = with_height(make_bmp({.width = 0x7FFFFFFF, .height = 0, .bits = 4, .palette = {0, 0}}), 1);
// Offset 18 is the width, right before the height. A negative height has a meaning in the format
// but a negative width has none, so this has a message of its own.
const std::string negative_width = with_field(make_bmp({.width = 2, .height = 2, .bits = 8, .palette = {0, 0}}), 18, -2);

// The rows copy their messages from the strings above, and those must be initialised first, so the
// table has to stay below them. The lengths come in pairs around each boundary: 90 bytes fail and
// 91 load, 123 fail and 124 load. Padding may be missing after the last row but not between rows,
// so 121 bytes, one padding byte into the first 4-bit row, still count as truncated.
const BmpCut bmp_cuts[] = {
    {"empty", &image8, 0, non_bmp, nullptr},
    {"one_byte", &image8, 1, non_bmp, nullptr},
    {"signature_only", &image8, 2, truncated, nullptr},
    {"file_header_only", &image8, 14, truncated, nullptr},
    {"info_size_only", &image8, 18, truncated, nullptr},
    {"mid_info_header", &image8, 30, truncated, nullptr},
    {"info_header_less_one", &image8, 53, truncated, nullptr},
    {"headers_without_palette", &image8, 54, truncated, nullptr},
    {"mid_palette", &image8, 62, truncated, nullptr},
    {"palette_without_rows", &image8, 70, truncated, nullptr},
    {"first_row_only", &image8, 78, truncated, nullptr},
    {"mid_last_row", &image8, 88, truncated, nullptr},
    {"last_pixel_missing", &image8, 90, truncated, nullptr},
    {"last_padding_missing", &image8, 91, "", &image8_table},
    {"whole_8bit", &image8, 94, "", &image8_table},
    {"mid_palette_4bit", &image4, 100, truncated, nullptr},
    {"palette_without_rows_4bit", &image4, 118, truncated, nullptr},
    {"mid_first_padding_4bit", &image4, 121, truncated, nullptr},
    {"last_pixel_missing_4bit", &image4, 123, truncated, nullptr},
    {"last_padding_missing_4bit", &image4, 124, "", &image4_table},
    {"mid_long_info_header", &image_v5, 100, truncated, nullptr},
    {"long_header_without_palette", &image_v5, 138, truncated, nullptr},
    {"claims_2_gib_of_pixels", &claims_2_gib, std::string::npos, "Error: Image too large\n", nullptr},
    {"claims_2e9_pixels", &claims_2e9_pixels, std::string::npos, truncated, nullptr},
    {"claims_1_gib_palette", &claims_1_gib_palette, std::string::npos, truncated, nullptr},
    {"claims_lowest_height", &claims_lowest_height, std::string::npos, "Error: Image too large\n", nullptr},
    {"claims_widest_4bit_row", &claims_widest_4bit, std::string::npos, truncated, nullptr},
    {"negative_width", &negative_width, std::string::npos, "Error: Negative width\n", nullptr},
};

// Turns each row of bmp_cuts into two cases with the same input bytes, so that palcount and
// palshift are held to the same verdict on the same file. A row is either loaded by both or
// refused by both with one message.
std::vector<CliCase> bmp_cut_cases() {
  std::vector<CliCase> cases;
  for (const BmpCut& c : bmp_cuts) {
    const std::string in = cut(*c.image, c.length);
    // Made a std::string because the prefixes added below are literals, and a literal cannot be
    // joined to a const char* with +.
    const std::string name = c.name;
    // An empty message marks a file that must load. Such a row needs a table, because the pointer
    // is dereferenced just below; the refused rows leave it null and it is not read for them.
    if (c.message.empty()) {
      cases.push_back({.name = "palcount_" + name, .program = "palcount", .args = {"in.bmp"}, .status = 0,
                       .out = *c.table, .err = "", .files = {{"in.bmp", in}}});
      // The size line is derived from which image the row points at, not from its bytes. A
      // loadable row with a third image needs this choice extended, or it would expect 5x3.
      cases.push_back({.name = "palshift_" + name, .program = "palshift", .args = {"-p", "--outfile=out.bmp", "in.bmp"},
                       .status = 0, .out = "Bitmap created, size=" + std::string(c.image == &image4 ? "3x2" : "5x3") + "\n",
                       .err = "", .files = {{"in.bmp", in}}});
      // Without this a file that loads would also get the two refusal cases below, under the same
      // names.
      continue;
    }
    // palcount writes its result to standard output and has no output file, so unlike the palshift
    // case below there is no older file to plant and compare.
    cases.push_back({.name = "palcount_" + name, .program = "palcount", .args = {"in.bmp"},
                     .status = library_failure, .out = c.message, .err = "", .files = {{"in.bmp", in}}});
    // A refused input never reaches the save: an older output keeps its bytes.
    cases.push_back({.name = "palshift_" + name, .program = "palshift", .args = {"-p", "--outfile=out.bmp", "in.bmp"},
                     .status = library_failure, .out = c.message, .err = "",
                     .files = {{"in.bmp", in}, {"out.bmp", old_output}}, .expect = {{"out.bmp", old_output}},
                     .flags = cli_no_stray_files});
  }
  return cases;
}

// --- the other faults, one row each

const std::string pairs = "ff0000=>00ff00\n00ff00=>0000ff\n";
const std::string list = "# places\nPier,320,120\nNorth Gate,80,-240\n";

// A box like trip.pdb whose record count (offset 76) says `count`.
std::string with_record_count(const std::string& box, uint16_t count) {
  std::string out = box;
  // Box fields are big-endian, the reverse of the BMP fields above, so the high byte goes first.
  // With 65535 records of 8 bytes the record list alone would reach offset 78 + 524,280, far past
  // the file's end. The blocks that do exist must still be saved, followed by the damage warning.
  out[76] = char(count >> 8);
  out[77] = char(count & 0xFF);
  return out;
}

// A box whose first record (offset 78) starts at `offset`.
std::string with_first_offset(const std::string& box, uint32_t offset) {
  std::string out = box;
  // Big-endian again: i = 0 takes the top 8 bits and i = 3 the lowest, so 96 would be stored as 00
  // 00 00 60. The field covers bytes 78 to 81, which is why the row cut to 81 bytes ends one byte
  // short of a complete first offset.
  for (int i = 0; i < 4; i++) out[size_t(78 + i)] = char(offset >> (24 - 8 * i) & 0xFF);
  return out;
}

// Picks the wording for errors that the two systems report differently, such as opening a folder
// as a file. Messages expected to be alike on both are written out directly in the rows.
std::string system_text(const char* posix, const char* windows) { return cli_windows ? windows : posix; }

// clang-format off
std::vector<CliCase> fault_cases() {
  const std::string mapping_error = "Error in mapping file format\n";
  const std::string list_error = "l.txt:3: Error in coord file format\n";
  return {
    // palcount and palshift: inputs and outputs that are not plain files
    {.name = "palcount_input_is_folder", .program = "palcount", .args = {"dir"}, .status = library_failure,
     .out = "Error: cant open\n", .err = "", .files = {{"dir/x", ""}}},
    {.name = "palshift_input_is_folder", .program = "palshift", .args = {"-p", "--outfile=out.bmp", "dir"},
     .status = library_failure, .out = "Error: cant open\n", .err = "", .files = {{"dir/x", ""}}, .absent = {"out.bmp"}},
    {.name = "palshift_output_in_missing_folder", .program = "palshift",
     .args = {"-p", "--outfile=nodir/out.bmp", "in.bmp"}, .status = library_failure,
     .out = "Bitmap created, size=5x3\nError: cant open\n", .err = "", .files = {{"in.bmp", image8}},
     .absent = {"nodir"}},
    {.name = "palshift_output_is_folder", .program = "palshift", .args = {"-p", "--outfile=dir", "in.bmp"},
     .status = library_failure, .out = "Bitmap created, size=5x3\nError: cant open\n", .err = "",
     .files = {{"in.bmp", image8}, {"dir/x", "kept"}}, .expect = {{"dir/x", "kept"}}},
    {.name = "palshift_output_device_full", .program = "palshift", .args = {"-p", "--outfile=/dev/full", "in.bmp"},
     .status = library_failure, .out = "Bitmap created, size=5x3\nError: cant write\n", .err = "",
     .files = {{"in.bmp", image8}}, .flags = cli_native_only},
    {.name = "palshift_4bit_output_device_full", .program = "palshift", .args = {"-g", "--map=auto", "--outfile=/dev/full", "in.bmp"},
     .status = library_failure, .out = "Bitmap created, size=3x2\nError: cant write\n", .err = "",
     .files = {{"in.bmp", image4}}, .flags = cli_native_only},
    {.name = "palcount_empty_rows", .program = "palcount", .args = {"in.bmp"}, .status = 0, .out = "", .err = "",
     .files = {{"in.bmp", empty_rows}}},
    {.name = "palshift_empty_rows", .program = "palshift", .args = {"-g", "--map=auto", "--outfile=out.bmp", "in.bmp"},
     .status = 0, .out = "Bitmap created, size=0x2147483647\n", .err = "", .files = {{"in.bmp", empty_rows}}},
    {.name = "palshift_empty_mapping_file", .program = "palshift", .args = {"-c", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"},
     .status = 0, .out = "Bitmap created, size=5x3\n", .err = "", .files = {{"in.bmp", image8}, {"pairs.map", ""}}},

    // A folder as a text input is refused like a file that cannot be opened.
    {.name = "mapping_file_is_folder", .program = "palshift",
     .args = {"-c", "--mapfile=dir", "--outfile=out.bmp", "in.bmp"}, .status = 1, .out = "",
     .err = "palshift: Is a directory\n",
     .files = {{"in.bmp", image8}, {"dir/x", ""}}, .absent = {"out.bmp"}},
    {.name = "list_is_folder", .program = "xybake", .args = {"dir", "-o", "out.xy"}, .status = 1, .out = "",
     .err = "xybake: Is a directory\n", .files = {{"dir/x", ""}},
     .absent = {"out.xy"}},

    // A read error is no end of the file. /proc/self/mem fails its first read
    // (EIO; under wine EINVAL); a terminal that hangs up fails the read that
    // waits for more.
    {.name = "palcount_read_error", .program = "palcount", .args = {"/proc/self/mem"}, .status = library_failure,
     .out = "Error: cant open\n", .err = ""},
    {.name = "palcount_terminal_hangs_up", .program = "palcount", .args = {"/dev/stdin"}, .status = library_failure,
     .out = "Error: cant open\n", .err = "", .input = cut(image8, 80), .flags = cli_stdin_hangs_up | cli_native_only},
    {.name = "palshift_terminal_hangs_up", .program = "palshift", .args = {"-p", "--outfile=out.bmp", "/dev/stdin"},
     .status = library_failure, .out = "Error: cant open\n", .err = "", .files = {{"out.bmp", old_output}},
     .expect = {{"out.bmp", old_output}}, .input = cut(image8, 80),
     .flags = cli_stdin_hangs_up | cli_no_stray_files | cli_native_only},
    {.name = "mapping_read_error", .program = "palshift",
     .args = {"-c", "--mapfile=/proc/self/mem", "--outfile=out.bmp", "in.bmp"}, .status = 1, .out = "",
     .err = "palshift: " + system_text("Input/output error", "Invalid argument") + "\n",
     .files = {{"in.bmp", image8}, {"out.bmp", old_output}}, .expect = {{"out.bmp", old_output}},
     .flags = cli_no_stray_files},
    {.name = "mapping_terminal_hangs_up", .program = "palshift",
     .args = {"-c", "--mapfile=/dev/stdin", "--outfile=out.bmp", "in.bmp"}, .status = 1, .out = "",
     .err = "palshift: Input/output error\n", .files = {{"in.bmp", image8}, {"out.bmp", old_output}},
     .expect = {{"out.bmp", old_output}}, .input = pairs, .flags = cli_stdin_hangs_up | cli_no_stray_files | cli_native_only},
    {.name = "list_read_error", .program = "xybake", .args = {"/proc/self/mem", "-o", "out.xy"}, .status = 1,
     .out = "", .err = "xybake: " + system_text("Input/output error", "Invalid argument") + "\n",
     .files = {{"out.xy", old_output}}, .expect = {{"out.xy", old_output}}, .flags = cli_no_stray_files},
    {.name = "list_terminal_hangs_up", .program = "xybake", .args = {"/dev/stdin", "-o", "out.xy"}, .status = 1,
     .out = "", .err = "xybake: Input/output error\n", .files = {{"out.xy", old_output}},
     .expect = {{"out.xy", old_output}}, .input = list, .flags = cli_stdin_hangs_up | cli_no_stray_files | cli_native_only},
    {.name = "list_to_stdout_terminal_hangs_up", .program = "xybake", .args = {"/dev/stdin"}, .status = 1,
     .out = "", .err = "xybake: Input/output error\n", .input = list, .flags = cli_stdin_hangs_up | cli_native_only},

    // Memory the system refuses: the preloaded library fails the first
    // mapping, palshift's 2 MiB pixel store, or the file palcount maps,
    // which it then reads instead.
    {.name = "palshift_store_refused", .program = "palshift", .args = {"-p", "--outfile=out.bmp", "in.bmp"},
     .status = library_failure, .out = "Error: Not enough memory\n", .err = "",
     .files = {{"in.bmp", image_2mib}, {"out.bmp", old_output}}, .expect = {{"out.bmp", old_output}},
     .flags = cli_no_stray_files, .environment = {"FAULT_CALL=mmap", "FAULT_NTH=1", "FAULT_ERRNO=ENOMEM"}},
    {.name = "palcount_mapping_refused_reads_the_file", .program = "palcount", .args = {"in.bmp"}, .status = 0,
     .out = "01 ffffff   2097152  100.0000\n", .err = "", .files = {{"in.bmp", image_2mib}},
     .environment = {"FAULT_CALL=mmap", "FAULT_NTH=1", "FAULT_ERRNO=ENOMEM"}},

    // palshift: a mapping file cut mid-line
    {.name = "mapping_cut_in_from", .program = "palshift", .args = {"-c", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"},
     .status = 1, .out = "ff0000=>ff00\n", .err = mapping_error,
     .files = {{"in.bmp", image8}, {"pairs.map", cut(pairs, 19)}, {"out.bmp", old_output}},
     .expect = {{"out.bmp", old_output}}, .flags = cli_no_stray_files},
    {.name = "mapping_cut_in_arrow", .program = "palshift", .args = {"-c", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"},
     .status = 1, .out = "ff0000=>ff00\n", .err = mapping_error,
     .files = {{"in.bmp", image8}, {"pairs.map", cut(pairs, 22)}}, .absent = {"out.bmp"}},
    {.name = "mapping_cut_after_arrow", .program = "palshift", .args = {"-c", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"},
     .status = 1, .out = "ff0000=>ff00\n", .err = mapping_error,
     .files = {{"in.bmp", image8}, {"pairs.map", cut(pairs, 23)}}, .absent = {"out.bmp"}},
    // A number cut short is still a number: 00ff00=>00 pairs green with black.
    {.name = "mapping_cut_in_to", .program = "palshift", .args = {"-c", "--mapfile=pairs.map", "--outfile=out.bmp", "in.bmp"},
     .status = 0, .out = "ff0000=>ff00\nff00=>0\nBitmap created, size=5x3\n", .err = "",
     .files = {{"in.bmp", image8}, {"pairs.map", cut(pairs, 25)}}},

    // xybake: a list cut mid-line, and files that are not what they seem
    {.name = "list_cut_in_second_number", .program = "xybake", .args = {"l.txt", "-o", "out.xy"}, .status = 0,
     .out = "", .err = "", .files = {{"l.txt", cut(list, 38)}},
     .expect = {{"out.xy", xy_database({{"Pier", 320, 120}, {"North Gate", 80, -2}})}}},
    {.name = "list_cut_after_joining_comma", .program = "xybake", .args = {"l.txt", "-o", "out.xy"}, .status = 1,
     .out = "", .err = list_error, .files = {{"l.txt", cut(list, 36)}, {"out.xy", old_output}},
     .expect = {{"out.xy", old_output}}, .flags = cli_no_stray_files},
    {.name = "list_cut_in_first_number", .program = "xybake", .args = {"l.txt", "-o", "out.xy"}, .status = 1,
     .out = "", .err = list_error, .files = {{"l.txt", cut(list, 34)}}, .flags = cli_no_stray_files},
    {.name = "list_cut_after_name", .program = "xybake", .args = {"l.txt", "-o", "out.xy"}, .status = 1,
     .out = "", .err = list_error, .files = {{"l.txt", cut(list, 33)}, {"out.xy", old_output}},
     .expect = {{"out.xy", old_output}}, .flags = cli_no_stray_files},
    {.name = "list_cut_in_name", .program = "xybake", .args = {"l.txt", "-o", "out.xy"}, .status = 1,
     .out = "", .err = list_error, .files = {{"l.txt", cut(list, 28)}}, .flags = cli_no_stray_files},
    {.name = "list_cut_in_quoted_name", .program = "xybake", .args = {"l.txt"}, .status = 1,
     .out = "", .err = "l.txt:2: Error in coord file format\n", .files = {{"l.txt", "Pier,320,120\n\"North Ga"}}},
    {.name = "list_cut_between_cr_and_lf", .program = "xybake", .args = {"l.txt"}, .status = 0,
     .out = xy_database({{"Pier", 320, 120}}), .err = "", .files = {{"l.txt", "Pier,320,120\r"}}, .flags = cli_binary_out},
    {.name = "list_of_binary_bytes", .program = "xybake", .args = {"l.txt"}, .status = 1,
     .out = "", .err = "l.txt:1: Error in coord file format\n",
     .files = {{"l.txt", std::string("\x7f\x00\x01,1,2\n\xff\xfe", 10)}}},
    {.name = "list_line_of_10000_commas", .program = "xybake", .args = {"l.txt"}, .status = 1,
     .out = "", .err = "l.txt:1: Error in coord file format\n", .files = {{"l.txt", std::string(10000, ',') + "\n"}}},
    {.name = "list_output_in_missing_folder", .program = "xybake", .args = {"l.txt", "-o", "nodir/out.xy"}, .status = 1,
     .out = "", .err = "xybake: No such file or directory\n", .files = {{"l.txt", list}}, .absent = {"nodir"}},
    {.name = "list_output_is_folder", .program = "xybake", .args = {"l.txt", "-o", "dir"}, .status = 1,
     .out = "", .err = "xybake: Is a directory\n",
     .files = {{"l.txt", list}, {"dir/x", "kept"}}, .expect = {{"dir/x", "kept"}}},
    {.name = "list_output_is_missing_folder", .program = "xybake", .args = {"l.txt", "-o", "newdir/"}, .status = 1,
     .out = "", .err = "xybake: " + system_text("Is a directory", "No such file or directory") + "\n",
     .files = {{"l.txt", list}}, .absent = {"newdir"}},
    {.name = "list_output_device_full", .program = "xybake", .args = {"l.txt", "-o", "/dev/full"}, .status = 1,
     .out = "", .err = "xybake: No space left on device\n", .files = {{"l.txt", list}}},
    {.name = "list_empty_file", .program = "xybake", .args = {"l.txt", "-o", "out.xy"}, .status = 0,
     .out = "", .err = "", .files = {{"l.txt", ""}}, .expect = {{"out.xy", xy_database({})}}},

    // boxdump (the terminal stand-in): boxes cut short, and odd inputs and outputs
    {.name = "box_cut_in_header", .program = "boxdump", .args = {"in.pdb"}, .out = "",
     .err = "Not a Box: in.pdb Is not a box\n", .files = {{"in.pdb", cut(trip, 81)}}, .absent = {"TripLog"},
     .input = "\n", .flags = cli_native_only},
    {.name = "box_cut_in_first_block_header", .program = "boxdump", .args = {"in.pdb"}, .out = "",
     .err = "Not a Box: in.pdb Is not a box\n", .files = {{"in.pdb", cut(trip, 100)}}, .absent = {"TripLog"},
     .input = "\n", .flags = cli_native_only},
    {.name = "box_cut_after_first_block_header", .program = "boxdump", .args = {"in.pdb"}, .out = "",
     .err = trip_prompt + "WARNING: Box damaged\n", .files = {{"in.pdb", cut(trip, 104)}},
     .expect = {{"TripLog", ""}}, .input = "\n", .flags = cli_native_only},
    {.name = "box_cut_in_first_block", .program = "boxdump", .args = {"in.pdb"}, .out = "",
     .err = trip_prompt + "WARNING: Box damaged\n", .files = {{"in.pdb", cut(trip, 2000)}},
     .expect = {{"TripLog", cut(trip_data, 2000 - 104)}}, .input = "\n", .flags = cli_native_only},
    {.name = "box_cut_after_first_block", .program = "boxdump", .args = {"in.pdb"}, .out = "",
     .err = trip_prompt + "WARNING: Box damaged\n", .files = {{"in.pdb", cut(trip, 4200)}},
     .expect = {{"TripLog", cut(trip_data, 4096)}}, .input = "\n", .flags = cli_native_only},
    {.name = "box_cut_in_last_block_header", .program = "boxdump", .args = {"in.pdb"}, .out = "",
     .err = trip_prompt + "WARNING: Box damaged\n", .files = {{"in.pdb", cut(trip, 4204)}},
     .expect = {{"TripLog", cut(trip_data, 4096)}}, .input = "\n", .flags = cli_native_only},
    // The last block runs to the end of the file, so a cut inside it only shortens it.
    {.name = "box_cut_in_last_block", .program = "boxdump", .args = {"in.pdb"}, .out = "",
     .err = trip_prompt, .files = {{"in.pdb", cut(trip, 5000)}},
     .expect = {{"TripLog", cut(trip_data, 5000 - 96 - 16)}}, .input = "\n", .flags = cli_native_only},
    {.name = "box_with_65535_records", .program = "boxdump", .args = {"in.pdb"}, .out = "",
     .err = trip_prompt + "WARNING: Box damaged\n", .files = {{"in.pdb", with_record_count(trip, 65535)}},
     .expect = {{"TripLog", trip_data}}, .input = "\n", .flags = cli_native_only},
    {.name = "box_first_block_past_the_end", .program = "boxdump", .args = {"in.pdb"}, .out = "",
     .err = "Not a Box: in.pdb Is not a box\n", .files = {{"in.pdb", with_first_offset(trip, 0xFFFFFFFF)}},
     .input = "\n", .flags = cli_native_only},
    {.name = "box_empty_file", .program = "boxdump", .args = {"in.pdb"}, .out = "",
     .err = "Not a Box: in.pdb Is not a box\n", .files = {{"in.pdb", ""}}, .flags = cli_native_only},
    {.name = "box_input_is_folder", .program = "boxdump", .args = {"dir"}, .out = "",
     .err = "WARNING: Cannot open dir: Is a directory\n", .files = {{"dir/x", ""}}, .flags = cli_native_only},
    {.name = "box_read_error", .program = "boxdump", .args = {"/proc/self/mem"}, .out = "",
     .err = "WARNING: Cannot open /proc/self/mem: Input/output error\n", .input = "\n", .flags = cli_native_only},
    {.name = "box_input_missing", .program = "boxdump", .args = {"in.pdb"}, .out = "",
     .err = "WARNING: Cannot open in.pdb: No such file or directory\n", .flags = cli_native_only},
    // A read error in the middle of the Save answer cancels the question, as
    // the end of the input does: nothing is saved under the cut name.
    {.name = "box_save_answer_read_error", .program = "boxdump", .args = {"in.pdb"}, .out = "", .err = trip_prompt,
     .files = {{"in.pdb", trip}}, .absent = {"out", "TripLog"}, .input = "out",
     .flags = cli_stdin_hangs_up | cli_native_only},
    // The output's folder cannot be looked at (a failing disk): that is no
    // missing folder; the output is opened, and an open that fails says why.
    {.name = "box_output_folder_check_fails", .program = "boxdump", .args = {"in.pdb"}, .out = "",
     .err = trip_prompt, .files = {{"in.pdb", trip}}, .expect = {{"TripLog", trip_data}}, .input = "\n",
     .flags = cli_native_only, .environment = {"FAULT_CALL=stat", "FAULT_NTH=1", "FAULT_ERRNO=EIO"}},
    {.name = "box_output_is_folder", .program = "boxdump", .args = {"in.pdb"}, .out = "",
     .err = trip_prompt + "WARNING: Cannot create dir: Is a directory\n", .files = {{"in.pdb", trip}, {"dir/x", "kept"}},
     .expect = {{"dir/x", "kept"}}, .input = "dir\n", .flags = cli_native_only},
  };
}
// clang-format on

}  // namespace

// One fixture with one test body serves both tables; a new fault is a new row, not a new test.
class FaultsCli : public CliTest {};
TEST_P(FaultsCli, Run) { check_cli_case(GetParam()); }
// The prefixes Cut and Fault keep the two instantiations of the same suite apart and have to
// differ. ValuesIn copies the rows, so the vector returned here may be a temporary.
INSTANTIATE_TEST_SUITE_P(Cut, FaultsCli, testing::ValuesIn(bmp_cut_cases()), case_name<CliCase>);
INSTANTIATE_TEST_SUITE_P(Fault, FaultsCli, testing::ValuesIn(fault_cases()), case_name<CliCase>);

// A table or database on standard output is the whole product: when standard
// output cannot take it (full or closed), the failure is reported in the
// perror form, status 1. palshift's lines there are lost the same way: its
// image is saved, and the run fails as the others do.
struct StdoutFault {
  const char* name;
  const char* program;
  // Pasted into the command without quotes, so that the shell splits it into separate arguments.
  const char* args;      // for the shell
  CliFile input;         // put in the working folder first
  // Either ">/dev/full", where each write fails for lack of space, or ">&-", which starts the
  // program with descriptor 1 closed so that writing to it is a bad descriptor.
  const char* redirect;  // for the shell
  const char* err;
};

const StdoutFault stdout_faults[] = {
    {"palcount_full", "palcount", "in.bmp", {"in.bmp", image8}, ">/dev/full", "palcount: No space left on device\n"},
    {"palcount_closed", "palcount", "in.bmp", {"in.bmp", image8}, ">&-", "palcount: Bad file descriptor\n"},
    {"xybake_full", "xybake", "--size=640x480 worked.txt", {"worked.txt", data_file("xybake/worked.txt")},
     ">/dev/full", "xybake: No space left on device\n"},
    {"palshift_full", "palshift", "-p --outfile=out.bmp in.bmp", {"in.bmp", image8}, ">/dev/full",
     "palshift: No space left on device\n"},
    {"palshift_closed", "palshift", "-p --outfile=out.bmp in.bmp", {"in.bmp", image8}, ">&-",
     "palshift: Bad file descriptor\n"},
    {"xybake_closed", "xybake", "--size=640x480 worked.txt", {"worked.txt", data_file("xybake/worked.txt")}, ">&-",
     "xybake: Bad file descriptor\n"},
};

class StdoutFaults : public testing::TestWithParam<StdoutFault> {};

TEST_P(StdoutFaults, FailedWriteIsReported) {
  const StdoutFault& f = GetParam();
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp.path(f.input.name), f.input.bytes));
  std::string program = "'" + cli_program_path(f.program) + "'";
  if (!std::string(CLI_LAUNCHER).empty()) program = "'" CLI_LAUNCHER "' " + program;
  std::string command = "cd '" + tmp.path() + "' && " + program + " " + f.args + " " + f.redirect +
                        " 2>err.txt; echo $? >status.txt";
  ASSERT_EQ(0, std::system(command.c_str()));
  EXPECT_EQ("1\n", read_file(tmp.path("status.txt")));
  EXPECT_EQ(text_out(f.err), read_file(tmp.path("err.txt")));
  if (std::string(f.program) == "palshift") {
    EXPECT_TRUE(file_exists(tmp.path("out.bmp"))) << "the image is saved";
  }
}

// The prefix may be empty because the suite is instantiated once.
INSTANTIATE_TEST_SUITE_P(, StdoutFaults, testing::ValuesIn(stdout_faults), case_name<StdoutFault>);

// The fault library that the rows of failing calls preload: the named call
// fails on its nth run with the error given, or takes a signal just before
// it, and the calls are counted; a setting it cannot read stops the run.
TEST(FaultPreload, FailsSignalsAndCountsTheNamedCall) {
  if (!cli_preloads_faults()) GTEST_SKIP() << "a fault library preloaded natively";
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp.path("list.txt"), "Pier,10,20\n"));
  const std::vector<std::string> args = {"list.txt", "-o", "out.xy"};
  auto run = [&](std::vector<std::string> environment) {
    CliLimits limits;
    limits.environment = std::move(environment);
    return cli_run("xybake", args, tmp.path(), "", limits);
  };

  CliResult r = run({"FAULT_CALL=rename", "FAULT_COUNT=" + tmp.path("renames")});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("1\n", read_file(tmp.path("renames")));

  r = run({"FAULT_COUNT=" + tmp.path("calls")});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, read_file(tmp.path("calls")).find("rename 1 0\n")) << read_file(tmp.path("calls"));

  std::remove(tmp.path("out.xy").c_str());
  r = run({"FAULT_CALL=rename", "FAULT_NTH=1", "FAULT_ERRNO=ENOSPC"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("xybake: No space left on device\n", r.err);
  EXPECT_FALSE(file_exists(tmp.path("out.xy")));

  r = run({"FAULT_CALL=open", "FAULT_NTH=1", "FAULT_SIGNAL=SIGUSR1"});
  EXPECT_EQ(SIGUSR1, r.signal);

  r = run({"FAULT_CALL=no_such_call"});
  EXPECT_EQ(126, r.status);
  EXPECT_EQ("fault_preload: cannot read FAULT_CALL\n", r.err);
}

// --- the Windows programs' address space

// A 32-bit Windows program gets the upper 2 GB of its address space on
// 64-bit Windows only when its header marks it large-address-aware
// (IMAGE_FILE_LARGE_ADDRESS_AWARE, bit 0x0020 of the characteristics of the
// file header that follows the "PE\0\0" signature found at offset 0x3c).
TEST(WindowsPrograms, UseTheWholeAddressSpace) {
  if (!cli_windows) GTEST_SKIP() << "Windows executables only";
  for (const char* program : {"palcount", "palshift", "xybake", "boxdump"}) {
    const std::string exe = read_file(cli_program_path(program));
    ASSERT_GT(exe.size(), 0x40u) << program;
    const size_t pe = uint8_t(exe[0x3c]) | size_t(uint8_t(exe[0x3d])) << 8 | size_t(uint8_t(exe[0x3e])) << 16;
    ASSERT_GT(exe.size(), pe + 24) << program;
    ASSERT_EQ(std::string("PE\0\0", 4), exe.substr(pe, 4)) << program;
    const unsigned characteristics = uint8_t(exe[pe + 22]) | unsigned(uint8_t(exe[pe + 23])) << 8;
    EXPECT_TRUE(characteristics & 0x0020) << program << " is not large-address-aware";
  }
}
