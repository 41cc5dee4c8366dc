// cli_run.cpp - starts a program under test and compares what it did (POSIX).
#include "cli_run.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "test_files.h"

namespace fs = std::filesystem;

const bool cli_windows = CLI_WINDOWS;

std::string cli_program_path(const std::string& program) {
  return std::string(CLI_BIN_DIR) + "/" + program + CLI_EXE_SUFFIX;
}

std::string text_out(const std::string& text) {
  if (!cli_windows) return text;
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Feeds the file to a pipe from a process of its own and returns the pipe's
// reading end: a program cannot seek on it, as on a shell's pipe.
static int piped_from(const std::string& path) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  pid_t feeder = fork();
  if (feeder == 0) {
    close(ends[0]);
    signal(SIGPIPE, SIG_DFL);
    const std::string bytes = read_file(path);
    for (size_t done = 0; done < bytes.size();) {
      ssize_t put = write(ends[1], bytes.data() + done, bytes.size() - done);
      if (put <= 0) _exit(0);
      done += size_t(put);
    }
    _exit(0);
  }
  close(ends[1]);
  return feeder < 0 ? -1 : ends[0];
}

// qemu-user takes about 300 MiB of address space of its own, beyond what the
// program maps; wine reserves gigabytes, so its runs go without a cap.
constexpr long qemu_own_mib = 512;

// The address-space cap of a run in MiB; 0 for none.
static long address_space_cap_mib(const CliLimits& limits) {
  if (limits.memory_mib <= 0 || cli_windows) return 0;
  return std::string(CLI_LAUNCHER).empty() ? limits.memory_mib : limits.memory_mib + qemu_own_mib;
}

// A terminal in raw mode (bytes pass as they are, no echo): its master end,
// with the other end's descriptor in `slave`; -1 when there is none.
static int open_terminal(int* slave) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  fcntl(master, F_SETFD, FD_CLOEXEC);  // the program must not hold it: that would keep the line up
  *slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios mode;
  if (*slave < 0 || tcgetattr(*slave, &mode) != 0) return -1;
  cfmakeraw(&mode);
  tcsetattr(*slave, TCSANOW, &mode);
  return master;
}

// The state letter of a process ('S': waiting), or 0 once it has gone.
static char process_state(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

// From a process of its own: types the file into the terminal, waits until
// the program has read all of it and waits for more, then hangs up, which
// fails that read with EIO. Returns at once.
static void type_then_hang_up(int master, int slave, pid_t program, const std::string& path) {
  if (fork() != 0) return;
  signal(SIGPIPE, SIG_DFL);
  const std::string bytes = read_file(path);
  for (size_t done = 0; done < bytes.size();) {
    ssize_t put = write(master, bytes.data() + done, bytes.size() - done);
    if (put <= 0) _exit(0);
    done += size_t(put);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    int unread = 0;
    char state = process_state(program);
    if (state == 0 || state == 'Z' || std::chrono::steady_clock::now() > deadline) break;
    if (ioctl(slave, FIONREAD, &unread) == 0 && unread == 0 && state == 'S') break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  close(slave);
  close(master);
  _exit(0);
}

// In the child: redirects the three streams, applies the limits and starts
// the program (through the launcher when there is one). Never returns.
[[noreturn]] static void start_child(const std::vector<std::string>& argv, const std::string& work_dir,
                                     const std::string& io_dir, const CliLimits& limits, int terminal) {
  setpgid(0, 0);
  int in = limits.stdin_terminal ? terminal
           : limits.stdin_pipe   ? piped_from(io_dir + "/stdin")
           : limits.stdin_zeros  ? open("/dev/zero", O_RDONLY)
                                 : open((io_dir + "/stdin").c_str(), O_RDONLY);
  int out = open((io_dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = open((io_dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0 || chdir(work_dir.c_str()) != 0) _exit(127);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  if (limits.descriptor_3 >= 0) {
    dup2(limits.descriptor_3, 3);
    fcntl(3, F_SETFD, 0);  // kept across exec, also when it was 3 already
  }
  if (limits.ignored_signal != 0) signal(limits.ignored_signal, SIG_IGN);
  if (limits.close_fails) {
    // A sanitizer's run-time wants to come first; the shim only wraps two calls.
    setenv("LD_PRELOAD", CLI_CLOSE_FAILS_LIB, 1);
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
  }
  bool fault_settings = false;
  for (const std::string& setting : limits.environment) {
    putenv(const_cast<char*>(setting.c_str()));  // lives until the exec below
    fault_settings = fault_settings || setting.rfind("FAULT_", 0) == 0;
  }
  if (fault_settings) {
    setenv("LD_PRELOAD", CLI_FAULT_PRELOAD_LIB, 1);
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
  }
  struct rlimit no_core = {0, 0};  // a signal that dumps core leaves no file in the working folder
  setrlimit(RLIMIT_CORE, &no_core);
  for (int fd = 0; fd <= 2; fd++)
    if (limits.closed & (1u << fd)) close(fd);
  if (const long cap_mib = address_space_cap_mib(limits)) {
    rlim_t cap = rlim_t(cap_mib) << 20;
    struct rlimit limit = {cap, cap};
    setrlimit(RLIMIT_AS, &limit);
  }
  if (limits.file_size > 0) {
    // A native program must ignore SIGXFSZ itself, so that a write past the
    // limit fails with EFBIG instead of ending it. Windows knows no such
    // signal: wine's process, which makes the writes, is kept from it.
    signal(SIGXFSZ, std::string(CLI_LAUNCHER).empty() ? SIG_DFL : SIG_IGN);
    struct rlimit limit = {rlim_t(limits.file_size), rlim_t(limits.file_size)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (limits.as_nobody && geteuid() == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(127);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

bool cli_preloads_faults() { return !cli_windows && std::string(CLI_LAUNCHER).empty(); }

static CliLimits with_defaults(CliLimits limits) {
  if (limits.seconds == 0) limits.seconds = cli_windows ? 120 : 30;
  return limits;
}

int cli_start(const std::string& program, const std::vector<std::string>& args, const std::string& work_dir,
              const std::string& io_dir, CliLimits limits) {
  return cli_start_file(cli_program_path(program), args, work_dir, io_dir, limits);
}

int cli_start_file(const std::string& path, const std::vector<std::string>& args, const std::string& work_dir,
                   const std::string& io_dir, CliLimits limits) {
  std::vector<std::string> argv;
  if (!std::string(CLI_LAUNCHER).empty()) argv.push_back(CLI_LAUNCHER);
  argv.push_back(path);
  argv.insert(argv.end(), args.begin(), args.end());
  limits = with_defaults(limits);
  int slave = -1;
  int terminal = limits.stdin_terminal ? open_terminal(&slave) : -1;
  pid_t pid = fork();
  if (pid == 0) start_child(argv, work_dir, io_dir, limits, slave);
  if (terminal >= 0) {
    if (pid > 0) type_then_hang_up(terminal, slave, pid, io_dir + "/stdin");
    close(terminal);
    close(slave);
  }
  return int(pid);
}

CliResult cli_wait(int pid, const std::string& io_dir, CliLimits limits) {
  CliResult result;
  if (pid < 0) return result;
  limits = with_defaults(limits);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.seconds);
  int wstatus = 0;
  for (;;) {
    pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!result.timed_out && WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (!result.timed_out && WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  result.out = read_file(io_dir + "/stdout");
  result.err = read_file(io_dir + "/stderr");
  return result;
}

CliResult cli_run(const std::string& program, const std::vector<std::string>& args,
                  const std::string& work_dir, const std::string& input, CliLimits limits) {
  TempDir io;
  write_file(io.path("stdin"), input);
  return cli_wait(cli_start(program, args, work_dir, io.path(), limits), io.path(), limits);
}

// Every file and folder under the working folder, relative to it.
static std::vector<std::string> files_under(const std::string& work) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(work))
    names.push_back(entry.path().lexically_relative(work).generic_string());
  return names;
}

// Fails for every file the run left that the row neither put there nor
// expects: no temporary file or partial output may stay behind.
static void expect_no_stray_files(const CliCase& c, const std::string& work) {
  auto listed = [&](const std::string& name) {
    for (const CliFile& f : c.files)
      if (f.name == name || f.name.rfind(name + "/", 0) == 0) return true;
    for (const CliFile& f : c.expect)
      if (f.name == name || f.name.rfind(name + "/", 0) == 0) return true;
    return false;
  };
  for (const std::string& name : files_under(work)) EXPECT_TRUE(listed(name)) << "the run left " << name;
}

static void expect_stream(const char* what, const std::string& expected, const std::string& actual,
                          bool prefix) {
  if (prefix) {
    EXPECT_EQ(expected, actual.substr(0, expected.size())) << what << " does not start as expected";
  } else {
    EXPECT_EQ(expected, actual) << what;
  }
}

void check_cli_case(const CliCase& c) {
  if (cli_windows && (c.flags & (cli_native_only | cli_close_fails))) GTEST_SKIP() << "native programs only";
  if (!cli_windows && (c.flags & cli_windows_only)) GTEST_SKIP() << "Windows programs only";
  for (const std::string& setting : c.environment)
    if (setting.rfind("FAULT_", 0) == 0 && !cli_preloads_faults()) GTEST_SKIP() << "a fault library preloaded natively";
  TempDir tmp;
  std::string work = tmp.path("work");
  fs::create_directories(work);
  for (const CliFile& f : c.files) {
    fs::create_directories(fs::path(work + "/" + f.name).parent_path());
    ASSERT_TRUE(write_file(work + "/" + f.name, f.bytes)) << f.name;
  }

  if (c.setup) c.setup(work);

  CliLimits limits;
  limits.file_size = c.file_size_limit;
  limits.stdin_pipe = c.flags & cli_stdin_pipe;
  limits.close_fails = c.flags & cli_close_fails;
  limits.stdin_terminal = c.flags & cli_stdin_hangs_up;
  limits.stdin_zeros = c.flags & cli_stdin_zeros;
  limits.environment = c.environment;
  if (c.flags & cli_stdin_closed) limits.closed |= 1u << 0;
  if (c.flags & cli_stderr_closed) limits.closed |= 1u << 2;
  CliResult r = cli_run(c.program, c.args, work, c.input, limits);

  ASSERT_FALSE(r.timed_out) << c.program << " did not end within its time limit";
  ASSERT_EQ(0, r.signal) << c.program << " was ended by signal " << r.signal << "\nstderr: " << r.err;
  if (c.status == any_failure) {
    EXPECT_TRUE(r.status >= 1 && r.status <= 125) << "exit status " << r.status;
  } else {
    EXPECT_EQ(c.status, r.status) << "exit status";
  }
  std::string out = c.flags & cli_binary_out ? c.out : text_out(c.out);
  expect_stream("standard output", out, r.out, c.flags & cli_out_prefix);
  if (!(c.flags & cli_any_err)) expect_stream("standard error", text_out(c.err), r.err, c.flags & cli_err_prefix);
  for (const CliFile& f : c.expect) {
    ASSERT_TRUE(file_exists(work + "/" + f.name)) << f.name << " was not written";
    EXPECT_EQ(f.bytes, read_file(work + "/" + f.name)) << f.name << " differs";
  }
  for (const std::string& name : c.absent) EXPECT_FALSE(file_exists(work + "/" + name)) << name << " exists";
  if (c.flags & cli_no_stray_files) expect_no_stray_files(c, work);
  if (c.check) c.check(work);
}

void PrintTo(const CliCase& c, std::ostream* os) {
  *os << c.name << ": " << c.program;
  for (const std::string& a : c.args) *os << " '" << a << "'";
}
