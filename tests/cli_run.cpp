// cli_run.cpp - starts a program under test and compares what it did (POSIX).
#include "cli_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "test_files.h"

namespace fs = std::filesystem;

// Runs a test case as a real process and checks the outcome. check_cli_case fills a work folder
// with the case's input files, then calls cli_run, which forks a child with its streams tied to
// files in a separate temporary folder and polls until it ends or its time is up. The exit status,
// signal and captured streams come back in a CliResult, which is compared before the files left in
// the work folder.
const bool cli_windows = CLI_WINDOWS;

std::string cli_program_path(const std::string& program) {
  return std::string(CLI_BIN_DIR) + "/" + program + CLI_EXE_SUFFIX;
}

// On Windows, "a\nb" becomes "a\r\nb", four bytes instead of three; elsewhere the text is returned
// unchanged.
std::string text_out(const std::string& text) {
  if (!cli_windows) return text;
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// In the child: redirects the three streams, applies the limits and starts
// the program (through the launcher when there is one). Never returns.
[[noreturn]] static void start_child(const std::vector<std::string>& argv, const std::string& work_dir,
                                     const std::string& io_dir, const CliLimits& limits) {
  // A process group of its own lets the timeout in cli_run kill the program's descendants too.
  setpgid(0, 0);
  int in = open((io_dir + "/stdin").c_str(), O_RDONLY);
  int out = open((io_dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = open((io_dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Status 127 lies outside the 1 to 125 that any_failure accepts, so a failed start cannot pass
  // as an expected failure.
  if (in < 0 || out < 0 || err < 0 || chdir(work_dir.c_str()) != 0) _exit(127);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  // The limit survives execv. It is in bytes: 1024 MiB shifted by 20 gives 1073741824. With a
  // launcher, no cap is set here.
  if (limits.memory_mib > 0 && std::string(CLI_LAUNCHER).empty()) {
    rlim_t cap = rlim_t(limits.memory_mib) << 20;
    struct rlimit limit = {cap, cap};
    setrlimit(RLIMIT_AS, &limit);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // execv finds the end of the arguments by this null pointer.
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

CliResult cli_run(const std::string& program, const std::vector<std::string>& args,
                  const std::string& work_dir, const std::string& input, CliLimits limits) {
  TempDir io;
  write_file(io.path("stdin"), input);
  std::vector<std::string> argv;
  if (!std::string(CLI_LAUNCHER).empty()) argv.push_back(CLI_LAUNCHER);
  argv.push_back(cli_program_path(program));
  argv.insert(argv.end(), args.begin(), args.end());
  // Zero seconds selects the default limit.
  if (limits.seconds == 0) limits.seconds = cli_windows ? 120 : 30;

  CliResult result;
  pid_t pid = fork();
  if (pid == 0) start_child(argv, work_dir, io.path(), limits);
  if (pid < 0) return result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.seconds);
  int wstatus = 0;
  for (;;) {
    // WNOHANG returns 0 while the child still runs, so the loop can check the deadline between
    // polls.
    pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      // The group kill fails if the child has not yet reached setpgid; this one still hits it. The
      // blocking waitpid then reaps it.
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!result.timed_out && WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (!result.timed_out && WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  result.out = read_file(io.path("stdout"));
  result.err = read_file(io.path("stderr"));
  return result;
}

static void expect_stream(const char* what, const std::string& expected, const std::string& actual,
                          bool prefix) {
  if (prefix) {
    // substr stops at the end of a shorter output, so "ab" still fails against an expected "abc".
    EXPECT_EQ(expected, actual.substr(0, expected.size())) << what << " does not start as expected";
  } else {
    EXPECT_EQ(expected, actual) << what;
  }
}

void check_cli_case(const CliCase& c) {
  if (cli_windows && (c.flags & cli_native_only)) GTEST_SKIP() << "native programs only";
  TempDir tmp;
  std::string work = tmp.path("work");
  fs::create_directories(work);
  for (const CliFile& f : c.files) {
    // A name such as "dir/x" needs its folder made first.
    fs::create_directories(fs::path(work + "/" + f.name).parent_path());
    ASSERT_TRUE(write_file(work + "/" + f.name, f.bytes)) << f.name;
  }

  CliResult r = cli_run(c.program, c.args, work, c.input);

  ASSERT_FALSE(r.timed_out) << c.program << " did not end within its time limit";
  ASSERT_EQ(0, r.signal) << c.program << " was ended by signal " << r.signal << "\nstderr: " << r.err;
  if (c.status == any_failure) {
    EXPECT_TRUE(r.status >= 1 && r.status <= 125) << "exit status " << r.status;
  } else {
    EXPECT_EQ(c.status, r.status) << "exit status";
  }
  // Binary output is compared byte for byte, since expanding its 0x0A bytes would change the data.
  std::string out = c.flags & cli_binary_out ? c.out : text_out(c.out);
  expect_stream("standard output", out, r.out, c.flags & cli_out_prefix);
  if (!(c.flags & cli_any_err)) expect_stream("standard error", text_out(c.err), r.err, c.flags & cli_err_prefix);
  for (const CliFile& f : c.expect) {
    ASSERT_TRUE(file_exists(work + "/" + f.name)) << f.name << " was not written";
    EXPECT_EQ(f.bytes, read_file(work + "/" + f.name)) << f.name << " differs";
  }
  for (const std::string& name : c.absent) EXPECT_FALSE(file_exists(work + "/" + name)) << name << " exists";
  // A failed ASSERT above returns early, so this extra check is then skipped.
  if (c.check) c.check(work);
}

std::string cli_case_name(const testing::TestParamInfo<CliCase>& info) { return info.param.name; }

void PrintTo(const CliCase& c, std::ostream* os) {
  *os << c.name << ": " << c.program;
  for (const std::string& a : c.args) *os << " '" << a << "'";
}
