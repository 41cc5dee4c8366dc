// xybake_cli_test.cpp - xybake run end to end, one row per run.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli_run.h"
#include "test_files.h"
#include "xy_builder.h"

// Adjacent literals join into one string that usage-error rows give as their whole expected
// stderr. A change to the program's usage text, even to a space or line end, therefore needs the
// same change here.
static const std::string usage_text =
    "xybake - Compile Ternvale coordinate list to binary database. $Revision: 1.8 $\n"
    "Usage: xybake [--size=<X>x<Y>] <coord_file> [-o <xy_file>]\n"
    "This utility is part of the Ternvale map suite (https://ternvale.example/) "
    "and may be redistributed only under the MIT licence, with this notice.\n";

// The words "may size" are spelled as read_coord_list prints them, so correcting the spelling here
// alone would fail the rows that expect this error.
static const std::string size_error =
    "xybake: Error: input file is in relative coordinates format, but may size is not specified\n";

// The message carries the program's name but not the path that could not be opened, so one
// constant serves whatever file name a row uses.
static const std::string no_such_file = "xybake: No such file or directory\n";

// The caller passes the list path exactly as typed on the command line, a colon and the line
// number counted from 1, as in "./sub/list.txt:2". Unlike the other errors, this one has no
// "xybake: " in front.
static std::string format_error(const std::string& where) { return where + ": Error in coord file format\n"; }

// The worked example: a comment, a blank line, Pier,0.5,0.25 and North Gate,.125,-0.5.
static const std::string worked_list = data_file("xybake/worked.txt");
// The database of worked_list at 640x480: Pier is 0.5 * 640 = 320 and 0.25 * 480 = 120, North Gate
// is 80 and -240. The head takes 16 bytes and the records 13 and 19, so the offsets are 16 and 29.
// These strings must stay defined above the cases table: its rows copy them during static
// initialisation, which runs from top to bottom within a source file.
static const std::string worked_db = data_file("xybake/worked.xy");

// Puts a CR before each LF without looking at what precedes it, so the text passed in must have
// plain LF ends; an existing CR LF would become CR CR LF.
static std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? "\r\n" : std::string(1, c);
  return out;
}

// A count of 0 followed directly by the end word, with no offsets between them: the 8 bytes at
// which CoordList::file_size starts.
static const std::string empty_db(8, '\0');

// With ",1,2" behind it this name makes 255 bytes, the length at which the reader cuts a line into
// pieces, so what follows on the same line is read as a new entry. At 251 the length still fits
// the writer's length byte, where 255 marks a name to be measured again.
static const std::string long_name(251, 'N');

// The first data line fixes the format for the whole list. In relative_later_forms ".5" selects
// relative, so B's plain 1 and -1 are fractions too: 640 and -480. C gives -0.96 and 319.992,
// truncated toward zero to 0 and 319; D's overflow and nan both become INT32_MIN. In
// absolute_forms "3.7" reads as 3 because scanning stops at the point, while "12.7,3" fails
// because a comma must follow the first number. A list text with a NUL inside needs its length
// spelled out, or the string would end there.
static const CliCase cases[] = {
    // --- usage errors: nothing is opened or created
    {.name = "no_arguments", .program = "xybake", .args = {}, .status = 1, .out = "", .err = usage_text},
    {.name = "two_list_paths", .program = "xybake", .args = {"a.txt", "b.txt", "-o", "out.xy"}, .status = 1,
     .out = "", .err = usage_text, .files = {{"a.txt", "A,1,2\n"}, {"b.txt", "B,1,2\n"}}, .absent = {"out.xy"}},
    {.name = "lone_dash", .program = "xybake", .args = {"-o", "out.xy", "a.txt", "-"}, .status = 1,
     .out = "", .err = usage_text, .files = {{"a.txt", "A,1,2\n"}}, .absent = {"out.xy"}},
    {.name = "size_with_one_number", .program = "xybake", .args = {"--size=640", "a.txt", "-o", "out.xy"},
     .status = 1, .out = "", .err = usage_text, .files = {{"a.txt", "A,1,2\n"}}, .absent = {"out.xy"}},
    {.name = "size_with_capital_x", .program = "xybake", .args = {"a.txt", "--size=640X480", "-o", "out.xy"},
     .status = 1, .out = "", .err = usage_text, .files = {{"a.txt", "A,1,2\n"}}, .absent = {"out.xy"}},
    {.name = "size_out_of_range", .program = "xybake", .args = {"--size=2147483648x480", "a.txt", "-o", "out.xy"},
     .status = 1, .out = "", .err = usage_text, .files = {{"a.txt", "A,1,2\n"}}, .absent = {"out.xy"}},
    {.name = "trailing_o", .program = "xybake", .args = {"a.txt", "-o"}, .status = 1, .out = "", .err = usage_text,
     .files = {{"a.txt", "A,1,2\n"}}},
    {.name = "other_option", .program = "xybake", .args = {"-o", "out.xy", "-v", "a.txt"}, .status = 1,
     .out = "", .err = usage_text, .files = {{"a.txt", "A,1,2\n"}}, .absent = {"out.xy"}},

    // --- files that cannot be opened
    {.name = "missing_list", .program = "xybake", .args = {"nowhere.txt", "-o", "out.xy"}, .status = 1,
     .out = "", .err = no_such_file, .absent = {"out.xy"}},
    // Regression: the output named the list itself emptied the list before it was read.
    {.name = "output_is_the_list", .program = "xybake", .args = {"a.txt", "-o", "a.txt"}, .status = 1,
     .out = "", .err = "xybake: Error: output file is the coordinate list\n", .files = {{"a.txt", "A,1,2\n"}},
     .expect = {{"a.txt", "A,1,2\n"}}},
    {.name = "output_is_the_list_by_another_name", .program = "xybake", .args = {"a.txt", "-o", "./a.txt"},
     .status = 1, .out = "", .err = "xybake: Error: output file is the coordinate list\n",
     .files = {{"a.txt", "A,1,2\n"}}, .expect = {{"a.txt", "A,1,2\n"}}},

    // --- format errors: path as given and line number; an existing output stays as it was
    {.name = "error_counts_comment_and_blank", .program = "xybake", .args = {"list.txt", "-o", "out.xy"},
     .status = 1, .out = "", .err = format_error("list.txt:3"), .files = {{"list.txt", "# c\n\nPier 1 2\n"}},
     .flags = cli_no_stray_files},
    // Regression: an error on the last line left an empty database in place of the old one.
    {.name = "error_names_path_as_given", .program = "xybake", .args = {"-o", "out.xy", "./sub/list.txt"},
     .status = 1, .out = "", .err = format_error("./sub/list.txt:2"),
     .files = {{"sub/list.txt", "A,1,2\nB,x,y\n"}, {"out.xy", worked_db}}, .expect = {{"out.xy", worked_db}},
     .flags = cli_no_stray_files},
    {.name = "error_leaves_stdout_empty", .program = "xybake", .args = {"list.txt"}, .status = 1,
     .out = "", .err = format_error("list.txt:2"), .files = {{"list.txt", "A,1,2\nB,1\n"}}, .flags = cli_binary_out},
    {.name = "first_line_one_point_five_is_absolute", .program = "xybake", .args = {"--size=640x480", "l.txt"},
     .status = 1, .out = "", .err = format_error("l.txt:1"), .files = {{"l.txt", "A,1.5,0.5\n"}}, .flags = cli_binary_out},
    {.name = "first_line_double_zero_is_absolute", .program = "xybake", .args = {"--size=640x480", "l.txt"},
     .status = 1, .out = "", .err = format_error("l.txt:2"), .files = {{"l.txt", "#\nA,00.5,0.5\n"}},
     .flags = cli_binary_out},
    {.name = "first_line_blank_first_is_absolute", .program = "xybake", .args = {"--size=640x480", "l.txt"},
     .status = 1, .out = "", .err = format_error("l.txt:1"), .files = {{"l.txt", "A, 0.5,0.5\n"}},
     .flags = cli_binary_out},
    {.name = "absolute_point_in_x", .program = "xybake", .args = {"l.txt"}, .status = 1,
     .out = "", .err = format_error("l.txt:1"), .files = {{"l.txt", "A,12.7,3\n"}}, .flags = cli_binary_out},
    {.name = "blank_before_joining_comma", .program = "xybake", .args = {"l.txt"}, .status = 1,
     .out = "", .err = format_error("l.txt:1"), .files = {{"l.txt", "A,5 ,6\n"}}, .flags = cli_binary_out},
    {.name = "quote_not_closed", .program = "xybake", .args = {"l.txt"}, .status = 1,
     .out = "", .err = format_error("l.txt:1"), .files = {{"l.txt", "\"A,5,6\n"}}, .flags = cli_binary_out},
    {.name = "nothing_after_quote", .program = "xybake", .args = {"l.txt"}, .status = 1,
     .out = "", .err = format_error("l.txt:2"), .files = {{"l.txt", "\"A\",5,6\n\"B\"\n"}}, .flags = cli_binary_out},
    {.name = "coordinate_too_large", .program = "xybake", .args = {"l.txt", "-o", "out.xy"}, .status = 1,
     .out = "", .err = format_error("l.txt:2"), .files = {{"l.txt", "A,2147483647,0\nB,2147483648,0\n"}},
     .flags = cli_no_stray_files},
    {.name = "coordinate_too_small", .program = "xybake", .args = {"l.txt", "-o", "out.xy"}, .status = 1,
     .out = "", .err = format_error("l.txt:1"), .files = {{"l.txt", "A,0,-99999999999\n"}, {"out.xy", worked_db}},
     .expect = {{"out.xy", worked_db}}, .flags = cli_no_stray_files},
    // A NUL ends a line for the reader: the name has no comma before it.
    {.name = "nul_in_a_later_line", .program = "xybake", .args = {"l.txt"}, .status = 1,
     .out = "", .err = format_error("l.txt:2"), .files = {{"l.txt", std::string("A,1,2\nB\0,3,4\n", 13)}},
     .flags = cli_binary_out},
    {.name = "long_line_counts_per_piece", .program = "xybake", .args = {"l.txt"}, .status = 1,
     .out = "", .err = format_error("l.txt:3"), .files = {{"l.txt", "#" + std::string(254, 'c') + "\nbad\n"}},
     .flags = cli_binary_out},

    // --- the size error comes before the first data line's numbers are read
    {.name = "relative_without_size", .program = "xybake", .args = {"worked.txt", "-o", "out.xy"}, .status = 1,
     .out = "", .err = size_error, .files = {{"worked.txt", worked_list}, {"out.xy", empty_db}},
     .expect = {{"out.xy", empty_db}}, .flags = cli_no_stray_files},
    {.name = "relative_with_zero_height", .program = "xybake", .args = {"--size=640x0", "worked.txt"},
     .status = 1, .out = "", .err = size_error, .files = {{"worked.txt", worked_list}}, .flags = cli_binary_out},
    {.name = "size_error_before_numbers", .program = "xybake", .args = {"l.txt"}, .status = 1,
     .out = "", .err = size_error, .files = {{"l.txt", "A,.5 and rubbish\n"}}, .flags = cli_binary_out},

    // --- compiled lists
    {.name = "worked_relative", .program = "xybake", .args = {"--size=640x480", "worked.txt", "-o", "out.xy"},
     .out = "", .err = "", .files = {{"worked.txt", worked_list}}, .expect = {{"out.xy", worked_db}}},
    {.name = "worked_relative_to_stdout", .program = "xybake", .args = {"worked.txt", "--size=640x480"},
     .out = worked_db, .err = "", .files = {{"worked.txt", worked_list}}, .flags = cli_binary_out},
    {.name = "worked_absolute_no_final_lf", .program = "xybake", .args = {"--size=640x0", "l.txt", "-o", "o.xy"},
     .out = "", .err = "", .files = {{"l.txt", "Pier,320,120\nNorth Gate,80,-240"}}, .expect = {{"o.xy", worked_db}}},
    {.name = "crlf_list", .program = "xybake", .args = {"--size=640x480", "l.txt"}, .out = worked_db,
     .err = "", .files = {{"l.txt", crlf(worked_list)}}, .flags = cli_binary_out},
    {.name = "ctrl_z_ends_list", .program = "xybake", .args = {"--size=640x480", "l.txt"}, .out = worked_db,
     .err = "", .files = {{"l.txt", worked_list + "\x1a" "Lost,0.5,0.5\n"}}, .flags = cli_binary_out},
    {.name = "options_in_any_order", .program = "xybake",
     .args = {"-o", "first.xy", "--size=1x1", "worked.txt", "--size=640x480", "-o", "out.xy"},
     .out = "", .err = "", .files = {{"worked.txt", worked_list}}, .expect = {{"out.xy", worked_db}}, .absent = {"first.xy"}},
    {.name = "output_name_with_dash", .program = "xybake", .args = {"--size=640x480", "worked.txt", "-o", "-x.xy"},
     .out = "", .err = "", .files = {{"worked.txt", worked_list}}, .expect = {{"-x.xy", worked_db}}},
    {.name = "output_replaced", .program = "xybake", .args = {"--size=640x480", "w.txt", "-o", "out.xy"},
     .out = "", .err = "", .files = {{"w.txt", worked_list}, {"out.xy", std::string(100, 'z')}}, .expect = {{"out.xy", worked_db}}},
    {.name = "empty_list", .program = "xybake", .args = {"l.txt"}, .out = empty_db, .err = "", .files = {{"l.txt", ""}},
     .flags = cli_binary_out},
    {.name = "only_comments_and_blanks", .program = "xybake", .args = {"--size=640x480", "l.txt"},
     .out = empty_db, .err = "", .files = {{"l.txt", "# one\n\n# two\n\r\n"}}, .flags = cli_binary_out},
    {.name = "one_empty_name", .program = "xybake", .args = {"l.txt"}, .out = xy_database({{"", 0, 0}}),
     .err = "", .files = {{"l.txt", ",0,0\n"}}, .flags = cli_binary_out},
    {.name = "names_as_split", .program = "xybake", .args = {"l.txt"},
     .out = xy_database({{" Pier ", 1, 2}, {"#Gate, north", 3, 4}, {"A", 2, 3}, {"A", 2, 3}}),
     .err = "", .files = {{"l.txt", " Pier ,1,2\n\"#Gate, north\" 3,4\n\"A\"12,3\nA,2,3\n"}}, .flags = cli_binary_out},
    {.name = "long_line_in_pieces", .program = "xybake", .args = {"l.txt"},
     .out = xy_database({{long_name, 1, 2}, {"B", 3, 4}}),
     .err = "", .files = {{"l.txt", long_name + ",1,2" + "B,3,4\n"}}, .flags = cli_binary_out},
    {.name = "relative_later_forms", .program = "xybake", .args = {"--size=640x480", "l.txt"},
     .out = xy_database({{"A", 320, 240}, {"B", 640, -480}, {"C", 0, 319}, {"D", INT32_MIN, INT32_MIN}}),
     .err = "", .files = {{"l.txt", "A,.5,.5\nB,1,-1\nC,-0.0015,0.66665\nD,1e10,nan\n"}}, .flags = cli_binary_out},
    {.name = "absolute_forms", .program = "xybake", .args = {"l.txt"},
     .out = xy_database({{"A", 12, 3}, {"B", INT32_MAX, INT32_MIN}, {"C", -5, 6}}),
     .err = "", .files = {{"l.txt", "A,12,3.7\nB,2147483647,-2147483648\nC, -5,\t+6 third field\n"}},
     .flags = cli_binary_out},
};

class XybakeCli : public CliTest {};
TEST_P(XybakeCli, Run) { check_cli_case(GetParam()); }
// The row's name becomes part of the test's name, so GoogleTest needs it unique within the table
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(, XybakeCli, testing::ValuesIn(cases), cli_case_name);

// --- a list whose database spans several blocks of entries, and whose offsets fill
// the writer's 64 KiB head buffer more than once.
// Its rows make their bytes when they run: GoogleTest makes a table's rows
// when a test program starts, and ctest starts one for each case.
static const int many = 70000;

// The first coordinate is "0" followed by a comma, not a point, so the list is taken as absolute
// and the runs need no --size. Names grow from 7 to 11 bytes, which puts record ends at irregular
// places in the blocks.
static std::string many_list() {
  std::string text;
  for (int i = 0; i < many; i++) text += "Place " + std::to_string(i) + "," + std::to_string(i) + ",-7\n";
  return text;
}

// Must use the same names, order and -7 as many_list, since the result is compared byte for byte.
// The first record lies at 4 * (70000 + 2) = 280008, so the head alone fills the 64 KiB buffer
// four times and leaves a rest.
static std::string many_db() {
  std::vector<XyPoint> points;
  for (int i = 0; i < many; i++) points.push_back({"Place " + std::to_string(i), i, -7});
  return xy_database(points);
}

static CliCase many_entries_to_stdout() {
  return {.name = "many_entries_to_stdout", .program = "xybake", .args = {"l.txt"}, .out = many_db(), .err = "",
          .files = {{"l.txt", many_list()}}, .flags = cli_binary_out};
}

// The expected standard output is empty here: with -o the database goes to the named file alone.
static CliCase many_entries_to_file() {
  return {.name = "many_entries_to_file", .program = "xybake", .args = {"l.txt", "-o", "o.xy"}, .out = "",
          .err = "", .files = {{"l.txt", many_list()}}, .expect = {{"o.xy", many_db()}}};
}

// Pairs a name with a function, so that listing and naming the tests costs two pointers per row
// and no list or database is built for a test that does not run.
struct LargeCase {
  // Repeats the name inside the CliCase, because GoogleTest asks for it before make has been
  // called; keep the two equal.
  const char* name;
  CliCase (*make)();
};

static const LargeCase large_cases[] = {
    {"many_entries_to_stdout", many_entries_to_stdout},
    {"many_entries_to_file", many_entries_to_file},
};

class XybakeLargeCli : public testing::TestWithParam<LargeCase> {};
// The case is built here, inside the running test, and the temporary lives until check_cli_case
// returns.
TEST_P(XybakeLargeCli, Run) { check_cli_case(GetParam().make()); }
INSTANTIATE_TEST_SUITE_P(, XybakeLargeCli, testing::ValuesIn(large_cases),
                         [](const testing::TestParamInfo<LargeCase>& row) { return std::string(row.param.name); });

// --- one database however it leaves: a new file, a file with a second name
// (written in place once complete), standard output into a file, a pipe.
// The named outputs take their room on the disk before the bytes go in; the
// others are written as they come. Lists of several shapes: none, one entry,
// offsets that fill the writer's 64 KiB head block to its last word or one
// past it, names of many lengths across the entry blocks' edges.
struct ShapeCase {
  const char* name;
  int entries;
  // The longest name, 240 bytes, makes a line of at most 252 bytes with its numbers, commas and
  // LF, below the 255 at which the reader would cut it.
  std::size_t name_length;  // 0: the i-th name i % 241 bytes long, so that each line stays whole
};

// The 64 KiB head block holds 16384 words. With 16382 entries the count, the offsets and the end
// word fill it exactly; with 16383 the count and offsets fill it, so write_head must flush before
// it writes the end word alone.
static const ShapeCase shape_cases[] = {
    {"empty", 0, 0},
    {"one_entry", 1, 4},
    {"head_block_full", 16382, 6},
    {"head_block_and_one", 16383, 6},
    {"names_of_many_lengths", 3000, 0},
};

static std::vector<XyPoint> shape_points(const ShapeCase& c) {
  std::vector<XyPoint> points;
  for (int i = 0; i < c.entries; i++) {
    std::string name = "P" + std::to_string(i);
    // Pads with 'n' or cuts to the wanted length: "P0" becomes "P0nnnn" at 6. In the varying shape
    // entry 241 has length 0 and entry 242 is just "P", so empty and repeated names occur, which
    // the database allows. Lengths on both sides of 32 reach both of append_entry's ways of
    // copying.
    name.resize(c.name_length ? c.name_length : std::size_t(i % 241), 'n');
    // Negative y values check the two's complement form, and the two coordinates differ from entry
    // 1 on, so a swap of x and y would show.
    points.push_back({name, i, -3 * i});
  }
  return points;
}

// Names are written unquoted, which works because shape_points puts no comma or quote in them and
// none starts with '#'. The comment line on top means that even the shape without entries gives
// the reader something to skip.
static std::string shape_list(const std::vector<XyPoint>& points) {
  std::string text = "# a list\n";
  for (const XyPoint& p : points) text += p.name + "," + std::to_string(p.x) + "," + std::to_string(p.y) + "\n";
  return text;
}

// What the program writes to its descriptor 3, a pipe; native programs only.
static std::string through_pipe(const std::string& work) {
  int ends[2];
  // Failures come back as text in place of the bytes. This one is 7 bytes long and the smallest
  // database 8, so the caller's comparison fails.
  if (pipe(ends) != 0) return "no pipe";
  std::string bytes;
  // The pipe is drained while the program runs: the larger shapes give over 300 KB, more than a
  // pipe usually holds, so without a reader the program would block in its write and cli_wait
  // would wait for it. The thread works on the locals by reference, so it must be joined before
  // they go out of scope.
  std::thread reader([&] {
    char buffer[65536];
    // A return of 0 means that no write end is open any more; an error, -1, ends the loop as well.
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, std::size_t(got));
  });
  TempDir io;
  write_file(io.path("stdin"), "");
  CliLimits limits;
  limits.descriptor_3 = ends[1];
  int pid = cli_start("xybake", {"l.txt", "-o", "/dev/fd/3"}, work, io.path(), limits);
  // This copy can be closed only once the program has been started with it, and must be closed
  // before the join: while it stays open the reader sees no end of file and join would hang.
  close(ends[1]);
  CliResult r = cli_wait(pid, io.path(), limits);
  // After the join the bytes are complete and no other thread touches them. The read end is closed
  // only afterwards, since the reader uses it until then.
  reader.join();
  close(ends[0]);
  return r.status == 0 ? bytes : "failed: " + r.err;
}

class SameDatabaseEveryWay : public testing::TestWithParam<ShapeCase> {};

TEST_P(SameDatabaseEveryWay, Run) {
  // One expected database serves all the ways out. The checks below are EXPECTs, so one way that
  // fails does not keep the others from being tried.
  const std::string db = xy_database(shape_points(GetParam()));
  TempDir tmp;
  const std::string work = tmp.path();
  write_file(tmp.path("l.txt"), shape_list(shape_points(GetParam())));

  EXPECT_EQ(0, cli_run("xybake", {"l.txt", "-o", "new.xy"}, work, "").status);
  // Comparing inside EXPECT_TRUE makes a mismatch print the short label, where EXPECT_EQ would
  // print both databases, up to several hundred kilobytes of binary.
  EXPECT_TRUE(db == read_file(tmp.path("new.xy"))) << "a new file";

  // The 70000 old bytes are more than the two small shapes need (8 and 25 bytes), so a file not
  // cut to its new length would show, and fewer than the larger shapes need, so the file has to
  // grow as well.
  write_file(tmp.path("linked.xy"), std::string(70000, 'z'));
  // Both names now stand for one file. If the program put a new file in place of linked.xy,
  // other.xy would keep its old bytes and the check of the second name would fail.
  std::filesystem::create_hard_link(tmp.path("linked.xy"), tmp.path("other.xy"));
  EXPECT_EQ(0, cli_run("xybake", {"l.txt", "-o", "linked.xy"}, work, "").status);
  EXPECT_TRUE(db == read_file(tmp.path("linked.xy"))) << "a file with a second name";
  EXPECT_TRUE(db == read_file(tmp.path("other.xy"))) << "its second name";

  CliResult to_stdout = cli_run("xybake", {"l.txt"}, work, "");
  EXPECT_EQ(0, to_stdout.status);
  EXPECT_TRUE(db == to_stdout.out) << "standard output";

  // The pipe run relies on pipe() and on /dev/fd/3 naming an inherited descriptor, which a Windows
  // program does not have.
  if (!cli_windows) {
    EXPECT_TRUE(db == through_pipe(work)) << "a pipe";
  }
}

INSTANTIATE_TEST_SUITE_P(, SameDatabaseEveryWay, testing::ValuesIn(shape_cases),
                         [](const testing::TestParamInfo<ShapeCase>& row) { return std::string(row.param.name); });
