// outputs_cli_test.cpp - how palshift, xybake and boxdump put their outputs
// in place, end to end. A regular output is replaced only once complete: a
// run that fails or is interrupted leaves an existing output as it was and
// nothing beside it. A link has the file it points to replaced; FIFOs and
// devices are written in place, and a FIFO whose reader has gone is a failed
// write; new files take the umask, replaced ones keep their mode. Inputs read
// from pipes are handled as the same bytes in a file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

std::vector<uint32_t> grey_ramp() {
  std::vector<uint32_t> colors;
  for (uint32_t i = 0; i < 256; i++) colors.push_back(i * 0x010101);
  return colors;
}

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> values(n);
  for (size_t i = 0; i < n; i++) values[i] = uint8_t(i * 7 % 251);
  return values;
}

// 64 x 64 at 8 bits: 1078 bytes of headers and palette, 4096 of pixels.
const BmpSpec square = {.width = 64, .height = 64, .bits = 8, .palette = grey_ramp(), .values = pattern(4096)};
const std::string square_bmp = make_bmp(square);
const std::string square_saved = saved_bmp(square);
const std::string square_line = "Bitmap created, size=64x64\n";

// 320 x 320 at 8 bits: more than a pipe holds (64 KiB).
const BmpSpec large = {.width = 320, .height = 320, .bits = 8, .palette = grey_ramp(), .values = pattern(102400)};

// The worked example in absolute coordinates, and its database.
const std::string points = "Pier,320,120\nNorth Gate,80,-240\n";
const std::string points_db = data_file("xybake/worked.xy");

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

// The longest file names: 255 bytes, and 245, the shortest whose temporary
// name must be cut.
const std::string name_255_xy = std::string(252, 'n') + ".xy";
const std::string name_245_xy = std::string(242, 'n') + ".xy";
const std::string name_255_bmp = std::string(251, 'n') + ".bmp";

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
     .flags = cli_native_only | cli_no_stray_files, .check = link_stays, .setup = make_link},
    {.name = "output_through_chain_of_links_xybake", .program = "xybake", .args = {"l.txt", "-o", "chain.xy"},
     .out = "", .err = "", .files = {{"l.txt", points}, {"sub/target.xy", old_output}},
     .expect = {{"chain.xy", points_db}, {"sub/mid.xy", points_db}, {"sub/target.xy", points_db}},
     .flags = cli_native_only | cli_no_stray_files, .check = chain_stays, .setup = make_chain},
    {.name = "output_through_dangling_link_xybake", .program = "xybake", .args = {"l.txt", "-o", "dangling.xy"},
     .out = "", .err = "", .files = {{"l.txt", points}, {"real/other", ""}},
     .expect = {{"dangling.xy", points_db}, {"real/new.xy", points_db}},
     .flags = cli_native_only | cli_no_stray_files, .check = dangling_link_stays, .setup = make_dangling_link},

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
    {.name = "xybake_list_from_pipe", .program = "xybake", .args = {"/dev/stdin", "-o", "out.xy"}, .out = "", .err = "",
     .expect = {{"out.xy", points_db}}, .input = points, .flags = cli_stdin_pipe | cli_native_only},
};
// clang-format on

class OutputsCli : public CliTest {};
TEST_P(OutputsCli, Run) { check_cli_case(GetParam()); }
INSTANTIATE_TEST_SUITE_P(, OutputsCli, testing::ValuesIn(cases), cli_case_name);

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

INSTANTIATE_TEST_SUITE_P(, InterruptedRun, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL),
                         [](const testing::TestParamInfo<int>& row) {
                           switch (row.param) {
                             case SIGINT: return std::string("sigint");
                             case SIGTERM: return std::string("sigterm");
                             case SIGHUP: return std::string("sighup");
                             default: return std::string("sigkill");
                           }
                         });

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

}  // namespace
