// outputs_cli_test.cpp - how palshift, xybake and boxdump put their outputs
// in place, end to end. A regular output is replaced only once complete: a
// run that fails or is interrupted leaves an existing output as it was and
// nothing beside it. A link has the file it points to replaced; FIFOs and
// devices are written in place, and a FIFO whose reader has gone is a failed
// write; new files take the umask, replaced ones keep their mode. Inputs read
// from pipes are handled as the same bytes in a file.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bmp_builder.h"
#include "cli_run.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string old_output = "an older file that must survive";

// 64 x 64 at 8 bits: 1078 bytes of headers and palette, 4096 of pixels.
const BmpPlan square = {.width = 64, .height = 64, .bits = 8, .palette = grey_ramp(), .values = cycling_values(4096)};
const std::string square_bmp = make_bmp(square);
const std::string square_saved = saved_bmp(square);
const std::string square_line = "Bitmap created, size=64x64\n";

// 320 x 320 at 8 bits: more than a pipe holds (64 KiB).
const BmpPlan large = {.width = 320, .height = 320, .bits = 8, .palette = grey_ramp(), .values = cycling_values(102400)};

// palcount's table of the square: 251 lines, more than 7000 bytes.
std::string square_table() {
  int counts[256] = {};
  for (uint8_t v : square.values) counts[v]++;
  std::string table;
  for (int v = 0; v < 256; v++) {
    if (counts[v] == 0) continue;
    char line[64];
    std::snprintf(line, sizeof line, "%02x %06x % 9d % 8.4f\n", v, v * 0x010101, counts[v], counts[v] / 4096.0 * 100);
    table += line;
  }
  return table;
}

// The worked example in absolute coordinates, and its database.
const std::string points = "Pier,320,120\nNorth Gate,80,-240\n";
const std::string points_db = data_file("xybake/worked.xy");
const std::string bad_list = "Pier,320,120\nNorth Gate\n";
const std::string bad_list_error = "bad.txt:2: Error in coord file format\n";

// A list whose database (about 20 bytes a line) is more than a pipe holds.
std::string long_list(int lines, const std::string& tag) {
  std::string text;
  for (int i = 0; i < lines; i++) text += tag + " " + std::to_string(i) + "," + std::to_string(i) + ",-7\n";
  return text;
}

const std::string trip = data_file("boxdump/trip.pdb");
const std::string trip_data = data_file("boxdump/trip.out");

std::string link_target(const std::string& path) {
  std::error_code ec;
  return fs::read_symlink(path, ec).generic_string();
}

// --- runs that fail after the output was named, and outputs that are links or devices

// A FIFO box.fifo in the working folder, fed with trip.pdb by a process of
// its own once the run opens it (which gives up after a minute without).
void make_box_fifo(const std::string& work) {
  const std::string path = work + "/box.fifo";
  ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
  if (fork() != 0) return;
  alarm(60);
  int fd = open(path.c_str(), O_WRONLY);
  for (size_t done = 0; fd >= 0 && done < trip.size();) {
    ssize_t put = write(fd, trip.data() + done, trip.size() - done);
    if (put <= 0) break;
    done += size_t(put);
  }
  _exit(0);
}

void make_link(const std::string& work) { fs::create_symlink("real/target.bmp", work + "/link.bmp"); }

void link_stays(const std::string& work) { EXPECT_EQ("real/target.bmp", link_target(work + "/link.bmp")); }

// chain.xy -> sub/mid.xy -> target.xy, which is read in mid.xy's folder: sub/target.xy.
void make_chain(const std::string& work) {
  fs::create_symlink("sub/mid.xy", work + "/chain.xy");
  fs::create_symlink("target.xy", work + "/sub/mid.xy");
}

void chain_stays(const std::string& work) {
  EXPECT_EQ("sub/mid.xy", link_target(work + "/chain.xy"));
  EXPECT_EQ("target.xy", link_target(work + "/sub/mid.xy"));
}

void make_dangling_link(const std::string& work) { fs::create_symlink("real/new.xy", work + "/dangling.xy"); }

void dangling_link_stays(const std::string& work) { EXPECT_EQ("real/new.xy", link_target(work + "/dangling.xy")); }

// sub/abs.xy -> <work>/real/target.xy: a link to a whole path leads from
// the root, not from the link's folder.
void make_absolute_link(const std::string& work) {
  fs::create_directories(work + "/sub");
  fs::create_symlink(work + "/real/target.xy", work + "/sub/abs.xy");
}

void absolute_link_stays(const std::string& work) {
  EXPECT_EQ(work + "/real/target.xy", link_target(work + "/sub/abs.xy"));
}

// link1.xy -> link2.xy -> ... -> link<n>.xy -> target.xy: the kernel follows 40 links at most.
std::string chain_link(int i) { return "link" + std::to_string(i) + ".xy"; }

void make_links(const std::string& work, int n) {
  for (int i = 1; i <= n; i++) fs::create_symlink(i == n ? "target.xy" : chain_link(i + 1), work + "/" + chain_link(i));
}

// Every link of the chain is as it was, and nothing else is beside them.
void links_stay(const std::string& work, int n) {
  for (int i = 1; i <= n; i++) EXPECT_EQ(i == n ? "target.xy" : chain_link(i + 1), link_target(work + "/" + chain_link(i)));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(work)) entries++;
  EXPECT_EQ(size_t(n) + 3, entries) << "the links, target.xy, l.txt and in.bmp, and nothing else";
}

void make_40_links(const std::string& work) { make_links(work, 40); }
void make_41_links(const std::string& work) { make_links(work, 41); }
void links_40_stay(const std::string& work) { links_stay(work, 40); }
void links_41_stay(const std::string& work) { links_stay(work, 41); }

// out.xy and other.xy: two names of one file.
void make_hard_link(const std::string& work) { fs::create_hard_link(work + "/out.xy", work + "/other.xy"); }

void hard_link_stays(const std::string& work) {
  EXPECT_TRUE(fs::equivalent(work + "/out.xy", work + "/other.xy")) << "the names lead to one file";
}

// The file number of out.xy before a run, to tell a replaced output from
// one written in place.
ino_t out_xy_before = 0;

ino_t file_number(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_ino;
}

void note_out_xy(const std::string& work) { out_xy_before = file_number(work + "/out.xy"); }
void out_xy_replaced(const std::string& work) {
  EXPECT_NE(out_xy_before, file_number(work + "/out.xy")) << "written in place, not replaced";
}

// The longest file names: 255 bytes, and 245, the shortest whose temporary
// name must be cut.
const std::string name_255_xy = std::string(252, 'n') + ".xy";
const std::string name_245_xy = std::string(242, 'n') + ".xy";
const std::string name_255_bmp = std::string(251, 'n') + ".bmp";
const std::string name_260_xy = std::string(257, 'n') + ".xy";
// Folders of 249 and 255 bytes, separator included: a new file's path there
// is below MAX_PATH, but its temporary name does not fit beside it.
const std::string folder_249 = std::string(248, 'f') + "/";
const std::string folder_255 = std::string(254, 'f') + "/";
// 262 bytes: a path Windows programs may not name (MAX_PATH), of a name POSIX takes.
const std::string path_262_xy = "subfolder/" + name_255_xy.substr(3);

// clang-format off
const CliCase cases[] = {
    // A write refused part way (a file size limit; a full disk or quota is alike).
    {.name = "palshift_failed_write_keeps_old_output", .program = "palshift",
     .args = {"-p", "--outfile=out.bmp", "in.bmp"}, .status = library_failure,
     .out = square_line + "Error: cant write\n", .err = "",
     .files = {{"in.bmp", square_bmp}, {"out.bmp", old_output}}, .expect = {{"out.bmp", old_output}},
     .flags = cli_native_only | cli_no_stray_files, .file_size_limit = 3000},
    // Regression: saving over the input cut the input before the write failed.
    {.name = "palshift_failed_write_over_its_input_keeps_it", .program = "palshift",
     .args = {"-g", "--map=auto", "--outfile=in.bmp", "in.bmp"}, .status = library_failure,
     .out = square_line + "Error: cant write\n", .err = "",
     .files = {{"in.bmp", square_bmp}}, .expect = {{"in.bmp", square_bmp}},
     .flags = cli_native_only | cli_no_stray_files, .file_size_limit = 3000},
    {.name = "xybake_failed_write_keeps_old_output", .program = "xybake", .args = {"l.txt", "-o", "out.xy"},
     .status = 1, .out = "", .err = "xybake: File too large\n",
     .files = {{"l.txt", long_list(5000, "Place")}, {"out.xy", old_output}}, .expect = {{"out.xy", old_output}},
     .flags = cli_native_only | cli_no_stray_files, .file_size_limit = 20000},
    {.name = "palcount_failed_write_of_the_table", .program = "palcount", .args = {"in.bmp"}, .status = 1,
     .out = square_table().substr(0, 3000), .err = "palcount: File too large\n", .files = {{"in.bmp", square_bmp}},
     .flags = cli_native_only, .file_size_limit = 3000},
    {.name = "boxdump_failed_write_keeps_what_was_written", .program = "boxdump", .args = {"trip.pdb"},
     .out = "", .err = "Save Box As... [TripLog]\nWARNING: Cannot write TripLog: File too large\n",
     .files = {{"trip.pdb", trip}}, .expect = {{"TripLog", trip_data.substr(0, 3000)}}, .input = "\n",
     .flags = cli_native_only, .file_size_limit = 3000},
    {.name = "palshift_replaces_old_output_whole", .program = "palshift", .args = {"-p", "--outfile=out.bmp", "in.bmp"},
     .out = square_line, .err = "", .files = {{"in.bmp", square_bmp}, {"out.bmp", std::string(9000, 'x')}},
     .expect = {{"out.bmp", square_saved}}, .flags = cli_no_stray_files},
    {.name = "palshift_saves_over_its_input", .program = "palshift", .args = {"-p", "--outfile=in.bmp", "in.bmp"},
     .out = square_line, .err = "", .files = {{"in.bmp", square_bmp}}, .expect = {{"in.bmp", square_saved}},
     .flags = cli_no_stray_files},

    // Links: the file at the end of the chain is replaced or made; the links stay.
    {.name = "output_through_link_palshift", .program = "palshift", .args = {"-p", "--outfile=link.bmp", "in.bmp"},
     .out = square_line, .err = "", .files = {{"in.bmp", square_bmp}, {"real/target.bmp", old_output}},
     .expect = {{"link.bmp", square_saved}, {"real/target.bmp", square_saved}},
     .flags = cli_no_stray_files, .check = link_stays, .setup = make_link},
    {.name = "output_through_chain_of_links_xybake", .program = "xybake", .args = {"l.txt", "-o", "chain.xy"},
     .out = "", .err = "", .files = {{"l.txt", points}, {"sub/target.xy", old_output}},
     .expect = {{"chain.xy", points_db}, {"sub/mid.xy", points_db}, {"sub/target.xy", points_db}},
     .flags = cli_no_stray_files, .check = chain_stays, .setup = make_chain},
    {.name = "output_through_dangling_link_xybake", .program = "xybake", .args = {"l.txt", "-o", "dangling.xy"},
     .out = "", .err = "", .files = {{"l.txt", points}, {"real/other", ""}},
     .expect = {{"dangling.xy", points_db}, {"real/new.xy", points_db}},
     .flags = cli_native_only | cli_no_stray_files, .check = dangling_link_stays, .setup = make_dangling_link},
    {.name = "output_through_absolute_link_xybake", .program = "xybake", .args = {"l.txt", "-o", "sub/abs.xy"},
     .out = "", .err = "", .files = {{"l.txt", points}, {"real/target.xy", old_output}},
     .expect = {{"sub/abs.xy", points_db}, {"real/target.xy", points_db}},
     .flags = cli_native_only | cli_no_stray_files, .check = absolute_link_stays, .setup = make_absolute_link},

    // The kernel's limit of 40 links: 40 are followed, 41 are refused as an open refuses them.
    {.name = "output_through_40_links_xybake", .program = "xybake", .args = {"l.txt", "-o", "link1.xy"},
     .out = "", .err = "", .files = {{"l.txt", points}, {"in.bmp", ""}, {"target.xy", old_output}},
     .expect = {{"target.xy", points_db}}, .flags = cli_native_only, .check = links_40_stay, .setup = make_40_links},
    {.name = "output_through_41_links_xybake", .program = "xybake", .args = {"l.txt", "-o", "link1.xy"},
     .status = 1, .out = "", .err = "xybake: Too many levels of symbolic links\n",
     .files = {{"l.txt", points}, {"in.bmp", ""}, {"target.xy", old_output}}, .expect = {{"target.xy", old_output}},
     .flags = cli_native_only, .check = links_41_stay, .setup = make_41_links},
    {.name = "output_through_41_links_palshift", .program = "palshift", .args = {"-p", "--outfile=link1.xy", "in.bmp"},
     .status = library_failure, .out = square_line + "Error: cant open\n", .err = "",
     .files = {{"l.txt", ""}, {"in.bmp", square_bmp}, {"target.xy", old_output}}, .expect = {{"target.xy", old_output}},
     .flags = cli_native_only, .check = links_41_stay, .setup = make_41_links},

    // Names of 255 bytes, the most a file name may have: the temporary name is cut to fit.
    {.name = "output_name_of_255_bytes_xybake", .program = "xybake", .args = {"l.txt", "-o", name_255_xy},
     .out = "", .err = "", .files = {{"l.txt", points}, {name_255_xy, old_output}}, .expect = {{name_255_xy, points_db}},
     .flags = cli_no_stray_files},
    {.name = "output_name_of_245_bytes_xybake", .program = "xybake", .args = {"l.txt", "-o", name_245_xy},
     .out = "", .err = "", .files = {{"l.txt", points}}, .expect = {{name_245_xy, points_db}},
     .flags = cli_no_stray_files},
    {.name = "output_name_of_255_bytes_palshift", .program = "palshift", .args = {"-p", "--outfile=" + name_255_bmp, "in.bmp"},
     .out = square_line, .err = "", .files = {{"in.bmp", square_bmp}}, .expect = {{name_255_bmp, square_saved}},
     .flags = cli_no_stray_files},

    // A name or path too long is refused as an open refuses it; Windows
    // takes paths below MAX_PATH (260) only.
    {.name = "output_name_of_260_bytes_xybake", .program = "xybake", .args = {"l.txt", "-o", name_260_xy},
     .status = 1, .out = "", .err = "xybake: File name too long\n", .files = {{"l.txt", points}},
     .flags = cli_no_stray_files},
    {.name = "output_name_of_260_bytes_palshift", .program = "palshift",
     .args = {"-p", "--outfile=" + name_260_xy, "in.bmp"}, .status = library_failure,
     .out = square_line + "Error: cant open\n", .err = "", .files = {{"in.bmp", square_bmp}},
     .flags = cli_no_stray_files},
    {.name = "output_path_of_262_bytes_xybake", .program = "xybake", .args = {"l.txt", "-o", path_262_xy},
     .status = cli_windows ? 1 : 0, .out = "", .err = cli_windows ? "xybake: File name too long\n" : "",
     .files = {{"l.txt", points}, {"subfolder/.keep", ""}},
     .expect = cli_windows ? std::vector<CliFile>{} : std::vector<CliFile>{{path_262_xy, points_db}},
     .flags = cli_no_stray_files},

    // Windows drops a trailing "\." and a name's trailing dots and spaces: these
    // spellings name worked.xy, which a failed run leaves whole and a good one replaces.
    {.name = "windows_output_then_backslash_dot", .program = "xybake", .args = {"bad.txt", "-o", "worked.xy\\."},
     .status = 1, .out = "", .err = bad_list_error, .files = {{"bad.txt", bad_list}, {"worked.xy", old_output}},
     .expect = {{"worked.xy", old_output}}, .flags = cli_windows_only | cli_no_stray_files},
    {.name = "windows_output_then_slash_dot", .program = "xybake", .args = {"bad.txt", "-o", "worked.xy/."},
     .status = 1, .out = "", .err = bad_list_error, .files = {{"bad.txt", bad_list}, {"worked.xy", old_output}},
     .expect = {{"worked.xy", old_output}}, .flags = cli_windows_only | cli_no_stray_files},
    {.name = "windows_output_then_two_backslash_dots", .program = "xybake", .args = {"bad.txt", "-o", "worked.xy\\.\\."},
     .status = 1, .out = "", .err = bad_list_error, .files = {{"bad.txt", bad_list}, {"worked.xy", old_output}},
     .expect = {{"worked.xy", old_output}}, .flags = cli_windows_only | cli_no_stray_files},
    {.name = "windows_output_through_parent_then_dot", .program = "xybake",
     .args = {"bad.txt", "-o", "sub\\..\\worked.xy\\."}, .status = 1, .out = "", .err = bad_list_error,
     .files = {{"bad.txt", bad_list}, {"worked.xy", old_output}, {"sub/.keep", ""}}, .expect = {{"worked.xy", old_output}},
     .flags = cli_windows_only | cli_no_stray_files},
    {.name = "windows_output_then_dots_and_spaces", .program = "xybake", .args = {"bad.txt", "-o", "worked.xy. ."},
     .status = 1, .out = "", .err = bad_list_error, .files = {{"bad.txt", bad_list}, {"worked.xy", old_output}},
     .expect = {{"worked.xy", old_output}}, .flags = cli_windows_only | cli_no_stray_files},
    {.name = "windows_output_then_backslash_dot_replaced", .program = "xybake", .args = {"l.txt", "-o", "worked.xy\\."},
     .out = "", .err = "", .files = {{"l.txt", points}, {"worked.xy", old_output}},
     .expect = {{"worked.xy", points_db}}, .flags = cli_windows_only | cli_no_stray_files},

    // Names in any script are the files they name, never a best fit of them
    // in a legacy code page (a full-width backslash or slash as a folder's).
    {.name = "xybake_names_in_japanese", .program = "xybake", .args = {"\u65e5\u672c.txt", "-o", "\u65e5\u672c.xy"},
     .out = "", .err = "", .files = {{"\u65e5\u672c.txt", points}}, .expect = {{"\u65e5\u672c.xy", points_db}},
     .flags = cli_no_stray_files},
    {.name = "xybake_output_with_full_width_backslash", .program = "xybake", .args = {"l.txt", "-o", "a\uff3cb.xy"},
     .out = "", .err = "", .files = {{"l.txt", points}, {"a/b.xy", old_output}},
     .expect = {{"a\uff3cb.xy", points_db}, {"a/b.xy", old_output}}, .flags = cli_no_stray_files},
    {.name = "palshift_output_with_full_width_slash", .program = "palshift",
     .args = {"-p", "--outfile=a\uff0fc.bmp", "in.bmp"}, .out = square_line, .err = "",
     .files = {{"in.bmp", square_bmp}, {"a/c.bmp", old_output}},
     .expect = {{"a\uff0fc.bmp", square_saved}, {"a/c.bmp", old_output}}, .flags = cli_no_stray_files},

    // A new output in a folder too deep for a temporary name beside it: made
    // whole all the same, and no file is left by a failed run.
    {.name = "xybake_new_output_in_folder_of_249", .program = "xybake", .args = {"l.txt", "-o", folder_249 + "o.xy"},
     .out = "", .err = "", .files = {{"l.txt", points}, {folder_249 + ".keep", ""}},
     .expect = {{folder_249 + "o.xy", points_db}}, .flags = cli_no_stray_files},
    {.name = "palshift_new_output_in_folder_of_255", .program = "palshift",
     .args = {"-p", "--outfile=" + folder_255 + "o.xy", "in.bmp"}, .out = square_line, .err = "",
     .files = {{"in.bmp", square_bmp}, {folder_255 + ".keep", ""}}, .expect = {{folder_255 + "o.xy", square_saved}},
     .flags = cli_no_stray_files},
    {.name = "xybake_failed_new_output_in_folder_of_255", .program = "xybake",
     .args = {"bad.txt", "-o", folder_255 + "o.xy"}, .status = 1, .out = "", .err = bad_list_error,
     .files = {{"bad.txt", bad_list}, {folder_255 + ".keep", ""}}, .absent = {folder_255 + "o.xy"},
     .flags = cli_no_stray_files},

    // Hard links: the output is written in place, so that every name sees the new content.
    {.name = "output_with_hard_link_xybake", .program = "xybake", .args = {"l.txt", "-o", "out.xy"},
     .out = "", .err = "", .files = {{"l.txt", points}, {"out.xy", old_output}},
     .expect = {{"out.xy", points_db}, {"other.xy", points_db}}, .flags = cli_no_stray_files,
     .check = hard_link_stays, .setup = make_hard_link},
    {.name = "output_with_hard_link_palshift", .program = "palshift", .args = {"-p", "--outfile=out.xy", "in.bmp"},
     .out = square_line, .err = "", .files = {{"in.bmp", square_bmp}, {"out.xy", std::string(9000, 'x')}},
     .expect = {{"out.xy", square_saved}, {"other.xy", square_saved}}, .flags = cli_no_stray_files,
     .check = hard_link_stays, .setup = make_hard_link},

    // A file system without extended attributes: listing them fails with
    // ENOTSUP, and there is nothing to carry over; the output is replaced.
    {.name = "xybake_replaces_output_where_attributes_are_not_supported", .program = "xybake",
     .args = {"l.txt", "-o", "out.xy"}, .out = "", .err = "", .files = {{"l.txt", points}, {"out.xy", old_output}},
     .expect = {{"out.xy", points_db}}, .flags = cli_no_stray_files, .check = out_xy_replaced, .setup = note_out_xy,
     .environment = {"FAULT_CALL=flistxattr", "FAULT_NTH=1", "FAULT_ERRNO=ENOTSUP"}},

    // A close that fails (a network file system reports a late write error
    // there): a failed write, after the size line; the old output stays.
    {.name = "palshift_failing_close_keeps_old_output", .program = "palshift",
     .args = {"-p", "--outfile=out.bmp", "in.bmp"}, .status = library_failure, .out = square_line + "Error: cant write\n",
     .err = "", .files = {{"in.bmp", square_bmp}, {"out.bmp", old_output}}, .expect = {{"out.bmp", old_output}},
     .flags = cli_close_fails | cli_no_stray_files},
    {.name = "xybake_failing_close_leaves_no_output", .program = "xybake", .args = {"l.txt", "-o", "out.xy"},
     .status = 1, .out = "", .err = "xybake: Input/output error\n", .files = {{"l.txt", points}}, .absent = {"out.xy"},
     .flags = cli_close_fails | cli_no_stray_files},

    // Devices are written in place.
    {.name = "palshift_output_dev_null", .program = "palshift", .args = {"-p", "--outfile=/dev/null", "in.bmp"},
     .out = square_line, .err = "", .files = {{"in.bmp", square_bmp}}, .flags = cli_native_only | cli_no_stray_files},
    {.name = "xybake_output_dev_stdout", .program = "xybake", .args = {"l.txt", "-o", "/dev/stdout"},
     .out = points_db, .err = "", .files = {{"l.txt", points}},
     .flags = cli_binary_out | cli_native_only | cli_no_stray_files},

    // Started without standard input and error: nothing the run opens takes
    // their numbers, and the products come out whole.
    {.name = "palcount_with_closed_stdin_and_stderr", .program = "palcount", .args = {"in.bmp"},
     .out = square_table(), .err = "", .files = {{"in.bmp", square_bmp}}, .flags = cli_stdin_closed | cli_stderr_closed},
    {.name = "xybake_with_closed_stdin_and_stderr", .program = "xybake", .args = {"l.txt", "-o", "out.xy"},
     .out = "", .err = "", .files = {{"l.txt", points}}, .expect = {{"out.xy", points_db}},
     .flags = cli_stdin_closed | cli_stderr_closed | cli_no_stray_files},

    // Inputs through a pipe: the same bytes, the same checks and messages.
    {.name = "palcount_image_from_pipe", .program = "palcount", .args = {"/dev/stdin"},
     .out = "00 000000         2  50.0000\n01 ffffff         2  50.0000\n", .err = "",
     .input = make_bmp({.width = 2, .height = 2, .bits = 4, .palette = {0x000000, 0xffffff}, .values = {0, 1, 1, 0}}),
     .flags = cli_stdin_pipe | cli_native_only},
    {.name = "palcount_image_from_pipe_cut_short", .program = "palcount", .args = {"/dev/stdin"},
     .status = library_failure, .out = "Error: Truncated file\n", .err = "", .input = square_bmp.substr(0, 5000),
     .flags = cli_stdin_pipe | cli_native_only},
    {.name = "palcount_image_from_pipe_headers_cut_short", .program = "palcount", .args = {"/dev/stdin"},
     .status = library_failure, .out = "Error: Truncated file\n", .err = "", .input = square_bmp.substr(0, 40),
     .flags = cli_stdin_pipe | cli_native_only},
    {.name = "palshift_image_from_pipe", .program = "palshift", .args = {"-p", "--outfile=out.bmp", "/dev/stdin"},
     .out = square_line, .err = "", .expect = {{"out.bmp", square_saved}}, .input = square_bmp,
     .flags = cli_stdin_pipe | cli_native_only},
    {.name = "palshift_image_from_pipe_cut_short", .program = "palshift", .args = {"-p", "--outfile=out.bmp", "/dev/stdin"},
     .status = library_failure, .out = "Error: Truncated file\n", .err = "", .absent = {"out.bmp"},
     .input = square_bmp.substr(0, 1100), .flags = cli_stdin_pipe | cli_native_only},
    {.name = "palshift_mapping_from_pipe", .program = "palshift",
     .args = {"-c", "--mapfile=/dev/stdin", "--outfile=out.bmp", "in.bmp"}, .out = "10101=>0\n" + square_line,
     .err = "", .files = {{"in.bmp", square_bmp}}, .input = "010101=>000000\n", .flags = cli_stdin_pipe | cli_native_only},
    {.name = "boxdump_box_from_fifo", .program = "boxdump", .args = {"box.fifo"}, .out = "",
     .err = "Save Box As... [TripLog]\n", .expect = {{"TripLog", trip_data}}, .input = "\n",
     .flags = cli_native_only, .setup = make_box_fifo},
    {.name = "xybake_list_from_pipe", .program = "xybake", .args = {"/dev/stdin", "-o", "out.xy"}, .out = "", .err = "",
     .expect = {{"out.xy", points_db}}, .input = points, .flags = cli_stdin_pipe | cli_native_only},
};
// clang-format on

class OutputsCli : public CliTest {};
TEST_P(OutputsCli, Run) { check_cli_case(GetParam()); }
INSTANTIATE_TEST_SUITE_P(, OutputsCli, testing::ValuesIn(cases), case_name<CliCase>);

// --- the rest needs more than one process at a time, or other users: native only

#define SKIP_UNDER_WINE() \
  if (cli_windows) GTEST_SKIP() << "native programs only"

// A run's files in a working folder of its own, and its standard streams.
struct RunFolder {
  TempDir tmp;
  std::string work = tmp.path("work");
  std::string io = tmp.path("io");
  RunFolder() {
    fs::create_directories(work);
    fs::create_directories(io);
    write_file(io + "/stdin", "");
  }
  std::string path(const std::string& name) const { return work + "/" + name; }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

bool wait_for(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The temporary file beside `name` in the folder, or "".
std::string temporary_beside(const RunFolder& run, const std::string& name) {
  for (const std::string& file : run.files())
    if (file.rfind(name + ".tmp-", 0) == 0) return file;
  return "";
}

// Windows: a folder with l.txt and an old out.xy, which another program
// (hold_file.exe) holds open, letting others read and write it but not
// replace it, and with `lock` locks as well, until it is released.
struct HeldOutputFolder {
  RunFolder run, holder;
  int holder_pid = -1;
  explicit HeldOutputFolder(bool lock) {
    write_file(run.path("l.txt"), points);
    write_file(run.path("out.xy"), old_output);
    std::vector<std::string> args = {"out.xy", "ready", "done"};
    if (lock) args.push_back("lock");
    holder_pid = cli_start_file(std::string(CLI_HELPER_DIR) + "/hold_file.exe", args, run.work, holder.io);
  }
  bool holding() { return wait_for([&] { return file_exists(run.path("ready")); }); }
  int release() {
    write_file(run.path("done"), "");
    return cli_wait(holder_pid, holder.io).status;
  }
};

const std::vector<std::string> held_folder_files = {"done", "l.txt", "out.xy", "ready"};
const std::string lock_wait_line = "out.xy: waiting for another program to release its lock (30 seconds at most)\n";

// The complete file is copied into the held output in place.
TEST(HeldOutput, WrittenInPlaceOnceComplete) {
  if (!cli_windows) GTEST_SKIP() << "a Windows program's hold on a file";
  HeldOutputFolder held(false);
  ASSERT_TRUE(held.holding()) << "the holder did not start";
  CliResult r = cli_run("xybake", {"l.txt", "-o", "out.xy"}, held.run.work, "");
  EXPECT_EQ(0, held.release());
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(points_db, read_file(held.run.path("out.xy")));
  EXPECT_EQ(held_folder_files, held.run.files());
}

// A lock on the output: the run says once that it waits, writes once the
// lock goes, or gives up after 30 s with the old output whole.
TEST(LockedOutput, WaitedForThenWritten) {
  if (!cli_windows) GTEST_SKIP() << "a Windows program's lock on a file";
  HeldOutputFolder held(true);
  ASSERT_TRUE(held.holding()) << "the holder did not start";
  RunFolder writer;
  int pid = cli_start("xybake", {"l.txt", "-o", "out.xy"}, held.run.work, writer.io);
  EXPECT_TRUE(wait_for([&] { return !read_file(writer.io + "/stderr").empty(); })) << "no word of the wait";
  EXPECT_EQ(old_output, read_file(held.run.path("out.xy")));
  EXPECT_EQ(0, held.release());
  CliResult r = cli_wait(pid, writer.io);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(text_out(lock_wait_line), r.err);
  EXPECT_EQ(points_db, read_file(held.run.path("out.xy")));
  EXPECT_EQ(held_folder_files, held.run.files());
}

TEST(LockedOutput, GivenUpAfterTheWait) {
  if (!cli_windows) GTEST_SKIP() << "a Windows program's lock on a file";
  HeldOutputFolder held(true);
  ASSERT_TRUE(held.holding()) << "the holder did not start";
  CliResult r = cli_run("xybake", {"l.txt", "-o", "out.xy"}, held.run.work, "");
  EXPECT_EQ(0, held.release());
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(text_out(lock_wait_line + "out.xy: still locked by another program: nothing written\n" +
                     "xybake: Resource temporarily unavailable\n"),
            r.err);
  EXPECT_EQ(old_output, read_file(held.run.path("out.xy")));
  EXPECT_EQ(held_folder_files, held.run.files());
}

// Reads a FIFO from a thread of its own, opened before the program starts so
// that the program's open never waits: all of it, or only its first byte
// before it goes away.
class FifoReader {
 public:
  FifoReader(const std::string& path, bool whole) {
    m_fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // not held by the program
    m_thread = std::thread([this, whole] { read_until_done(whole); });
  }
  ~FifoReader() { finish(); }
  const std::string& finish() {
    if (m_thread.joinable()) m_thread.join();
    return m_bytes;
  }

 private:
  void read_until_done(bool whole) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool connected = false;  // a writer has come: an empty read is its end
    while (m_fd >= 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd p = {m_fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[65536];
      ssize_t got = read(m_fd, buffer, whole ? sizeof buffer : 1);
      if (got > 0) {
        connected = true;
        m_bytes.append(buffer, size_t(got));
        if (!whole) break;
      } else if (got == 0 && (connected || (p.revents & POLLHUP))) {
        break;
      }
    }
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  int m_fd = -1;
  std::string m_bytes;
  std::thread m_thread;
};

// A box of `blocks` full blocks: more data than a pipe holds.
std::string big_box(int blocks) {
  std::string box(96, '\0');
  box.replace(0, 3, "Big");
  box[33] = char(0x80);  // the file-stream attribute
  box[76] = char(blocks >> 8);
  box[77] = char(blocks & 0xFF);
  box[81] = 96;  // block 0 right after the header
  for (int i = 0; i < blocks; i++) box += "DBLK" + std::string(4, '\0') + std::string(4096, char('a' + i % 26));
  return box;
}

// Into a FIFO whose reader takes everything: written in place, all of it.
TEST(FifoOutput, WrittenInPlace) {
  SKIP_UNDER_WINE();
  RunFolder run;
  write_file(run.path("in.bmp"), square_bmp);
  write_file(run.path("l.txt"), points);
  ASSERT_EQ(0, mkfifo(run.path("out").c_str(), 0644));
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string bytes;
  };
  const Case fifo_cases[] = {
      {"palshift", {"-p", "--outfile=out", "in.bmp"}, square_saved},
      {"xybake", {"l.txt", "-o", "out"}, points_db},
  };
  for (const Case& c : fifo_cases) {
    FifoReader reader(run.path("out"), true);
    CliResult r = cli_run(c.program, c.args, run.work, "");
    EXPECT_EQ(0, r.status) << c.program << ": " << r.err;
    EXPECT_TRUE(c.bytes == reader.finish()) << c.program;
    EXPECT_TRUE(fs::is_fifo(run.path("out")));
  }
}

// Regression: boxdump died of SIGPIPE (status 141) with no message, and the
// boxes after it were never taken. Each program reports the failed write.
TEST(FifoOutput, ReaderThatGoesAwayIsAFailedWrite) {
  SKIP_UNDER_WINE();
  RunFolder run;
  write_file(run.path("in.bmp"), make_bmp(large));
  write_file(run.path("l.txt"), long_list(8000, "Place"));
  write_file(run.path("big.pdb"), big_box(40));
  write_file(run.path("trip.pdb"), trip);
  ASSERT_EQ(0, mkfifo(run.path("out").c_str(), 0644));
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out, err;
  };
  const Case fifo_cases[] = {
      {"palshift", {"-p", "--outfile=out", "in.bmp"}, "", library_failure,
       "Bitmap created, size=320x320\nError: cant write\n", ""},
      {"xybake", {"l.txt", "-o", "out"}, "", 1, "", "xybake: Broken pipe\n"},
      {"boxdump", {"big.pdb", "trip.pdb"}, "out\n\n", 0, "",
       "Save Box As... [Big]\nWARNING: Cannot write out: Broken pipe\nSave Box As... [TripLog]\n"},
  };
  for (const Case& c : fifo_cases) {
    FifoReader reader(run.path("out"), false);
    CliResult r = cli_run(c.program, c.args, run.work, c.input);
    reader.finish();
    EXPECT_EQ(0, r.signal) << c.program << " was ended by signal " << r.signal;
    EXPECT_EQ(c.status, r.status) << c.program;
    EXPECT_EQ(c.out, r.out) << c.program;
    EXPECT_EQ(c.err, r.err) << c.program;
  }
  EXPECT_TRUE(trip_data == read_file(run.path("TripLog"))) << "the box after the failed one";
}

// An interrupted run removes its temporary file and leaves the old output.
// xybake creates its temporary file before it reads the list, so a list that
// is a FIFO holds the run at that point.
class InterruptedRun : public testing::TestWithParam<int> {};

TEST_P(InterruptedRun, LeavesTheOldOutput) {
  SKIP_UNDER_WINE();
  const int signal_number = GetParam();
  // qemu-user keeps real-time signals of the machine for itself and numbers
  // the program's anew: one sent from here is not the program's.
  if (signal_number >= SIGRTMIN && !std::string(CLI_LAUNCHER).empty()) GTEST_SKIP() << "a real-time signal under qemu";
  RunFolder run;
  write_file(run.path("out.xy"), old_output);
  ASSERT_EQ(0, mkfifo(run.path("l.txt").c_str(), 0644));
  int pid = cli_start("xybake", {"l.txt", "-o", "out.xy"}, run.work, run.io);
  int list = -1;
  ASSERT_TRUE(wait_for([&] { return (list = open(run.path("l.txt").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));
  ASSERT_EQ(13, write(list, "Pier,320,120\n", 13));
  ASSERT_TRUE(wait_for([&] { return !temporary_beside(run, "out.xy").empty(); }));
  kill(pid, signal_number);
  CliResult r = cli_wait(pid, run.io);
  close(list);
  EXPECT_EQ(signal_number, r.signal);
  EXPECT_EQ(old_output, read_file(run.path("out.xy")));
  if (signal_number == SIGKILL) {
    // Killed outright: at worst the temporary file stays, under its pattern.
    std::string left = temporary_beside(run, "out.xy");
    EXPECT_EQ(std::string("out.xy.tmp-XXXXXX").size(), left.size()) << left;
    if (!left.empty()) fs::remove(run.path(left));
  }
  EXPECT_EQ((std::vector<std::string>{"l.txt", "out.xy"}), run.files());
}

// Every signal whose default action ends a run, and SIGKILL.
struct SignalName {
  int number;
  const char* name;
};
const SignalName ending_signals[] = {
    {SIGINT, "sigint"},       {SIGTERM, "sigterm"},     {SIGHUP, "sighup"},   {SIGQUIT, "sigquit"},
    {SIGUSR1, "sigusr1"},     {SIGUSR2, "sigusr2"},     {SIGALRM, "sigalrm"}, {SIGXCPU, "sigxcpu"},
    {SIGVTALRM, "sigvtalrm"}, {SIGPROF, "sigprof"},     {SIGKILL, "sigkill"},  {SIGSTKFLT, "sigstkflt"},
    {SIGIO, "sigio"},         {SIGPWR, "sigpwr"},
    // Faults, sent from outside: those a sanitizer leaves to the program.
    {SIGABRT, "sigabrt"},     {SIGILL, "sigill"},       {SIGTRAP, "sigtrap"}, {SIGSYS, "sigsys"},
};

std::vector<int> ending_signal_numbers() {
  std::vector<int> numbers;
  for (const SignalName& s : ending_signals) numbers.push_back(s.number);
  for (int number = SIGRTMIN; number <= SIGRTMAX; number++) numbers.push_back(number);  // the real-time ones
  return numbers;
}

std::string signal_name(const testing::TestParamInfo<int>& row) {
  for (const SignalName& s : ending_signals)
    if (s.number == row.param) return s.name;
  if (row.param == SIGRTMAX) return "sigrtmax";
  if (row.param >= SIGRTMIN) return "sigrtmin_plus_" + std::to_string(row.param - SIGRTMIN);
  return "signal_" + std::to_string(row.param);
}

INSTANTIATE_TEST_SUITE_P(, InterruptedRun, testing::ValuesIn(ending_signal_numbers()), signal_name);

// A signal that the run was started to ignore (nohup) stays ignored: the run
// goes on and replaces its output.
TEST(InterruptedRunIgnored, GoesOnWithTheSignalItWasStartedToIgnore) {
  SKIP_UNDER_WINE();
  for (int signal_number : {SIGHUP, SIGUSR1}) {
    RunFolder run;
    write_file(run.path("out.xy"), old_output);
    ASSERT_EQ(0, mkfifo(run.path("l.txt").c_str(), 0644));
    CliLimits limits;
    limits.ignored_signal = signal_number;
    int pid = cli_start("xybake", {"l.txt", "-o", "out.xy"}, run.work, run.io, limits);
    int list = -1;
    ASSERT_TRUE(wait_for([&] { return (list = open(run.path("l.txt").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));
    ASSERT_EQ(13, write(list, "Pier,320,120\n", 13));
    ASSERT_TRUE(wait_for([&] { return !temporary_beside(run, "out.xy").empty(); }));
    kill(pid, signal_number);
    ASSERT_EQ(19, write(list, "North Gate,80,-240\n", 19));
    close(list);
    CliResult r = cli_wait(pid, run.io, limits);
    EXPECT_EQ(0, r.signal) << signal_number;
    EXPECT_EQ(0, r.status) << signal_number << ": " << r.err;
    EXPECT_EQ(points_db, read_file(run.path("out.xy"))) << signal_number;
    EXPECT_EQ((std::vector<std::string>{"l.txt", "out.xy"}), run.files());
  }
}

// Two runs writing the same output at once: it ends as one of the two
// complete databases, never a mix.
TEST(ConcurrentRuns, LeaveOneCompleteOutput) {
  SKIP_UNDER_WINE();
  RunFolder run;
  write_file(run.path("a.txt"), long_list(60000, "Alpha"));
  write_file(run.path("b.txt"), long_list(60000, "Beta"));
  ASSERT_EQ(0, cli_run("xybake", {"a.txt", "-o", "a.xy"}, run.work, "").status);
  ASSERT_EQ(0, cli_run("xybake", {"b.txt", "-o", "b.xy"}, run.work, "").status);
  const std::string a = read_file(run.path("a.xy")), b = read_file(run.path("b.xy"));
  for (int round = 0; round < 5; round++) {
    RunFolder io_a, io_b;
    int first = cli_start("xybake", {"a.txt", "-o", "out.xy"}, run.work, io_a.io);
    int second = cli_start("xybake", {"b.txt", "-o", "out.xy"}, run.work, io_b.io);
    EXPECT_EQ(0, cli_wait(first, io_a.io).status);
    EXPECT_EQ(0, cli_wait(second, io_b.io).status);
    const std::string out = read_file(run.path("out.xy"));
    EXPECT_TRUE(out == a || out == b) << "round " << round << ": a mix of " << out.size() << " bytes";
  }
  EXPECT_EQ((std::vector<std::string>{"a.txt", "a.xy", "b.txt", "b.xy", "out.xy"}), run.files());
}

// --- permissions

struct WriterCase {
  const char* program;
  std::vector<std::string> args;
  std::string input;
  const char* output;
};

const WriterCase writers[] = {
    {"palshift", {"-p", "--outfile=out.bmp", "in.bmp"}, "", "out.bmp"},
    {"xybake", {"l.txt", "-o", "out.xy"}, "", "out.xy"},
    {"boxdump", {"trip.pdb"}, "out.bin\n", "out.bin"},
};

void put_inputs(const RunFolder& run) {
  write_file(run.path("in.bmp"), square_bmp);
  write_file(run.path("l.txt"), points);
  write_file(run.path("trip.pdb"), trip);
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Regression: palshift made new files 0600 whatever the umask.
TEST(OutputModes, NewFilesTakeTheUmaskAndReplacedOnesKeepTheirMode) {
  SKIP_UNDER_WINE();
  for (const WriterCase& c : writers) {
    for (mode_t mask : {mode_t(022), mode_t(077)}) {
      RunFolder run;
      put_inputs(run);
      const mode_t saved = umask(mask);
      CliResult fresh = cli_run(c.program, c.args, run.work, c.input);
      chmod(run.path(c.output).c_str(), 0604);
      CliResult again = cli_run(c.program, c.args, run.work, c.input);
      umask(saved);
      EXPECT_EQ(0, fresh.status) << c.program << ": " << fresh.err;
      EXPECT_EQ(0, again.status) << c.program << ": " << again.err;
      EXPECT_EQ(0604u, mode_of(run.path(c.output))) << c.program << " under umask " << std::oct << mask;
      fs::remove(run.path(c.output));
      umask(mask);
      cli_run(c.program, c.args, run.work, c.input);
      umask(saved);
      EXPECT_EQ(0666u & ~mask, mode_of(run.path(c.output))) << c.program << " under umask " << std::oct << mask;
    }
  }
}

// Run by root, which may set them: a replaced output keeps its owner and group.
TEST(OutputModes, ReplacedFileKeepsItsOwner) {
  SKIP_UNDER_WINE();
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  for (const WriterCase& c : writers) {
    if (std::string(c.program) == "boxdump") continue;  // written in place: nothing to keep
    RunFolder run;
    put_inputs(run);
    write_file(run.path(c.output), old_output);
    ASSERT_EQ(0, chown(run.path(c.output).c_str(), 65534, 65534));
    EXPECT_EQ(0, cli_run(c.program, c.args, run.work, c.input).status) << c.program;
    struct stat st {};
    ASSERT_EQ(0, stat(run.path(c.output).c_str(), &st));
    EXPECT_NE(old_output, read_file(run.path(c.output))) << c.program;
    EXPECT_EQ(65534u, st.st_uid) << c.program;
    EXPECT_EQ(65534u, st.st_gid) << c.program;
  }
}

// Checks that need a user other than root: the run is made as user 65534,
// the owner of its working folder.
void give_to_nobody(const std::string& dir) {
  if (geteuid() != 0) return;
  if (lchown(dir.c_str(), 65534, 65534) != 0) return;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (lchown(entry.path().c_str(), 65534, 65534) != 0) return;
}

CliResult run_as_nobody(const RunFolder& run, const char* program, const std::vector<std::string>& args) {
  give_to_nobody(run.work);
  CliLimits limits;
  limits.as_nobody = true;
  return cli_wait(cli_start(program, args, run.work, run.io, limits), run.io, limits);
}

// A file the user may not write is refused as before, although its folder
// would let a rename replace it.
TEST(OutputModes, ReadOnlyOutputIsRefused) {
  SKIP_UNDER_WINE();
  RunFolder run;
  put_inputs(run);
  write_file(run.path("out.bmp"), old_output);
  write_file(run.path("out.xy"), old_output);
  chmod(run.path("out.bmp").c_str(), 0444);
  chmod(run.path("out.xy").c_str(), 0444);
  CliResult palshift = run_as_nobody(run, "palshift", {"-p", "--outfile=out.bmp", "in.bmp"});
  EXPECT_EQ(library_failure, palshift.status);
  EXPECT_EQ(square_line + "Error: cant open\n", palshift.out);
  CliResult xybake = run_as_nobody(run, "xybake", {"l.txt", "-o", "out.xy"});
  EXPECT_EQ(1, xybake.status);
  EXPECT_EQ("xybake: Permission denied\n", xybake.err);
  EXPECT_EQ(old_output, read_file(run.path("out.bmp")));
  EXPECT_EQ(old_output, read_file(run.path("out.xy")));
  EXPECT_EQ((std::vector<std::string>{"in.bmp", "l.txt", "out.bmp", "out.xy", "trip.pdb"}), run.files());
}

// A folder that takes no new file: a file in it that the user may write is
// still written, in place.
TEST(OutputModes, WritableFileInAClosedFolderIsWritten) {
  SKIP_UNDER_WINE();
  RunFolder run;
  put_inputs(run);
  fs::create_directories(run.path("closed"));
  write_file(run.path("closed/out.xy"), old_output);
  give_to_nobody(run.work);
  chmod(run.path("closed").c_str(), 0555);
  CliResult r = run_as_nobody(run, "xybake", {"l.txt", "-o", "closed/out.xy"});
  chmod(run.path("closed").c_str(), 0755);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(points_db, read_file(run.path("closed/out.xy")));
}

// A replaced output keeps its permission bits, special bits included.
TEST(OutputModes, ReplacedFilesKeepTheirPermissionBits) {
  SKIP_UNDER_WINE();
  for (const WriterCase& c : writers) {
    if (std::string(c.program) == "boxdump") continue;  // written in place: nothing to keep
    for (mode_t mode : {mode_t(0755), mode_t(0640), mode_t(0444), mode_t(04755)}) {
      RunFolder run;
      put_inputs(run);
      write_file(run.path(c.output), old_output);
      chmod(run.path(c.output).c_str(), mode);
      CliResult r = cli_run(c.program, c.args, run.work, c.input);
      EXPECT_EQ(0, r.status) << c.program << ": " << r.err;
      EXPECT_NE(old_output, read_file(run.path(c.output))) << c.program;
      EXPECT_EQ(mode, mode_of(run.path(c.output))) << c.program << " with mode " << std::oct << mode;
    }
  }
}

// --- outputs written in place, once their whole content is ready

ino_t inode_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_ino;
}

// An old output longer than any new one: a new content written over it must
// be cut to its own length.
const std::string long_old_output = std::string(9000, 'o');

// How an existing output, place/out.xy or place/out.bmp, comes to be
// written in place.
enum class Place {
  closed_folder,   // a folder that takes no new file; run as user 65534
  hard_link,       // place/other.* is a second name of the output
  sticky_folder,   // root's file that all may write, in a sticky folder that all may write; run as 65534
  foreign_owner,   // root's file that all may write, in a folder of user 65534, who runs
  bind_mount,      // a file mounted over the output, so its folder refuses the rename; run as root
};

bool place_needs_root(Place place) { return place != Place::closed_folder && place != Place::hard_link; }

// Puts the inputs and the old output in place; returns the names the
// output's folder must hold afterwards.
std::vector<std::string> make_place(const RunFolder& run, Place place, const std::string& output) {
  write_file(run.path("in.bmp"), square_bmp);
  write_file(run.path("l.txt"), points);
  write_file(run.path("bad.txt"), bad_list);
  write_file(run.path("long.txt"), long_list(5000, "Place"));
  fs::create_directories(run.path("place"));
  write_file(run.path("place/" + output), long_old_output);
  std::vector<std::string> names = {output};
  if (place == Place::hard_link) {
    std::string other = "other" + fs::path(output).extension().string();
    fs::create_hard_link(run.path("place/" + output), run.path("place/" + other));
    names.push_back(other);
  }
  give_to_nobody(run.work);
  if (place == Place::closed_folder) chmod(run.path("place").c_str(), 0555);
  if (place == Place::sticky_folder || place == Place::foreign_owner) {
    EXPECT_EQ(0, chown(run.path("place/" + output).c_str(), 0, 0));
    chmod(run.path("place/" + output).c_str(), 0666);
  }
  if (place == Place::sticky_folder) {
    EXPECT_EQ(0, chown(run.path("place").c_str(), 0, 0));
    chmod(run.path("place").c_str(), 01777);
  }
  if (place == Place::bind_mount) {
    write_file(run.path("mounted"), long_old_output);
    EXPECT_EQ(0, mount(run.path("mounted").c_str(), run.path("place/" + output).c_str(), nullptr, MS_BIND, nullptr));
  }
  std::sort(names.begin(), names.end());
  return names;
}

void clear_place(const RunFolder& run, Place place, const std::string& output) {
  if (place == Place::bind_mount) umount2(run.path("place/" + output).c_str(), MNT_DETACH);
  chmod(run.path("place").c_str(), 0755);
}

std::vector<std::string> files_of(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

CliResult run_in_place(const RunFolder& run, Place place, const std::string& program,
                       const std::vector<std::string>& args, long long file_size_limit = 0) {
  CliLimits limits;
  limits.as_nobody = place != Place::bind_mount;
  limits.file_size = file_size_limit;
  return cli_wait(cli_start(program, args, run.work, run.io, limits), run.io, limits);
}

struct InPlaceCase {
  std::string name;
  Place place;
  std::string program;
  std::vector<std::string> args;
  int status;
  std::string out, err;
  std::string bytes;              // what the output holds afterwards: the new content, or the old
  long long file_size_limit = 0;  // bytes a file may grow to; 0: no limit
};

// clang-format off
const InPlaceCase in_place_cases[] = {
    // A folder that takes no new file: the output is written in place, once complete.
    {"closed_folder_xybake", Place::closed_folder, "xybake", {"l.txt", "-o", "place/out.xy"}, 0, "", "", points_db},
    {"closed_folder_palshift", Place::closed_folder, "palshift", {"-p", "--outfile=place/out.bmp", "in.bmp"}, 0,
     square_line, "", square_saved},
    {"closed_folder_bad_list_keeps_old_output", Place::closed_folder, "xybake", {"bad.txt", "-o", "place/out.xy"}, 1,
     "", bad_list_error, long_old_output},
    {"closed_folder_failed_write_keeps_old_output", Place::closed_folder, "palshift",
     {"-p", "--outfile=place/out.bmp", "in.bmp"}, library_failure, square_line + "Error: cant write\n", "",
     long_old_output, 3000},
    {"closed_folder_file_size_limit_keeps_old_output", Place::closed_folder, "xybake",
     {"long.txt", "-o", "place/out.xy"}, 1, "", "xybake: File too large\n", long_old_output, 20000},
    // Hard links: every name sees the new content.
    {"hard_link_xybake", Place::hard_link, "xybake", {"l.txt", "-o", "place/out.xy"}, 0, "", "", points_db},
    {"hard_link_palshift", Place::hard_link, "palshift", {"-p", "--outfile=place/out.bmp", "in.bmp"}, 0, square_line,
     "", square_saved},
    {"hard_link_bad_list_keeps_old_output", Place::hard_link, "xybake", {"bad.txt", "-o", "place/out.xy"}, 1, "",
     bad_list_error, long_old_output},
    // Another owner's file: a rename would refuse (sticky folder) or give it away.
    {"sticky_folder_xybake", Place::sticky_folder, "xybake", {"l.txt", "-o", "place/out.xy"}, 0, "", "", points_db},
    {"foreign_owner_palshift", Place::foreign_owner, "palshift", {"-p", "--outfile=place/out.bmp", "in.bmp"}, 0,
     square_line, "", square_saved},
    // A file mounted over the output: the rename is refused once the file is complete.
    {"bind_mount_xybake", Place::bind_mount, "xybake", {"l.txt", "-o", "place/out.xy"}, 0, "", "", points_db},
    {"bind_mount_palshift", Place::bind_mount, "palshift", {"-p", "--outfile=place/out.bmp", "in.bmp"}, 0,
     square_line, "", square_saved},
};
// clang-format on

class InPlaceOutput : public testing::TestWithParam<InPlaceCase> {};

TEST_P(InPlaceOutput, WrittenOnlyOnceComplete) {
  SKIP_UNDER_WINE();
  const InPlaceCase& c = GetParam();
  if (place_needs_root(c.place) && geteuid() != 0) GTEST_SKIP() << "only root may give files away and mount";
  RunFolder run;
  const std::string output = fs::path(c.args.back() == "in.bmp" ? "out.bmp" : "out.xy").string();
  const std::vector<std::string> names = make_place(run, c.place, output);
  const ino_t inode = inode_of(run.path("place/" + output));
  CliResult r = run_in_place(run, c.place, c.program, c.args, c.file_size_limit);
  EXPECT_EQ(0, r.signal);
  EXPECT_EQ(c.status, r.status) << r.err;
  EXPECT_EQ(c.out, r.out);
  EXPECT_EQ(c.err, r.err);
  for (const std::string& name : names) {
    EXPECT_TRUE(c.bytes == read_file(run.path("place/" + name))) << name << " holds " << read_file(run.path("place/" + name)).size() << " bytes";
    EXPECT_EQ(inode, inode_of(run.path("place/" + name))) << name << " was replaced, not written in place";
  }
  EXPECT_EQ(names, files_of(run.path("place")));
  clear_place(run, c.place, output);
}

INSTANTIATE_TEST_SUITE_P(, InPlaceOutput, testing::ValuesIn(in_place_cases), case_name<InPlaceCase>);

// Bytes a pipe or FIFO holds that its reader has not taken yet.
int unread_bytes(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// An output written in place is untouched until the list has been read:
// a run interrupted while it reads leaves the old output whole.
class InterruptedInPlaceRun : public testing::TestWithParam<Place> {};

TEST_P(InterruptedInPlaceRun, LeavesTheOldOutput) {
  SKIP_UNDER_WINE();
  RunFolder run;
  const std::vector<std::string> names = make_place(run, GetParam(), "out.xy");
  fs::remove(run.path("l.txt"));
  ASSERT_EQ(0, mkfifo(run.path("l.txt").c_str(), 0644));
  give_to_nobody(run.work);
  CliLimits limits;
  limits.as_nobody = true;
  int pid = cli_start("xybake", {"l.txt", "-o", "place/out.xy"}, run.work, run.io, limits);
  int list = -1;
  ASSERT_TRUE(wait_for([&] { return (list = open(run.path("l.txt").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));
  ASSERT_EQ(13, write(list, "Pier,320,120\n", 13));
  // The first line is read once the output is open.
  ASSERT_TRUE(wait_for([&] { return unread_bytes(list) == 0; }));
  kill(pid, SIGTERM);
  CliResult r = cli_wait(pid, run.io, limits);
  close(list);
  EXPECT_EQ(SIGTERM, r.signal);
  for (const std::string& name : names) EXPECT_TRUE(long_old_output == read_file(run.path("place/" + name))) << name;
  EXPECT_EQ(names, files_of(run.path("place")));
  clear_place(run, GetParam(), "out.xy");
}

// A TERM while the bytes go in waits for the copy, then ends the run: the
// output holds the whole new content, and the run ends by the signal, as an
// interrupt that came a moment later would end it. The copy goes 64 KiB a
// write; the signal comes just before the second.
TEST_P(InterruptedInPlaceRun, DuringTheCopyEndsOnceTheCopyIsWhole) {
  SKIP_UNDER_WINE();
  if (!cli_preloads_faults()) GTEST_SKIP() << "a fault library preloaded natively";
  RunFolder run;
  const std::vector<std::string> names = make_place(run, GetParam(), "out.xy");
  ASSERT_EQ(0, cli_run("xybake", {"long.txt", "-o", "long.xy"}, run.work, "").status);
  const std::string new_content = read_file(run.path("long.xy"));
  ASSERT_LT(65536u, new_content.size());
  give_to_nobody(run.work);
  CliLimits limits;
  limits.as_nobody = true;
  limits.environment = {"FAULT_CALL=pwrite", "FAULT_NTH=2", "FAULT_SIGNAL=TERM", "FAULT_DELAY_MS=20"};
  CliResult r = cli_wait(cli_start("xybake", {"long.txt", "-o", "place/out.xy"}, run.work, run.io, limits), run.io,
                         limits);
  EXPECT_EQ(SIGTERM, r.signal) << "status " << r.status << ": " << r.err;
  for (const std::string& name : names) EXPECT_TRUE(new_content == read_file(run.path("place/" + name))) << name;
  EXPECT_EQ(names, files_of(run.path("place")));
  clear_place(run, GetParam(), "out.xy");
}

// Where the temporary folder takes no file of no name (O_TMPFILE refused),
// the spool is a named file removed at once: a TERM between its making and
// its removal waits for the removal, and no spool is left in $TMPDIR.
TEST_P(InterruptedInPlaceRun, WhileTheSpoolIsMadeLeavesNoSpool) {
  SKIP_UNDER_WINE();
  if (!cli_preloads_faults()) GTEST_SKIP() << "a fault library preloaded natively";
  RunFolder run;
  const std::vector<std::string> names = make_place(run, GetParam(), "out.xy");
  fs::create_directories(run.path("spool"));
  give_to_nobody(run.work);
  CliLimits limits;
  limits.as_nobody = true;
  // The spool's open comes after the output's (and, in a closed folder, the
  // refused temporary file's).
  const std::string spool_open = GetParam() == Place::closed_folder ? "FAULT_NTH=3" : "FAULT_NTH=2";
  limits.environment = {"TMPDIR=" + run.path("spool"), "FAULT_CALL=open", spool_open, "FAULT_ERRNO=EOPNOTSUPP",
                        "FAULT_SIGNAL=TERM", "FAULT_SIGNAL_CALL=unlink", "FAULT_SIGNAL_NTH=1"};
  CliResult r = cli_wait(cli_start("xybake", {"l.txt", "-o", "place/out.xy"}, run.work, run.io, limits), run.io,
                         limits);
  EXPECT_EQ(SIGTERM, r.signal) << "status " << r.status << ": " << r.err;
  EXPECT_EQ(std::vector<std::string>{}, files_of(run.path("spool")));
  for (const std::string& name : names) EXPECT_TRUE(long_old_output == read_file(run.path("place/" + name))) << name;
  EXPECT_EQ(names, files_of(run.path("place")));
  clear_place(run, GetParam(), "out.xy");
}

INSTANTIATE_TEST_SUITE_P(, InterruptedInPlaceRun, testing::Values(Place::closed_folder, Place::hard_link),
                         [](const testing::TestParamInfo<Place>& row) {
                           return std::string(row.param == Place::closed_folder ? "closed_folder" : "hard_link");
                         });

// Two runs writing one output in place at once: it ends as one of the two
// complete databases, never a mix of their bytes.
class ConcurrentInPlaceRuns : public testing::TestWithParam<Place> {};

TEST_P(ConcurrentInPlaceRuns, LeaveOneCompleteOutput) {
  SKIP_UNDER_WINE();
  RunFolder run;
  const std::vector<std::string> names = make_place(run, GetParam(), "out.xy");
  write_file(run.path("a.txt"), long_list(60000, "Alpha"));
  write_file(run.path("b.txt"), long_list(30000, "Beta"));
  ASSERT_EQ(0, cli_run("xybake", {"a.txt", "-o", "a.xy"}, run.work, "").status);
  ASSERT_EQ(0, cli_run("xybake", {"b.txt", "-o", "b.xy"}, run.work, "").status);
  const std::string a = read_file(run.path("a.xy")), b = read_file(run.path("b.xy"));
  give_to_nobody(run.work);
  CliLimits limits;
  limits.as_nobody = true;
  for (int round = 0; round < 5; round++) {
    RunFolder io_a, io_b;
    int first = cli_start("xybake", {"a.txt", "-o", "place/out.xy"}, run.work, io_a.io, limits);
    int second = cli_start("xybake", {"b.txt", "-o", "place/out.xy"}, run.work, io_b.io, limits);
    const CliResult ra = cli_wait(first, io_a.io, limits), rb = cli_wait(second, io_b.io, limits);
    EXPECT_EQ(0, ra.status) << "round " << round << ": " << ra.err;
    EXPECT_EQ(0, rb.status) << "round " << round << ": " << rb.err;
    for (const std::string& name : names) {
      const std::string out = read_file(run.path("place/" + name));
      EXPECT_TRUE(out == a || out == b) << "round " << round << ": " << name << " is a mix of " << out.size() << " bytes";
    }
  }
  EXPECT_EQ(names, files_of(run.path("place")));
  clear_place(run, GetParam(), "out.xy");
}

INSTANTIATE_TEST_SUITE_P(, ConcurrentInPlaceRuns, testing::Values(Place::closed_folder, Place::hard_link),
                         [](const testing::TestParamInfo<Place>& row) {
                           return std::string(row.param == Place::closed_folder ? "closed_folder" : "hard_link");
                         });

// Another program holds a lock on an output written in place (a reader's
// shared lock): the run says once that it waits, and writes once the lock
// is released.
TEST(LockedInPlaceOutput, WaitsAndSaysSo) {
  SKIP_UNDER_WINE();
  RunFolder run;
  const std::vector<std::string> names = make_place(run, Place::hard_link, "out.xy");
  int reader = open(run.path("place/out.xy").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(0, flock(reader, LOCK_SH));
  int pid = cli_start("xybake", {"l.txt", "-o", "place/out.xy"}, run.work, run.io);
  const std::string waiting = "place/out.xy: waiting for another program to release its lock (30 seconds at most)\n";
  const bool said = wait_for([&] { return read_file(run.io + "/stderr") == waiting; });
  EXPECT_TRUE(long_old_output == read_file(run.path("place/out.xy"))) << "written while locked";
  close(reader);
  CliResult r = cli_wait(pid, run.io);
  EXPECT_TRUE(said) << r.err;
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(waiting, r.err);
  for (const std::string& name : names) EXPECT_TRUE(points_db == read_file(run.path("place/" + name))) << name;
  EXPECT_EQ(names, files_of(run.path("place")));
}

// $TMPDIR names a folder that is missing: the spool of an output written in
// place is made in /tmp instead.
TEST(SpoolFolder, MissingTmpdirFallsBackToTmp) {
  SKIP_UNDER_WINE();
  RunFolder run;
  const std::vector<std::string> names = make_place(run, Place::hard_link, "out.xy");
  const char* saved = std::getenv("TMPDIR");
  const std::string kept = saved ? saved : "";
  setenv("TMPDIR", run.path("missing").c_str(), 1);
  int pid = cli_start("xybake", {"l.txt", "-o", "place/out.xy"}, run.work, run.io);
  if (saved) {
    setenv("TMPDIR", kept.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  CliResult r = cli_wait(pid, run.io);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  for (const std::string& name : names) EXPECT_TRUE(points_db == read_file(run.path("place/" + name))) << name;
  EXPECT_EQ(names, files_of(run.path("place")));
}

// Another writer holds its lock on an output written in place, as a second
// run does while its bytes go in, and leaves the file shorter or longer than
// the run found it: the run, which waited, writes over what the writer left,
// and a failure once its first byte went in puts back all of that.
struct HeldLockCase {
  const char* name;
  std::string left;                      // what the writer leaves in the output
  std::vector<std::string> environment;  // a fault for the run, if any
  int status;
  std::string err_after;  // the run's error, after its line that it waits
  bool new_content;       // the output holds the run's database, or what the writer left
};

// clang-format off
const HeldLockCase held_lock_cases[] = {
    {"shortened", std::string(100, 'h'), {}, 0, "", true},
    {"lengthened_then_a_failed_cut", std::string(20000, 'h'), {"FAULT_CALL=ftruncate", "FAULT_NTH=1"}, 1,
     "xybake: Input/output error\n", false},
};
// clang-format on

class HeldLock : public testing::TestWithParam<HeldLockCase> {};

TEST_P(HeldLock, RunWritesOverWhatTheWriterLeft) {
  SKIP_UNDER_WINE();
  const HeldLockCase& c = GetParam();
  if (!c.environment.empty() && !cli_preloads_faults()) GTEST_SKIP() << "a fault library preloaded natively";
  RunFolder run;
  const std::vector<std::string> names = make_place(run, Place::hard_link, "out.xy");
  int writer = open(run.path("place/out.xy").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(0, flock(writer, LOCK_EX));
  CliLimits limits;
  limits.environment = c.environment;
  int pid = cli_start("xybake", {"l.txt", "-o", "place/out.xy"}, run.work, run.io, limits);
  const std::string waiting =
      "place/out.xy: waiting for another program to release its lock (30 seconds at most)\n";
  const bool said = wait_for([&] { return read_file(run.io + "/stderr") == waiting; });
  EXPECT_EQ(ssize_t(c.left.size()), pwrite(writer, c.left.data(), c.left.size(), 0));
  EXPECT_EQ(0, ftruncate(writer, off_t(c.left.size())));
  close(writer);
  CliResult r = cli_wait(pid, run.io, limits);
  EXPECT_TRUE(said) << r.err;
  EXPECT_EQ(c.status, r.status);
  EXPECT_EQ(waiting + c.err_after, r.err);
  const std::string& expected = c.new_content ? points_db : c.left;
  for (const std::string& name : names) {
    const std::string out = read_file(run.path("place/" + name));
    EXPECT_TRUE(expected == out) << name << " holds " << out.size() << " bytes";
  }
  EXPECT_EQ(names, files_of(run.path("place")));
}

INSTANTIATE_TEST_SUITE_P(, HeldLock, testing::ValuesIn(held_lock_cases), case_name<HeldLockCase>);

// A small file system of its own, mounted by root for one test.
class SmallDisk {
 public:
  SmallDisk(const std::string& path, const char* size) : m_path(path) {
    fs::create_directories(path);
    std::string options = std::string("size=") + size + ",mode=0755";
    m_mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (m_mounted) umount2(m_path.c_str(), MNT_DETACH);
  }
  bool mounted() const { return m_mounted; }

 private:
  std::string m_path;
  bool m_mounted = false;
};

// A full disk fails the run before a byte of the old output is touched,
// however the output is written.
TEST(FullDisk, KeepsTheOldOutput) {
  SKIP_UNDER_WINE();
  if (geteuid() != 0) GTEST_SKIP() << "only root may mount the small file system this needs";
  enum Way { replaced, closed_folder, hard_link };
  struct Case {
    const char* name;
    Way way;
    const char* program;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::string palshift_out = "Bitmap created, size=320x320\nError: cant write\n";
  const Case full_cases[] = {
      {"replaced", replaced, "xybake", {"l.txt", "-o", "disk/place/out.xy"}, 1, "",
       "xybake: No space left on device\n"},
      {"replaced", replaced, "palshift", {"-p", "--outfile=disk/place/out.bmp", "in.bmp"}, library_failure,
       palshift_out, ""},
      {"closed_folder", closed_folder, "xybake", {"l.txt", "-o", "disk/place/out.xy"}, 1, "",
       "xybake: No space left on device\n"},
      {"closed_folder", closed_folder, "palshift", {"-p", "--outfile=disk/place/out.bmp", "in.bmp"},
       library_failure, palshift_out, ""},
      {"hard_link", hard_link, "xybake", {"l.txt", "-o", "disk/place/out.xy"}, 1, "",
       "xybake: No space left on device\n"},
  };
  for (const Case& c : full_cases) {
    RunFolder run;
    SmallDisk disk(run.path("disk"), "64k");
    ASSERT_TRUE(disk.mounted()) << "tmpfs could not be mounted";
    write_file(run.path("l.txt"), long_list(5000, "Place"));  // about 100 KB of database
    write_file(run.path("in.bmp"), make_bmp(large));            // about 100 KB of image
    const std::string output = std::string(c.program) == "palshift" ? "out.bmp" : "out.xy";
    fs::create_directories(run.path("disk/place"));
    write_file(run.path("disk/place/" + output), old_output);
    std::vector<std::string> names = {output};
    if (c.way == hard_link) {
      fs::create_hard_link(run.path("disk/place/" + output), run.path("disk/place/other.xy"));
      names = {"other.xy", output};
    }
    give_to_nobody(run.work);
    if (c.way == closed_folder) chmod(run.path("disk/place").c_str(), 0555);
    CliLimits limits;
    limits.as_nobody = true;
    CliResult r = cli_wait(cli_start(c.program, c.args, run.work, run.io, limits), run.io, limits);
    chmod(run.path("disk/place").c_str(), 0755);
    EXPECT_EQ(c.status, r.status) << c.name << " " << c.program << ": " << r.err;
    EXPECT_EQ(c.out, r.out) << c.name << " " << c.program;
    EXPECT_EQ(c.err, r.err) << c.name << " " << c.program;
    for (const std::string& name : names) EXPECT_EQ(old_output, read_file(run.path("disk/place/" + name))) << c.name;
    EXPECT_EQ(names, files_of(run.path("disk/place"))) << c.name << " " << c.program;
  }
}

// Windows: an output with two names is written in place, and the room it
// needs is truly taken before its old bytes change, also where growing a
// file claims no room (wine makes it sparse) and where the old file has
// holes that the new bytes would fill.
TEST(FullDisk, KeepsTheOldOutputWrittenInPlaceOnWindows) {
  if (!cli_windows) GTEST_SKIP() << "the Windows programs' in-place writing";
  if (geteuid() != 0) GTEST_SKIP() << "only root may mount the small file system this needs";
  struct Case {
    const char* name;
    int lines;               // of the list: about 100 KB of database, or 68 KB
    uintmax_t old_length;    // the old output: its text, then a hole up to this length
  };
  const Case full_cases[] = {{"grown", 5000, old_output.size()}, {"holes_filled", 3000, 60000}};
  for (const Case& c : full_cases) {
    RunFolder run;
    SmallDisk disk(run.path("disk"), "64k");
    ASSERT_TRUE(disk.mounted()) << "tmpfs could not be mounted";
    write_file(run.path("l.txt"), long_list(c.lines, "Place"));
    fs::create_directories(run.path("disk/place"));
    write_file(run.path("disk/place/out.xy"), old_output);
    fs::resize_file(run.path("disk/place/out.xy"), c.old_length);
    const std::string old_bytes = read_file(run.path("disk/place/out.xy"));
    fs::create_hard_link(run.path("disk/place/out.xy"), run.path("disk/place/other.xy"));
    CliResult r = cli_run("xybake", {"l.txt", "-o", "disk/place/out.xy"}, run.work, "");
    EXPECT_EQ(1, r.status) << c.name;
    EXPECT_EQ(text_out("xybake: No space left on device\n"), r.err) << c.name;
    for (const char* name : {"out.xy", "other.xy"})
      EXPECT_TRUE(old_bytes == read_file(run.path("disk/place/") + name)) << c.name << ": " << name << " changed";
    EXPECT_EQ((std::vector<std::string>{"other.xy", "out.xy"}), files_of(run.path("disk/place"))) << c.name;
  }
}

// --- "/dev/fd/N", /dev/stdout and /dev/stderr: the descriptors the run was given

TEST(DescriptorOutput, WrittenToThePipeOnIt) {
  SKIP_UNDER_WINE();
  RunFolder run;
  write_file(run.path("in.bmp"), square_bmp);
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  std::string bytes;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, size_t(got));
  });
  CliLimits limits;
  limits.descriptor_3 = ends[1];
  int pid = cli_start("palshift", {"-p", "--outfile=/dev/fd/3", "in.bmp"}, run.work, run.io, limits);
  close(ends[1]);
  CliResult r = cli_wait(pid, run.io, limits);
  reader.join();
  close(ends[0]);
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_EQ(square_line, r.out);
  EXPECT_TRUE(square_saved == bytes) << bytes.size() << " bytes";
  EXPECT_EQ((std::vector<std::string>{"in.bmp"}), run.files());
}

// Regression: a removed file on the descriptor made a file named after it,
// "gone.bin (deleted)".
TEST(DescriptorOutput, WrittenToTheRemovedFileOnIt) {
  SKIP_UNDER_WINE();
  RunFolder run;
  write_file(run.path("l.txt"), points);
  int gone = open(run.path("gone.bin").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(gone, 0);
  fs::remove(run.path("gone.bin"));
  CliLimits limits;
  limits.descriptor_3 = gone;
  CliResult r = cli_wait(cli_start("xybake", {"l.txt", "-o", "/dev/fd/3"}, run.work, run.io, limits), run.io, limits);
  EXPECT_EQ(0, r.status) << r.err;
  std::string bytes(points_db.size() + 1, '\0');
  bytes.resize(size_t(std::max(ssize_t(0), pread(gone, bytes.data(), bytes.size(), 0))));
  close(gone);
  EXPECT_TRUE(points_db == bytes) << bytes.size() << " bytes";
  EXPECT_EQ((std::vector<std::string>{"l.txt"}), run.files());
}

TEST(DescriptorOutput, StandardStreamsByName) {
  SKIP_UNDER_WINE();
  RunFolder run;
  write_file(run.path("l.txt"), points);
  CliResult err = cli_wait(cli_start("xybake", {"l.txt", "-o", "/dev/stderr"}, run.work, run.io), run.io);
  EXPECT_EQ(0, err.status);
  EXPECT_TRUE(points_db == err.err);
  EXPECT_EQ("", err.out);
  CliResult out = cli_wait(cli_start("xybake", {"l.txt", "-o", "/dev/fd/1"}, run.work, run.io), run.io);
  EXPECT_EQ(0, out.status);
  EXPECT_TRUE(points_db == out.out);
  EXPECT_EQ((std::vector<std::string>{"l.txt"}), run.files());
}

// A name of one of the run's descriptors, of one digit or two, under /dev/fd
// or /proc/self/fd, is that descriptor, written where it stands: a log opened
// for appending keeps what it held, as it would were it not opened again by
// its name (which would cut it).
TEST(DescriptorOutput, NamesOfDescriptorsAreTheDescriptors) {
  SKIP_UNDER_WINE();
  RunFolder run;
  write_file(run.path("l.txt"), points);
  std::string program = "'" + cli_program_path("xybake") + "'";
  if (!std::string(CLI_LAUNCHER).empty()) program = "'" CLI_LAUNCHER "' " + program;
  struct Case {
    const char* output;
    const char* redirect;  // for bash, which takes descriptors of two digits
  };
  const Case descriptor_cases[] = {
      {"/dev/fd/9", "9>>log.bin"},
      {"/dev/fd/10", "10>>log.bin"},
      {"/dev/fd/19", "19>>log.bin"},
      {"/proc/self/fd/9", "9>>log.bin"},
      {"/proc/self/fd/1", ">>log.bin"},
      {"/proc/self/fd/1", "| cat >>log.bin"},
  };
  for (const Case& c : descriptor_cases) {
    write_file(run.path("log.bin"), "HEAD");
    const std::string command = "cd '" + run.work + "' && bash -c \"" + program + " l.txt -o " + c.output + " " +
                                c.redirect + "\"";
    EXPECT_EQ(0, std::system(command.c_str())) << c.output << " " << c.redirect;
    EXPECT_TRUE("HEAD" + points_db == read_file(run.path("log.bin"))) << c.output << " " << c.redirect;
  }
  EXPECT_EQ((std::vector<std::string>{"l.txt", "log.bin"}), run.files());
}

// --- links in sticky folders that anyone may write (/tmp): only the user's
// own and the folder owner's are followed, whatever the system's setting

TEST(StickyFolderLinks, PlantedOnesAreNotFollowed) {
  SKIP_UNDER_WINE();
  if (geteuid() != 0) GTEST_SKIP() << "only root may plant a link of another user";
  struct Case {
    const char* name;
    mode_t folder_mode;
    uid_t folder_owner, link_owner;
    const char* link;  // shared/out.* -> link
    const char* program;
    bool followed;
  };
  const Case link_cases[] = {
      {"planted", 01777, 0, 65534, "../target", "xybake", false},
      {"planted_dangling", 01777, 0, 65534, "../new", "xybake", false},
      {"planted", 01777, 0, 65534, "../target", "palshift", false},
      {"own", 01777, 0, 0, "../target", "xybake", true},
      {"folder_owners", 01777, 65534, 65534, "../target", "xybake", true},
      {"in_a_sticky_folder_of_its_group", 01775, 0, 65534, "../target", "xybake", true},
      {"in_a_folder_all_may_write_but_not_sticky", 0777, 0, 65534, "../target", "palshift", true},
  };
  for (const Case& c : link_cases) {
    RunFolder run;
    put_inputs(run);
    const bool bmp = std::string(c.program) == "palshift";
    const std::string ext = bmp ? ".bmp" : ".xy";
    write_file(run.path("target" + ext), old_output);
    fs::create_directories(run.path("shared"));
    fs::create_symlink(c.link + ext, run.path("shared/out" + ext));
    ASSERT_EQ(0, lchown(run.path("shared/out" + ext).c_str(), c.link_owner, c.link_owner));
    ASSERT_EQ(0, chown(run.path("shared").c_str(), c.folder_owner, c.folder_owner));
    chmod(run.path("shared").c_str(), c.folder_mode);
    std::vector<std::string> args = {"l.txt", "-o", "shared/out.xy"};
    if (bmp) args = {"-p", "--outfile=shared/out.bmp", "in.bmp"};
    CliResult r = cli_run(c.program, args, run.work, "");
    const std::string landed = read_file(run.path(std::string(c.link).substr(3) + ext));
    if (c.followed) {
      EXPECT_EQ(0, r.status) << c.name << ": " << r.out << r.err;
      EXPECT_EQ(bmp ? square_saved : points_db, landed) << c.name;
    } else {
      EXPECT_EQ(bmp ? library_failure : 1, r.status) << c.name;
      EXPECT_EQ(bmp ? square_line + "Error: cant open\n" : "", r.out) << c.name;
      EXPECT_EQ(bmp ? "" : "xybake: Permission denied\n", r.err) << c.name;
      EXPECT_EQ(std::string(c.link) == "../new" ? "" : old_output, landed) << c.name;
    }
    EXPECT_EQ(c.link + ext, link_target(run.path("shared/out" + ext))) << c.name;
    EXPECT_EQ((std::vector<std::string>{"out" + ext}), files_of(run.path("shared"))) << c.name;
  }
}

// The rule holds for every link of the path, folders' too: another user's
// link to a folder, planted in a sticky folder, leads no output into it.
TEST(StickyFolderLinks, PlantedFolderLinksAreNotFollowed) {
  SKIP_UNDER_WINE();
  if (geteuid() != 0) GTEST_SKIP() << "only root may plant a link of another user";
  struct Case {
    const char* program;
    uid_t link_owner;
    bool followed;
  };
  const Case folder_cases[] = {{"xybake", 65534, false}, {"palshift", 65534, false}, {"xybake", 0, true}};
  for (const Case& c : folder_cases) {
    RunFolder run;
    put_inputs(run);
    const bool bmp = std::string(c.program) == "palshift";
    const std::string out = bmp ? "out.bmp" : "out.xy";
    fs::create_directories(run.path("victim"));
    write_file(run.path("victim/" + out), old_output);
    fs::create_directories(run.path("shared"));
    fs::create_symlink("../victim", run.path("shared/d"));
    ASSERT_EQ(0, lchown(run.path("shared/d").c_str(), c.link_owner, c.link_owner));
    chmod(run.path("shared").c_str(), 01777);
    std::vector<std::string> args = {"l.txt", "-o", "shared/d/" + out};
    if (bmp) args = {"-p", "--outfile=shared/d/" + out, "in.bmp"};
    CliResult r = cli_run(c.program, args, run.work, "");
    const std::string landed = read_file(run.path("victim/" + out));
    if (c.followed) {
      EXPECT_EQ(0, r.status) << c.program << ": " << r.out << r.err;
      EXPECT_EQ(bmp ? square_saved : points_db, landed) << c.program;
    } else {
      EXPECT_EQ(bmp ? library_failure : 1, r.status) << c.program;
      EXPECT_EQ(bmp ? square_line + "Error: cant open\n" : "", r.out) << c.program;
      EXPECT_EQ(bmp ? "" : "xybake: Permission denied\n", r.err) << c.program;
      EXPECT_EQ(old_output, landed) << c.program;
    }
    EXPECT_EQ((std::vector<std::string>{out}), files_of(run.path("victim"))) << c.program;
    EXPECT_EQ((std::vector<std::string>{"d"}), files_of(run.path("shared"))) << c.program;
  }
}

// --- access lists and the user's attributes

// What a command prints on its standard output.
std::string command_output(const std::string& command) {
  std::string text;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
    pclose(pipe);
  }
  return text;
}

std::string access_of(const std::string& path) { return command_output("getfacl -cpn '" + path + "' 2>&1"); }
std::string attributes_of(const std::string& path) {
  return command_output("getfattr --absolute-names -d -m 'user\\.' '" + path + "' 2>&1 | tail -n +2");
}

// Regression: a replaced output lost its access list, and the list's mask
// became its group bits: a file closed to its group was opened to it.
TEST(AccessLists, KeptWhenAnOutputIsReplaced) {
  SKIP_UNDER_WINE();
  for (const WriterCase& c : writers) {
    if (std::string(c.program) == "boxdump") continue;  // written in place: nothing to keep
    RunFolder run;
    put_inputs(run);
    const std::string out = run.path(c.output);
    write_file(out, old_output);
    chmod(out.c_str(), 0600);
    ASSERT_EQ(0, std::system(("setfacl -m u:65534:rw,g::-,o::- '" + out + "'").c_str()));
    ASSERT_EQ(0, std::system(("setfattr -n user.origin -v harbour '" + out + "'").c_str()));
    ASSERT_EQ(0, std::system(("setfattr -n user.empty '" + out + "'").c_str()));  // a value of no bytes
    const std::string access = access_of(out), attributes = attributes_of(out);
    ASSERT_NE(std::string::npos, attributes.find("user.empty")) << attributes;
    ASSERT_NE(std::string::npos, access.find("user:65534:rw-")) << access;
    const ino_t inode = inode_of(out);
    CliResult r = cli_run(c.program, c.args, run.work, c.input);
    EXPECT_EQ(0, r.status) << c.program << ": " << r.err;
    EXPECT_NE(old_output, read_file(out)) << c.program;
    EXPECT_NE(inode, inode_of(out)) << c.program << ": replaced whole";
    EXPECT_EQ(access, access_of(out)) << c.program;
    EXPECT_EQ(attributes, attributes_of(out)) << c.program;
    EXPECT_EQ(0060u, mode_of(out) & 0070u) << c.program << ": the group bits show the mask";
  }
}

// Regression: a replaced output lost its security.* and trusted.* attributes
// (a label, a capability). Set by root, they are kept as user.* ones are.
TEST(AccessLists, SecurityAndTrustedAttributesKept) {
  SKIP_UNDER_WINE();
  if (geteuid() != 0) GTEST_SKIP() << "only root may set trusted.* attributes";
  for (const WriterCase& c : writers) {
    if (std::string(c.program) == "boxdump") continue;  // written in place: nothing to keep
    RunFolder run;
    put_inputs(run);
    const std::string out = run.path(c.output);
    write_file(out, old_output);
    ASSERT_EQ(0, std::system(("setfattr -n trusted.origin -v harbour '" + out + "'").c_str()));
    ASSERT_EQ(0, std::system(("setfattr -n security.origin -v quay '" + out + "'").c_str()));
    const std::string command = "getfattr --absolute-names -d -m '^(trusted|security)\\.origin' '" + out + "' 2>&1 | tail -n +2";
    const std::string attributes = command_output(command);
    ASSERT_NE(std::string::npos, attributes.find("trusted.origin")) << attributes;
    CliResult r = cli_run(c.program, c.args, run.work, c.input);
    EXPECT_EQ(0, r.status) << c.program << ": " << r.err;
    EXPECT_NE(old_output, read_file(out)) << c.program;
    EXPECT_EQ(attributes, command_output(command)) << c.program;
  }
}

// Regression: a new output was made 0666 less the umask, over the folder's
// default access list. It is now made as any new file there is.
TEST(AccessLists, NewOutputTakesTheFoldersDefault) {
  SKIP_UNDER_WINE();
  for (const char* defaults : {"d:u::rw,d:g::r,d:o::-", "d:u::rw,d:u:65534:r,d:g::-,d:o::-"}) {
    for (const WriterCase& c : writers) {
      RunFolder run;
      put_inputs(run);
      ASSERT_EQ(0, std::system(("setfacl -m " + std::string(defaults) + " '" + run.work + "'").c_str()));
      const std::string reference = run.path("reference");
      close(open(reference.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      CliResult r = cli_run(c.program, c.args, run.work, c.input);
      EXPECT_EQ(0, r.status) << c.program << ": " << r.err;
      EXPECT_EQ(access_of(reference), access_of(run.path(c.output))) << c.program << " under " << defaults;
      EXPECT_EQ(mode_of(reference), mode_of(run.path(c.output))) << c.program << " under " << defaults;
    }
  }
}

// The files a process holds open, by the names the system gives them.
std::vector<std::string> open_files_of(int pid) {
  std::vector<std::string> names;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(link_target(entry.path().string()));
  return names;
}

// Where the replacement could not carry the old file's attributes (the user
// may write the file but not read them), the output is written in place; the
// temporary file made for the replacement is gone, its descriptor closed,
// while the run goes on (its list, a FIFO, holds it there).
TEST(AccessLists, AttributesThatCannotBeCopiedKeepTheFileInPlace) {
  SKIP_UNDER_WINE();
  if (geteuid() != 0) GTEST_SKIP() << "needs a user who may not read the attributes";
  RunFolder run;
  put_inputs(run);
  fs::remove(run.path("l.txt"));
  ASSERT_EQ(0, mkfifo(run.path("l.txt").c_str(), 0644));
  write_file(run.path("out.xy"), long_old_output);
  ASSERT_EQ(0, std::system(("setfattr -n user.origin -v harbour '" + run.path("out.xy") + "'").c_str()));
  give_to_nobody(run.work);
  chmod(run.path("out.xy").c_str(), 0200);  // written, never read, by its owner
  const std::string attributes = attributes_of(run.path("out.xy"));
  const ino_t inode = inode_of(run.path("out.xy"));
  CliLimits limits;
  limits.as_nobody = true;
  int pid = cli_start("xybake", {"l.txt", "-o", "out.xy"}, run.work, run.io, limits);
  int list = -1;
  ASSERT_TRUE(wait_for([&] { return (list = open(run.path("l.txt").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));
  ASSERT_EQ(13, write(list, "Pier,320,120\n", 13));
  ASSERT_TRUE(wait_for([&] { return unread_bytes(list) == 0; }));  // read once the output is open
  for (const std::string& name : open_files_of(pid))
    EXPECT_EQ(std::string::npos, name.find("out.xy.tmp-")) << "the run holds " << name;
  ASSERT_EQ(19, write(list, "North Gate,80,-240\n", 19));
  close(list);
  CliResult r = cli_wait(pid, run.io, limits);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(points_db, read_file(run.path("out.xy")));
  EXPECT_EQ(inode, inode_of(run.path("out.xy")));
  EXPECT_EQ(attributes, attributes_of(run.path("out.xy")));
  EXPECT_EQ(0200u, mode_of(run.path("out.xy")));
}

// --- paths at the limits

// Folders nested under `base` to make a relative path of exactly `length`
// bytes ending in `name`; the whole is too long for the test's own calls,
// so it goes through descriptors.
std::string make_deep_folder(const std::string& base, size_t length, const std::string& name) {
  std::string rel;
  int dir = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t left = length - name.size() - 1; left > 0;) {
    size_t part = left <= 255 ? left : 200;
    std::string segment(part, 'd');
    mkdirat(dir, segment.c_str(), 0755);
    int next = openat(dir, segment.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(dir);
    dir = next;
    rel += segment + "/";
    left -= left <= 255 ? left : part + 1;
  }
  close(dir);
  return rel + name;
}

// The descriptor of the folder that holds a deep path's last component.
int open_deep_folder(const std::string& base, const std::string& rel) {
  int dir = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t start = 0;
  for (size_t slash; (slash = rel.find('/', start)) != std::string::npos; start = slash + 1) {
    int next = openat(dir, rel.substr(start, slash - start).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(dir);
    dir = next;
  }
  return dir;
}

std::string deep_name(const std::string& rel) { return rel.substr(rel.rfind('/') + 1); }

std::vector<std::string> deep_files(const std::string& base, const std::string& rel) {
  std::vector<std::string> names;
  int dir = open_deep_folder(base, rel);
  if (DIR* listing = fdopendir(dir)) {
    while (dirent* entry = readdir(listing))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
    closedir(listing);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_deep(const std::string& base, const std::string& rel) {
  int dir = open_deep_folder(base, rel);
  int fd = openat(dir, deep_name(rel).c_str(), O_RDONLY | O_CLOEXEC);
  close(dir);
  std::string bytes;
  char buffer[4096];
  for (ssize_t got; fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, size_t(got));
  if (fd >= 0) close(fd);
  return bytes;
}

void write_deep(const std::string& base, const std::string& rel, const std::string& bytes) {
  int dir = open_deep_folder(base, rel);
  int fd = openat(dir, deep_name(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  close(dir);
  ASSERT_EQ(ssize_t(bytes.size()), write(fd, bytes.data(), bytes.size()));
  close(fd);
}

// Removes a folder too deep for std::filesystem.
void remove_deep(int parent, const char* name) {
  int dir = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) {
    if (DIR* listing = fdopendir(dir)) {
      while (dirent* entry = readdir(listing)) {
        std::string child = entry->d_name;
        if (child == "." || child == "..") continue;
        if (unlinkat(dirfd(listing), child.c_str(), 0) != 0) remove_deep(dirfd(listing), child.c_str());
      }
      closedir(listing);
    }
  }
  unlinkat(parent, name, AT_REMOVEDIR);
}

// A path may have 4095 bytes: the temporary name is cut to fit beside a
// long name, and a short name with no room beside it is written in place.
TEST(LongPaths, UpTo4095BytesAreWritten) {
  SKIP_UNDER_WINE();
  struct Case {
    const char* name;
    size_t length;
    std::string file;
    bool exists;
    int status;
    std::string err;
  };
  const Case path_cases[] = {
      {"new, long name", 4095, std::string(200, 'n') + ".xy", false, 0, ""},
      {"old, long name", 4095, std::string(200, 'n') + ".xy", true, 0, ""},
      {"old, short name", 4095, "o.xy", true, 0, ""},
      {"new, one byte too long", 4096, std::string(200, 'n') + ".xy", false, 1, "xybake: File name too long\n"},
  };
  for (const Case& c : path_cases) {
    RunFolder run;
    write_file(run.path("l.txt"), points);
    const std::string rel = make_deep_folder(run.work, c.length, c.file);
    ASSERT_EQ(c.length, rel.size());
    if (c.exists) write_deep(run.work, rel, long_old_output);
    CliResult r = cli_run("xybake", {"l.txt", "-o", rel}, run.work, "");
    EXPECT_EQ(c.status, r.status) << c.name << ": " << r.err;
    EXPECT_EQ(c.err, r.err) << c.name;
    const std::string expected = c.status != 0 ? "" : points_db;
    EXPECT_TRUE(expected == read_deep(run.work, rel)) << c.name;
    EXPECT_EQ(c.status != 0 ? std::vector<std::string>{} : std::vector<std::string>{c.file}, deep_files(run.work, rel))
        << c.name;
    int work = open(run.work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    remove_deep(work, rel.substr(0, rel.find('/')).c_str());
    close(work);
  }
}

// A link at the root (/name.xy) that points to a relative path leads from
// the root, wherever the run stands.
TEST(LongPaths, LinkInTheRootFolderLeadsFromIt) {
  SKIP_UNDER_WINE();
  if (geteuid() != 0) GTEST_SKIP() << "only root may make a link at the root";
  RunFolder run;
  write_file(run.path("l.txt"), points);
  fs::create_directories(run.path("real"));
  write_file(run.path("real/target.xy"), old_output);
  const std::string link = "/ternvale-link-" + std::to_string(getpid()) + ".xy";
  fs::create_symlink(run.path("real/target.xy").substr(1), link);
  CliResult r = cli_run("xybake", {"l.txt", "-o", link}, run.work, "");
  const std::string target = link_target(link);
  fs::remove(link);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(points_db, read_file(run.path("real/target.xy")));
  EXPECT_EQ(run.path("real/target.xy").substr(1), target) << "the link stays";
  EXPECT_EQ((std::vector<std::string>{"target.xy"}), files_of(run.path("real")));
  EXPECT_EQ((std::vector<std::string>{"l.txt", "real"}), run.files());
}

// Only /proc itself holds the system's views of open files: a folder whose
// name merely starts with "/proc" is like any other.
TEST(LongPaths, FolderNamedLikeProcIsAnyFolder) {
  SKIP_UNDER_WINE();
  if (geteuid() != 0) GTEST_SKIP() << "only root may make a folder at the root";
  char folder[] = "/proc.ternvale-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  RunFolder run;
  write_file(run.path("l.txt"), points);
  const std::string out = std::string(folder) + "/out.xy";
  write_file(out, old_output);
  const ino_t inode = inode_of(out);
  CliResult r = cli_run("xybake", {"l.txt", "-o", out}, run.work, "");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(points_db, read_file(out));
  EXPECT_NE(inode, inode_of(out)) << "written in place, as a view of /proc would be";
  EXPECT_EQ((std::vector<std::string>{"out.xy"}), files_of(folder));
  fs::remove_all(folder);
}

}  // namespace
