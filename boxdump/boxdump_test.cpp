// boxdump_test.cpp - the box extractor's loop, driven through scripted dialogs.
#include "boxdump.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "box_maker.h"
#include "case_name.h"
#include "test_files.h"
#include "ui_script.h"

// --- the suggested output name

struct OutputNameCase {
  std::string name;
  std::string input;
  std::string db_name;
  // Set by each case and not taken from ui_path_rules, so both sets of rules are tested on
  // whichever system runs the tests.
  PathRules rules;
  std::string expected;
};

// 250 bytes with the slash. A 256-byte buffer holds 255 and the NUL, which leaves 5 bytes for the
// box's name. It stands above the table because statics of one file are initialized in order, and
// the rows read it.
static const std::string dir_of_250 = std::string(249, 'd') + "/";

// The order of steps decides several rows. The cut comes first: after the 250-byte folder
// "abcd.xyz" is cut to "abcd.", and only then does its last dot become "_". Trailing dots go
// before the device check: "NUL." becomes "NUL_", which is no device word and is left at that. For
// "LPT\xc2\xb3.txt" the device word is 5 bytes long; the step back over the UTF-8 byte makes both
// bytes of the number "_", while "COM\xb9" loses just its fourth byte. The "\x63" is a "c" that
// would otherwise be read as part of "\x7f".
static const OutputNameCase output_name_cases[] = {
    {"windows_path", "D:\\maps\\trip.pdb", "Trip Log", windows_paths, "D:\\maps\\Trip Log"},
    {"windows_path_with_posix_rules", "D:\\maps\\trip.pdb", "Trip Log", posix_paths, "Trip Log"},
    {"posix_path", "/home/map/trip.pdb", "Trip Log", posix_paths, "/home/map/Trip Log"},
    {"slash_separates_on_windows", "/home/map/trip.pdb", "Trip Log", windows_paths, "/home/map/Trip Log"},
    {"bare_name", "trip.pdb", "Trip Log", windows_paths, "Trip Log"},
    {"drive_colon_does_not_separate", "D:trip.pdb", "Trip Log", windows_paths, "Trip Log"},
    {"last_separator_counts", "a\\b/c\\d.pdb", "x", windows_paths, "a\\b/c\\x"},
    {"last_separator_a_slash_on_windows", "a\\b/d.pdb", "x", windows_paths, "a\\b/x"},
    {"backslash_no_separator_on_posix", "a/b\\d.pdb", "x", posix_paths, "a/x"},
    {"no_extension_added", "in\\box.pdb", "report", windows_paths, "in\\report"},
    {"slashes_in_name", "maps/trip.pdb", "../../etc/passwd", posix_paths, "maps/.._.._etc_passwd"},
    {"backslashes_and_colon_in_name", "maps\\trip.pdb", "C:\\Windows\\x", windows_paths, "maps\\C__Windows_x"},
    {"control_bytes_in_name", "trip.pdb", "a\tb\x1f\x7f\x63", posix_paths, "a_b__c"},
    {"other_bytes_kept", "trip.pdb", "\xe9t\xe9 ~*?", posix_paths, "\xe9t\xe9 ~*?"},
    {"empty_name", "maps/trip.pdb", "", posix_paths, "maps/"},
    {"cut_to_255_bytes", dir_of_250 + "t.pdb", "0123456789", posix_paths, dir_of_250 + "01234"},
    {"exactly_255_bytes", dir_of_250 + "t.pdb", "01234", posix_paths, dir_of_250 + "01234"},
    {"256_bytes_cut_to_255", dir_of_250 + "t.pdb", "012345", posix_paths, dir_of_250 + "01234"},
    // Windows opens these as devices, or drops their trailing dots and spaces.
    {"device_nul", "maps\\trip.pdb", "NUL", windows_paths, "maps\\NU_"},
    {"device_with_extension_any_case", "trip.pdb", "nul.txt", windows_paths, "nu_.txt"},
    {"device_with_two_extensions", "trip.pdb", "Com1.tar.gz", windows_paths, "Com_.tar.gz"},
    {"device_with_spaces_before_extension", "trip.pdb", "aux  .log", windows_paths, "au_  .log"},
    {"device_words", "trip.pdb", "con.prn.aux", windows_paths, "co_.prn.aux"},
    {"device_printer", "trip.pdb", "PRN", windows_paths, "PR_"},
    {"device_console_input", "trip.pdb", "CONIN$", windows_paths, "CONIN_"},
    {"device_console_output", "trip.pdb", "conout$.txt", windows_paths, "conout_.txt"},
    {"device_port_9", "trip.pdb", "lpt9", windows_paths, "lpt_"},
    {"device_port_0", "trip.pdb", "COM0.x", windows_paths, "COM_.x"},
    {"device_port_superscript_ansi", "trip.pdb", "COM\xb9", windows_paths, "COM_"},
    {"device_port_superscript_utf8", "trip.pdb", "LPT\xc2\xb3.txt", windows_paths, "LPT__.txt"},
    {"no_device_longer_word", "trip.pdb", "CONSOLE", windows_paths, "CONSOLE"},
    {"no_device_nul_inside", "trip.pdb", "NULL.txt", windows_paths, "NULL.txt"},
    {"no_device_port_10", "trip.pdb", "COM10", windows_paths, "COM10"},
    {"no_device_port_without_number", "trip.pdb", "LPT.txt", windows_paths, "LPT.txt"},
    {"no_device_after_a_space", "trip.pdb", " NUL", windows_paths, " NUL"},
    {"trailing_dots_and_spaces", "trip.pdb", "report. .", windows_paths, "report___"},
    {"dots_only", "maps\\trip.pdb", "..", windows_paths, "maps\\__"},
    {"device_with_trailing_dot", "trip.pdb", "NUL.", windows_paths, "NUL_"},
    {"trailing_dot_left_by_the_cut", dir_of_250 + "t.pdb", "abcd.xyz", windows_paths, dir_of_250 + "abcd_"},
    {"device_left_by_the_cut", dir_of_250 + "t.pdb", "aux.txt", windows_paths, dir_of_250 + "au_.t"},
    {"posix_keeps_them", "trip.pdb", "NUL. ", posix_paths, "NUL. "},
};

// GoogleTest finds this by the type of its argument and shows the case's name in a failure;
// without it the struct would be printed as raw bytes.
static void PrintTo(const OutputNameCase& c, std::ostream* os) { *os << c.name; }

class DefaultOutputName : public testing::TestWithParam<OutputNameCase> {};

TEST_P(DefaultOutputName, Suggests) {
  const OutputNameCase& c = GetParam();
  char name[name_buffer_size];
  // With no zero byte in the buffer beforehand, a result written without its NUL cannot pass by
  // luck.
  std::memset(name, 'z', sizeof name);
  default_output_name(c.input.c_str(), c.db_name.c_str(), c.rules, name, sizeof name);
  EXPECT_EQ(c.expected, name);
}

// The prefix is left empty, which GoogleTest allows. The last argument makes each test's name from
// its case, and such names must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(, DefaultOutputName, testing::ValuesIn(output_name_cases),
                         case_name<OutputNameCase>);

// A buffer of no bytes takes nothing, not even the NUL; one of a byte the NUL alone.
TEST(DefaultOutputNameBuffer, OfNoBytesOrOne) {
  char name[32];
  std::memset(name, 'z', sizeof name);
  // The function has to return before it works out size - 1, which for a size of 0 would wrap
  // round to the largest value and cut nothing.
  default_output_name("maps/trip.pdb", "Trip", posix_paths, name, 0);
  // Built with an explicit length, since the buffer holds no NUL at which a plain C string would
  // end.
  EXPECT_EQ(std::string(32, 'z'), std::string(name, sizeof name));
  // The suggestion is cut to size - 1 = 0 bytes, so just the NUL is written, at index 0.
  default_output_name("maps/trip.pdb", "Trip", posix_paths, name, 1);
  EXPECT_EQ('\0' + std::string(31, 'z'), std::string(name, sizeof name));
}

// --- whole runs of the loop

// Every run's folder holds these files. In arguments, answers and expected
// calls "@" stands for that folder and the platform's separator.
struct RunFile {
  // A path below the run's folder, joined by tmp.path() and not by expand(), so it is written
  // without the "@".
  std::string name;
  std::string bytes;
};

// a_data is 4146 bytes long, so a.pdb needs two blocks, split at 4096; the other two fit in one
// block each. These must be defined above run_files, whose initializers read them.
static const std::string a_data = data(4096, 1) + data(50, 2), b_data = data(300, 3), bad_data = data(200, 4);

static const RunFile run_files[] = {
    {"a.pdb", make_box({.name = "TripA", .blocks = {a_data.substr(0, 4096), a_data.substr(4096)}})},
    {"b.pdb", make_box({.name = "TripB", .blocks = {b_data}})},
    {"bad.pdb", make_box({.name = "Bad", .blocks = {bad_data}, .record_count = 3})},
    {"unsafe.pdb", make_box({.name = "../up:x", .blocks = {b_data}})},
    {"text.txt", "just some text, far more than 82 bytes of it, so that only the header tells: "
                 "no file-stream bit here\n"},
    {"old.out", "an older file"},
    {"sub/c.pdb", make_box({.name = "TripC", .blocks = {b_data}})},
    {"device.pdb", make_box({.name = "nul.txt", .blocks = {b_data}})},
};

// Windows would open the name that box suggests as its NUL device.
static const std::string nul_suggestion = ui_path_rules == windows_paths ? "nu_.txt" : "nul.txt";

struct RunCase {
  std::string name;
  // An empty text selects dialog mode; anything else, even with spaces in front, is a list of
  // names.
  std::string args;
  // Used in order, one for each Open or Save question; messages take none. The dialog-mode cases
  // that end at an Open question give no answer for it, and so rely on a used-up script counting
  // as a cancel.
  std::vector<ScriptAnswer> answers;
  // "open" or "save NAME" (NAME: the name buffer on entry); "CAPTION/KIND: TEXT"
  // for a message; "cannot_open NAME" and "cannot_create NAME" for the
  // message that shows the system's reason for that file.
  std::vector<std::string> calls;
  // Files that must hold exactly these bytes after the run. This field and the two below have
  // defaults, so a row can stop early.
  std::vector<RunFile> expect = {};
  std::vector<std::string> absent = {};
  // Set for the case that writes to /dev/full, a device Windows does not have.
  bool posix_only = false;
};

// One byte more than the name buffer can take with its NUL; substr(1) gives the longest name that
// fits, 255 bytes.
static const std::string long_name = std::string(256, 'x');

static const RunCase run_cases[] = {
    // Command-line mode.
    {"one_box", "@a.pdb", {choose("@a.out")}, {"save @TripA"}, {{"a.out", a_data}}},
    {"three_spaces_between_names", "@a.pdb   @b.pdb", {choose("@a.out"), choose("@b.out")},
     {"save @TripA", "save @TripB"}, {{"a.out", a_data}, {"b.out", b_data}}},
    {"spaces_after_last_name", "@a.pdb   ", {choose("@a.out")}, {"save @TripA"}, {{"a.out", a_data}}},
    {"leading_spaces_skipped", "  @a.pdb", {choose("@a.out")}, {"save @TripA"}, {{"a.out", a_data}}},
    {"tab_belongs_to_the_name", "@a.pdb\t@b.pdb", {}, {"cannot_open @a.pdb\t@b.pdb"}},
    {"quotes_stay_in_the_name", "\"@a.pdb\"", {}, {"cannot_open \"@a.pdb\""}},
    {"quoted_name_split_at_space", "\"@a.pdb @b.pdb\"", {}, {"cannot_open \"@a.pdb", "cannot_open @b.pdb\""}},
    {"save_cancel_ends_the_run", "@a.pdb @b.pdb", {cancel(), choose("@b.out")}, {"save @TripA"}, {},
     {"a.out", "b.out"}},
    {"save_error_skips_the_box", "@a.pdb @b.pdb", {fail(0x3003), choose("@b.out")},
     {"save @TripA", "WARNING/error: File Save returned error 12291", "save @TripB"}, {{"b.out", b_data}},
     {"a.out"}},
    {"not_a_box", "@text.txt @a.pdb", {choose("@a.out")},
     {"Not a Box/plain: @text.txt Is not a box", "save @TripA"},
     {{"a.out", a_data}}},
    {"damaged_box_keeps_its_start", "@bad.pdb", {choose("@bad.out")},
     {"save @Bad", "WARNING/warning: Box damaged"},
     {{"bad.out", bad_data}}},
    {"existing_output_overwritten", "@a.pdb", {choose("@old.out")}, {"save @TripA"}, {{"old.out", a_data}}},
    // Dialog mode.
    {"open_cancel_ends_the_run", "", {}, {"open"}},
    {"open_comes_back_after_every_box", "",
     {choose("@a.pdb"), choose("@a.out"), choose("@text.txt"), fail(0x3003), choose("@bad.pdb"),
      choose("@bad.out"), choose("@b.pdb"), fail(0xffff)},
     {"open", "save @TripA", "open", "Not a Box/plain: @text.txt Is not a box", "open",
      "WARNING/error: File Open returned error 12291", "open", "save @Bad", "WARNING/warning: Box damaged", "open",
      "save @TripB", "WARNING/error: File Save returned error 65535", "open"},
     {{"a.out", a_data}, {"bad.out", bad_data}},
     {"b.out"}},
    {"save_cancel_in_dialog_mode", "", {choose("@a.pdb"), cancel()}, {"open", "save @TripA"}, {}, {"a.out"}},
    {"error_code_shown_signed", "", {fail(-1)},
     {"open", "WARNING/error: File Open returned error -1", "open"}},
    // Files that cannot be read or written, names that do not fit.
    {"missing_input_skipped", "@missing.pdb @a.pdb", {choose("@a.out")},
     {"cannot_open @missing.pdb", "save @TripA"},
     {{"a.out", a_data}}},
    {"output_not_created_skipped", "@a.pdb @b.pdb", {choose("@nofolder/a.out"), choose("@b.out")},
     {"save @TripA", "cannot_create @nofolder/a.out", "save @TripB"}, {{"b.out", b_data}}},
    {"failed_write_reported", "@a.pdb @b.pdb", {choose("/dev/full"), choose("@b.out")},
     {"save @TripA", std::string("WARNING/error: Cannot write /dev/full: ") + std::strerror(ENOSPC),
      "save @TripB"},
     {{"b.out", b_data}}, {}, true},
    {"name_of_256_bytes_skipped", long_name + " @a.pdb", {choose("@a.out")},
     {"WARNING/error: Name longer than 255 bytes: " + long_name, "save @TripA"}, {{"a.out", a_data}}},
    {"name_of_255_bytes_taken", long_name.substr(1), {}, {"cannot_open " + long_name.substr(1)}},
    {"unsafe_database_name", "@unsafe.pdb", {choose("@u.out")}, {"save @.._up_x"}, {{"u.out", b_data}}},
    // The folder of the box, and a name that is no device.
    {"box_in_a_folder_named_with_slash", "@sub/c.pdb", {choose("@sub/c.out")}, {"save @sub/TripC"},
     {{"sub/c.out", b_data}}},
    {"box_named_as_a_device", "@device.pdb", {choose("@" + nul_suggestion)}, {"save @" + nul_suggestion},
     {{nul_suggestion, b_data}}},
    {"output_is_a_folder", "@a.pdb @b.pdb", {choose("@sub"), choose("@b.out")},
     {"save @TripA", "WARNING/error: Cannot create @sub: " + std::string(std::strerror(EISDIR)), "save @TripB"},
     {{"b.out", b_data}}},
    {"input_is_a_folder", "@sub @b.pdb", {choose("@b.out")},
     {"WARNING/error: Cannot open @sub: " + std::string(std::strerror(EISDIR)), "save @TripB"}, {{"b.out", b_data}}},
    {"box_not_saved_over_itself", "@a.pdb", {choose("@a.pdb")},
     {"save @TripA", "WARNING/error: Cannot save over the box being read: @a.pdb"},
     {{"a.pdb", run_files[0].bytes}}},
};

// Goes through the original text once, so an "@" inside the folder's own path is not expanded
// again. With the folder "/tmp/t/", "@a.pdb" becomes "/tmp/t/a.pdb".
static std::string expand(const std::string& text, const std::string& folder) {
  std::string out;
  for (char c : text) out += c == '@' ? folder : std::string(1, c);
  return out;
}

// The message for a file the loop cannot open, with the reason this system gives.
static std::string file_failure(const char* what, const std::string& file, const char* mode) {
  errno = 0;
  // Repeats the loop's fopen to learn the reason. The cases with a folder spell out EISDIR
  // instead, because POSIX systems open a folder for reading without an error.
  std::FILE* f = std::fopen(file.c_str(), mode);
  // Saved before fclose, which may change errno.
  int error = errno;
  if (f) std::fclose(f);
  return std::string("WARNING/error: ") + what + " " + file + ": " + std::strerror(error);
}

static std::string expected_call(const std::string& call, const std::string& folder) {
  std::string text = expand(call, folder);
  // 12 is the length of "cannot_open " with its space, and 14 below that of "cannot_create ".
  if (text.rfind("cannot_open ", 0) == 0) return file_failure("Cannot open", text.substr(12), "rb");
  // Opening with "wb" creates or empties a file when it succeeds, so use this form just for paths
  // that cannot be created.
  if (text.rfind("cannot_create ", 0) == 0) return file_failure("Cannot create", text.substr(14), "wb");
  return text;
}

static std::string kind_name(MessageKind kind) {
  switch (kind) {
    case message_plain: return "plain";
    case message_warning: return "warning";
    case message_error: return "error";
  }
  // Reached only by a value outside the enum's three; the empty kind then matches no expected
  // call.
  return "";
}

// Writes a recorded call in the notation of RunCase::calls; the two must change together.
static std::string summary(const UiCall& call) {
  switch (call.kind) {
    // A name left in the buffer from the pass before would show here as "open NAME" and fail the
    // comparison.
    case call_open: return call.name_on_entry.empty() ? "open" : "open " + call.name_on_entry;
    case call_save: return "save " + call.name_on_entry;
    case call_message: return call.caption + "/" + kind_name(call.message_kind) + ": " + call.text;
  }
  return "";
}

// Runs the loop on the argument text, with the folder's files in place.
struct RunFolder {
  // Must stay above folder, as members are initialized in the order of declaration and folder
  // calls tmp.path().
  TempDir tmp;
  // Ends in the separator, so that "@a.pdb" expands to a whole path.
  std::string folder = tmp.path() + ui_dir_separator;

  void run(const std::string& args, const std::vector<ScriptAnswer>& answers) {
    // Comes before the files are written, because sub/c.pdb goes into it.
    std::filesystem::create_directory(tmp.path("sub"));
    for (const RunFile& f : run_files) ASSERT_TRUE(write_file(tmp.path(f.name), f.bytes));
    // A copy, since the answers belong to the shared table and must keep their "@" there.
    std::vector<ScriptAnswer> script = answers;
    for (ScriptAnswer& a : script) a.name = expand(a.name, folder);
    script_start(script);
    // Kept in a variable because the loop's cursor points into this text for the whole run. On the
    // command line names end at a space, so those cases need a folder path without one.
    std::string text = expand(args, folder);
    EXPECT_EQ(0, boxdump_run(text.c_str()));
  }
};

// The quotes make spaces at either end of the arguments visible.
static void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name << ": '" << c.args << "'"; }

// GoogleTest builds a new fixture for each case, so each gets its own folder and files that an
// earlier case wrote over do not carry on into the next.
class LoopRun : public testing::TestWithParam<RunCase>, protected RunFolder {};

TEST_P(LoopRun, Run) {
  const RunCase& c = GetParam();
#ifdef _WIN32
  if (c.posix_only) GTEST_SKIP() << "needs /dev/full";
#endif
  run(c.args, c.answers);
  std::vector<std::string> expected, actual;
  // Built after the run, because expected_call opens files itself and finds the reasons in the
  // state the loop left behind.
  for (const std::string& call : c.calls) expected.push_back(expected_call(call, folder));
  for (const UiCall& call : script_calls()) actual.push_back(summary(call));
  // Compares the whole lists, so a missing, extra or misplaced question or message fails the case.
  EXPECT_EQ(expected, actual);
  // boxdump_run has returned and closed its outputs by now, so all bytes written can be read back.
  for (const RunFile& f : c.expect) EXPECT_EQ(f.bytes, read_file(tmp.path(f.name))) << f.name;
  for (const std::string& name : c.absent) EXPECT_FALSE(file_exists(tmp.path(name))) << name;
}

INSTANTIATE_TEST_SUITE_P(, LoopRun, testing::ValuesIn(run_cases), case_name<RunCase>);

// What the two questions are handed: one name buffer of 256 bytes, empty
// for the Open dialog, holding the suggestion for the Save dialog.
class QuestionBuffer : public testing::Test, protected RunFolder {};

TEST_F(QuestionBuffer, OpenThenSave) {
  // Two answers for three questions: the Open question of the second pass finds none left and ends
  // the run.
  run("", {choose("@a.pdb"), choose("@a.out")});
  const std::vector<UiCall>& calls = script_calls();
  // An ASSERT, so that the test stops here and does not index calls that were not made.
  ASSERT_EQ(3u, calls.size());
  for (const UiCall& call : calls) {
    EXPECT_EQ(calls[0].buffer, call.buffer) << "one name buffer";
    EXPECT_EQ(256u, call.size);
  }
  EXPECT_EQ(call_open, calls[0].kind);
  EXPECT_EQ("", calls[0].name_on_entry);
  EXPECT_EQ(call_save, calls[1].kind);
  // The suggestion is the input's folder followed by the box's own name, not the input's file
  // name.
  EXPECT_EQ(folder + "TripA", calls[1].name_on_entry);
  EXPECT_EQ(call_open, calls[2].kind);
  EXPECT_EQ("", calls[2].name_on_entry) << "emptied at the start of the pass";
  EXPECT_EQ(a_data, read_file(tmp.path("a.out")));
}
