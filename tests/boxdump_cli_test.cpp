// boxdump_cli_test.cpp - the terminal stand-in of boxdump run end to end: the
// dialogs' answers come on standard input, prompts and messages go to
// standard error, standard output stays empty. On Windows the real dialogs
// run instead (see dialog_test.sh), so every case here is native only.
#include "cli_run.h"
#include "test_files.h"

// Feeds boxdump box files and typed answers, one table row a run, and holds its prompts, exit
// status and saved files to exact values. The fixtures load as static strings before the table
// that copies them, so they must stay above it; a missing one throws during start-up, before a
// test runs. GoogleTest turns the rows into cases, and check_cli_case gives each a fresh folder,
// runs the program and compares what it left.
static const std::string trip = data_file("boxdump/trip.pdb");
// What saving trip.pdb must write. The damaged box is held to the same bytes: its warning must not
// cost the data.
static const std::string trip_data = data_file("boxdump/trip.out");
static const std::string damaged = data_file("boxdump/damaged.pdb");
// Refused before a save question, so its own row needs no input. Between two good boxes it must
// neither stop the run nor use up an answer.
static const std::string not_a_box = data_file("boxdump/notabox.txt");
// One byte too many: 255 fit, 256 fail the question with 12291. With a further newline, the next
// question gets an empty line and takes the suggested name; without it, that question meets the
// end of input.
static const std::string long_answer = std::string(256, 'x') + "\n";
// Were this box opened as descriptor 0, its lines would be read as save answers and a file could
// land beside the working folder. The stray-file check walks only inside that folder, so the rows
// list the path under absent as well.
static const std::string escape = data_file("boxdump/escape.pdb");  // its lines name ../escaped1.txt
// A box named t.pdb in this folder takes 254 bytes; with its database name,
// TripLog, it suggests 256.
static const std::string folder_of_249 = std::string(248, 'd') + "/";

// Input lines answer the questions in order: an empty line at a save question takes the suggested
// name, and the end of input cancels. In dialog_mode, "trip.pdb" and an empty line open the box
// and save it as TripLog, and the second open question ends the run. No row sets a status, so runs
// that warn must still exit with 0. Fields must keep the order of CliCase, as designated
// initialisers require.
static const CliCase cases[] = {
    {.name = "suggested_name_taken", .program = "boxdump", .args = {"trip.pdb"}, .out = "",
     .err = "Save Box As... [TripLog]\n", .files = {{"trip.pdb", trip}},
     .expect = {{"TripLog", trip_data}}, .input = "\n", .flags = cli_native_only},
    {.name = "typed_name_with_crlf", .program = "boxdump", .args = {"trip.pdb"}, .out = "",
     .err = "Save Box As... [TripLog]\n",
     .files = {{"trip.pdb", trip}}, .expect = {{"mine.bin", trip_data}},
     .absent = {"mine.bin\r", "TripLog"}, .input = "mine.bin\r\n", .flags = cli_native_only},
    {.name = "arguments_joined_by_spaces", .program = "boxdump",
     .args = {"trip.pdb notabox.txt", "trip.pdb"}, .out = "",
     .err = "Save Box As... [TripLog]\nNot a Box: notabox.txt Is not a box\nSave Box As... [TripLog]\n",
     .files = {{"trip.pdb", trip}, {"notabox.txt", not_a_box}},
     .expect = {{"one", trip_data}, {"two", trip_data}}, .input = "one\ntwo\n", .flags = cli_native_only},
    {.name = "not_a_box", .program = "boxdump", .args = {"notabox.txt"}, .out = "",
     .err = "Not a Box: notabox.txt Is not a box\n", .files = {{"notabox.txt", not_a_box}},
     .flags = cli_native_only},
    {.name = "damaged_box", .program = "boxdump", .args = {"damaged.pdb"}, .out = "",
     .err = "Save Box As... [Damaged]\nWARNING: Box damaged\n", .files = {{"damaged.pdb", damaged}},
     .expect = {{"Damaged", trip_data}}, .input = "\n", .flags = cli_native_only},
    {.name = "end_of_input_cancels_save", .program = "boxdump", .args = {"trip.pdb", "trip.pdb"}, .out = "",
     .err = "Save Box As... [TripLog]\n", .files = {{"trip.pdb", trip}}, .absent = {"TripLog"},
     .flags = cli_native_only},
    {.name = "save_folder_must_exist", .program = "boxdump", .args = {"trip.pdb"}, .out = "",
     .err = "Save Box As... [TripLog]\nNo such folder: nodir\nSave Box As... [TripLog]\n",
     .files = {{"trip.pdb", trip}}, .expect = {{"out.bin", trip_data}}, .input = "nodir/x\nout.bin\n",
     .flags = cli_native_only},
    {.name = "failed_write", .program = "boxdump", .args = {"trip.pdb"}, .out = "",
     .err = "Save Box As... [TripLog]\nWARNING: Cannot write /dev/full: No space left on device\n",
     .files = {{"trip.pdb", trip}}, .input = "/dev/full\n", .flags = cli_native_only},
    {.name = "dialog_mode", .program = "boxdump", .args = {}, .out = "",
     .err = "File to UnBox\nSave Box As... [TripLog]\nFile to UnBox\n", .files = {{"trip.pdb", trip}},
     .expect = {{"TripLog", trip_data}}, .input = "trip.pdb\n\n", .flags = cli_native_only},
    {.name = "open_asks_again", .program = "boxdump", .args = {}, .out = "",
     .err = "File to UnBox\nFile to UnBox\nNo such file: nothere.pdb\nFile to UnBox\n"
            "Save Box As... [TripLog]\nFile to UnBox\n",
     .files = {{"trip.pdb", trip}}, .expect = {{"out.bin", trip_data}},
     .input = "\nnothere.pdb\ntrip.pdb\nout.bin\n", .flags = cli_native_only},
    {.name = "save_answer_too_long", .program = "boxdump", .args = {"trip.pdb", "trip.pdb"}, .out = "",
     .err = "Save Box As... [TripLog]\nWARNING: File Save returned error 12291\nSave Box As... [TripLog]\n",
     .files = {{"trip.pdb", trip}}, .expect = {{"TripLog", trip_data}}, .input = long_answer + "\n",
     .flags = cli_native_only},
    {.name = "suggestion_of_256_bytes_cut_to_255", .program = "boxdump", .args = {folder_of_249 + "t.pdb"},
     .out = "", .err = "Save Box As... [" + folder_of_249 + "TripLo]\n", .files = {{folder_of_249 + "t.pdb", trip}},
     .expect = {{folder_of_249 + "TripLo", trip_data}}, .input = "\n", .flags = cli_native_only},
    {.name = "answer_too_long", .program = "boxdump", .args = {}, .out = "",
     .err = "File to UnBox\nWARNING: File Open returned error 12291\nFile to UnBox\n",
     .input = long_answer, .flags = cli_native_only},
    // An answer is read no further than it may go: endless input fails the
    // question at once, and a long line's rest is passed over, unkept.
    {.name = "endless_answer_fails_the_question", .program = "boxdump", .args = {"trip.pdb"}, .out = "",
     .err = "Save Box As... [TripLog]\nWARNING: File Save returned error 12291\n", .files = {{"trip.pdb", trip}},
     .flags = cli_stdin_zeros | cli_no_stray_files | cli_native_only},
    {.name = "answer_of_a_megabyte_passed_over", .program = "boxdump", .args = {}, .out = "",
     .err = "File to UnBox\nWARNING: File Open returned error 12291\nFile to UnBox\nSave Box As... [TripLog]\n"
            "File to UnBox\n",
     .files = {{"trip.pdb", trip}}, .expect = {{"TripLog", trip_data}},
     .input = std::string(1 << 20, 'x') + "\ntrip.pdb\n\n", .flags = cli_native_only},
    {.name = "answer_of_255_bytes_and_crlf_fits", .program = "boxdump", .args = {"trip.pdb"}, .out = "",
     .err = "Save Box As... [TripLog]\n", .files = {{"trip.pdb", trip}},
     .expect = {{std::string(255, 'n'), trip_data}}, .input = std::string(255, 'n') + "\r\n", .flags = cli_native_only},
    // Started without standard input (and error): no box or output takes
    // their places, so the box's own bytes are never an answer and the
    // warnings never land in the output.
    {.name = "closed_stdin_reads_no_answer_from_the_box", .program = "boxdump", .args = {"escape.pdb"}, .out = "",
     .err = "Save Box As... [Escape]\n", .files = {{"escape.pdb", escape}}, .absent = {"../escaped1.txt"},
     .flags = cli_stdin_closed | cli_no_stray_files | cli_native_only},
    {.name = "closed_stdin_and_stderr_write_no_output", .program = "boxdump", .args = {"escape.pdb"}, .out = "",
     .err = "", .files = {{"escape.pdb", escape}}, .absent = {"../escaped1.txt"},
     .flags = cli_stdin_closed | cli_stderr_closed | cli_no_stray_files | cli_native_only},
};

class BoxdumpCli : public CliTest {};
// Skipped for the Windows programs because each row carries cli_native_only; a new row needs that
// flag too.
TEST_P(BoxdumpCli, Run) { check_cli_case(GetParam()); }
// The empty first argument leaves the test names without an instantiation prefix. ValuesIn takes
// the whole array, so a row added above becomes a case by itself.
INSTANTIATE_TEST_SUITE_P(, BoxdumpCli, testing::ValuesIn(cases), case_name<CliCase>);
