// cli_run.h - the end-to-end runner: each program has one table of runs, and
// each row becomes a named GoogleTest case.
//
// A run starts the built program in a fresh working folder holding the row's
// files, feeds it the row's standard input, and compares its exit status,
// standard output, standard error and the files it leaves. The same tables run
// the native programs, or the Windows ones under wine (cli_windows): there the
// expected text streams get CR LF line ends, as the platform's text mode
// writes them.
//
//   static const CliCase palcount_cases[] = {
//     {.name = "no_arguments", .program = "palcount", .args = {}, .status = 1,
//      .err = usage_text, .flags = cli_err_prefix},
//   };
//   class PalcountCli : public CliTest {};
//   TEST_P(PalcountCli, Run) { check_cli_case(GetParam()); }
//   INSTANTIATE_TEST_SUITE_P(, PalcountCli, testing::ValuesIn(palcount_cases), case_name<CliCase>);
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"

// True when the programs under test are the Windows ones, run under wine.
extern const bool cli_windows;

// Expected status of a run that must fail: any exit status from 1 to 125,
// reached by exiting normally (not by a signal, a crash or the time limit).
constexpr int any_failure = -1;

// The exit status of a run that the bitmap library's error ended.
constexpr int library_failure = 2;

enum CliFlags : unsigned {
  cli_binary_out = 1,   // standard output is binary: no CR LF on Windows
  cli_out_prefix = 2,   // `out` is what standard output starts with
  cli_err_prefix = 4,   // `err` is what standard error starts with
  cli_native_only = 8,  // the case does not apply to the Windows programs
  cli_any_err = 16,     // standard error is not compared
  cli_no_stray_files = 32,  // the folder holds only `files` and `expect` afterwards
  cli_stdin_pipe = 64,  // standard input is a pipe, which cannot seek
  cli_close_fails = 128,  // closing a temporary output file fails (EIO); native only
  cli_stdin_closed = 256,    // started with descriptor 0 closed
  cli_stderr_closed = 512,   // started with descriptor 2 closed
  cli_stdin_hangs_up = 1024,  // standard input is a terminal that hangs up once `input` is read
  cli_stdin_zeros = 2048,    // standard input is /dev/zero: zero bytes without end
  cli_windows_only = 4096,   // the case applies to the Windows programs alone
};

struct CliFile {
  std::string name;   // relative to the working folder
  std::string bytes;
};

struct CliCase {
  std::string name;                    // the test's name: letters, digits and _
  std::string program;                 // "palcount", without a suffix
  std::vector<std::string> args;
  int status = 0;                      // expected exit status, or any_failure
  std::string out;                     // expected standard output, LF line ends
  std::string err;                     // expected standard error, LF line ends
  std::vector<CliFile> files = {};     // put in the working folder first
  std::vector<CliFile> expect = {};    // must be there afterwards, byte for byte
  std::vector<std::string> absent = {};  // must not be there afterwards
  std::string input = {};              // standard input
  unsigned flags = 0;                  // CliFlags
  void (*check)(const std::string& work_dir) = nullptr;  // further checks
  long long file_size_limit = 0;       // bytes a file may grow to (RLIMIT_FSIZE); 0: no limit
                                       // (SIGXFSZ at its default: the program must ignore it)
  void (*setup)(const std::string& work_dir) = nullptr;  // after `files`, before the run
  std::vector<std::string> environment = {};  // "NAME=value" set for the run (see CliLimits)
};

struct CliResult {
  int status = -1;         // exit status; -1 when the program did not exit normally
  bool timed_out = false;  // killed at the time limit
  int signal = 0;          // the signal that ended it, if any
  std::string out, err;
};

struct CliLimits {
  int seconds = 0;          // 0: the runner's default (longer under wine)
  long memory_mib = CLI_MEMORY_CAP_MIB;  // address-space cap of a Linux program's run; 0: none
  long long file_size = 0;  // bytes a file may grow to (SIGXFSZ as the program sets it); 0: no limit
  bool stdin_pipe = false;  // standard input through a pipe instead of a file
  bool stdin_terminal = false;  // standard input a terminal that hangs up once the input is read
  bool stdin_zeros = false;     // standard input /dev/zero
  unsigned closed = 0;      // standard descriptors closed at the start: bit n for descriptor n
  bool as_nobody = false;   // when run as root: as user and group 65534 instead
  int descriptor_3 = -1;    // given to the program as its descriptor 3; -1: none
  int ignored_signal = 0;   // a signal the program is started to ignore; 0: none
  bool close_fails = false;  // closing a temporary output file fails with EIO
  // "NAME=value" set for the run. FAULT_* settings preload fault_preload.cpp,
  // which fails, slows or counts a C library call (native programs only:
  // see cli_preloads_faults).
  std::vector<std::string> environment = {};
};

// True where the programs run natively, so that a library preloaded into
// them is of their machine: not under wine, nor under qemu.
bool cli_preloads_faults();

// Starts a program as cli_run does and returns at once: its process id, or
// -1. Collect it with cli_wait.
int cli_start(const std::string& program, const std::vector<std::string>& args,
              const std::string& work_dir, const std::string& io_dir, CliLimits limits = {});

// Starts any program file as cli_start does, through the launcher.
int cli_start_file(const std::string& path, const std::vector<std::string>& args, const std::string& work_dir,
                   const std::string& io_dir, CliLimits limits = {});

// Waits for a started program, up to the limit's time, and collects what it
// wrote into io_dir.
CliResult cli_wait(int pid, const std::string& io_dir, CliLimits limits = {});

// The path of a built program (with .exe for the Windows build).
std::string cli_program_path(const std::string& program);

// Runs a program in work_dir with the given standard input.
CliResult cli_run(const std::string& program, const std::vector<std::string>& args,
                  const std::string& work_dir, const std::string& input,
                  CliLimits limits = {});

// Runs the case and reports every difference as a test failure.
void check_cli_case(const CliCase& c);

// The text as the platform's text mode writes it: LF becomes CR LF on Windows.
std::string text_out(const std::string& text);

class CliTest : public testing::TestWithParam<CliCase> {};

// Shows a row by its name and arguments in GoogleTest's messages.
void PrintTo(const CliCase& c, std::ostream* os);
