// output_file_test.cpp - the output layer under failing system calls. Each
// road (a new output, a replaced one, one written in place through a hard
// link, longer or shorter than before or over an empty one, one whose
// folder refuses the rename) is run once to count its calls through
// output_system, then once with each call failing in turn: every run either
// puts the new content in place whole, or fails with the call's errno and
// leaves the old content byte for byte, at its old length; no temporary or
// spool file is left either way.
#include "output_file.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "case_name.h"
#include "output_system.h"
#include "platform.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// --- failing the Nth call

const OutputSystem real = output_system;
int calls = 0;         // made since the count began
int failing_call = 0;  // the one that fails, counted from 1; 0: none
int failing_error = 0;
std::string failed_call;  // its name

bool fails_now(const char* name) {
  if (++calls != failing_call) return false;
  failed_call = name;
  errno = failing_error;
  return true;
}

// A close that fails has closed all the same, as a network file system
// reports a late write error; every other call that fails does nothing.
bool closes_all_the_same(const char* name) {
  return std::strcmp(name, "close") == 0 || std::strcmp(name, "fclose") == 0;
}

// Every entry of the table, counted and failed in turn.
#define COUNTED(name)                                            \
  output_system.name = [](auto... args) {                        \
    using Result = decltype(real.name(args...));                 \
    const bool fails = fails_now(#name);                         \
    if (fails && !closes_all_the_same(#name)) return Result(-1); \
    const Result result = real.name(args...);                    \
    if (!fails) return result;                                   \
    errno = failing_error;                                       \
    return Result(-1);                                           \
  };

void count_calls(int failing, int error) {
  OUTPUT_SYSTEM_CALLS(COUNTED)
  calls = 0;
  failing_call = failing;
  failing_error = error;
  failed_call.clear();
}

// The folder refuses every rename, as a sticky folder refuses it for
// another owner's file.
#if defined(_WIN32)
void hold_locks() {
  output_system.try_lock = [](int) {
    errno = EWOULDBLOCK;
    return -1;
  };
}
void refuse_renames() {
  output_system.move = [](const char*, const char*) {
    errno = EBUSY;
    return -1;
  };
}
void refuse_reservations() {}  // NTFS takes none ahead: nothing to refuse
void set_spool_folder(const std::string& folder) { _putenv_s("TMP", folder.c_str()); }
void clear_spool_folder() { _putenv_s("TMP", ""); }
#else
void hold_locks() {
  output_system.flock = [](int fd, int operation) {
    if (operation & LOCK_UN) return real.flock(fd, operation);
    errno = EWOULDBLOCK;
    return -1;
  };
}
void refuse_renames() {
  output_system.rename = [](const char*, const char*) {
    errno = EXDEV;
    return -1;
  };
}
void refuse_reservations() {
  output_system.fallocate = [](int, int, off_t, off_t) {
    errno = EOPNOTSUPP;
    return -1;
  };
}
void set_spool_folder(const std::string& folder) { setenv("TMPDIR", folder.c_str(), 1); }
void clear_spool_folder() { unsetenv("TMPDIR"); }
#endif

// --- the roads

const std::string new_content = "the new content of the output, whole";
const std::string short_old = "old";
const std::string empty_old = "";
const std::string long_old = std::string(300, 'o') + " the old content, longer than the new";

struct Road {
  const char* name;
  const std::string* old;  // null: no output yet
  bool linked;             // a second name, other.bin, so written in place
  bool renames_refused;
  bool no_reservations = false;  // a file system that takes none (ramfs)
};

const Road roads[] = {
    {"new", nullptr, false, false},
    {"replaced", &long_old, false, false},
    {"in_place_longer", &short_old, true, false},
    {"in_place_shorter", &long_old, true, false},
    {"in_place_over_empty", &empty_old, true, false},
    {"rename_refused", &long_old, false, true},
#if !defined(_WIN32)
    {"in_place_without_reservations", &short_old, true, false, true},
#endif
};

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A run in a folder of its own: out.bin (and other.bin) as the road has
// them, then the layer writes new_content to out.bin.
struct RoadRun {
  TempDir tmp;
  std::string work = tmp.path("work"), spool = tmp.path("spool");
  bool done = false;
  int error = 0;

  explicit RoadRun(const Road& road) {
    fs::create_directories(work);
    fs::create_directories(spool);
    if (road.old) write_file(work + "/out.bin", *road.old);
    if (road.linked) fs::create_hard_link(work + "/out.bin", work + "/other.bin");
  }

  void write_output() {
    set_spool_folder(spool);
    OutputFile out;
    done = output_open(out, (work + "/out.bin").c_str());
    if (done && file_write(out.fd, new_content.data(), new_content.size()) != long(new_content.size())) {
      output_discard(out);
      done = false;
    } else if (done) {
      done = output_commit(out);
    }
    error = errno;
    clear_spool_folder();
  }
};

bool is_temporary(const std::string& name) { return name.find(".tmp-") != std::string::npos; }

int calls_of(const Road& road) {
  RoadRun run(road);
  count_calls(0, 0);
  if (road.renames_refused) refuse_renames();
  if (road.no_reservations) refuse_reservations();
  run.write_output();
  output_system = real;
  EXPECT_TRUE(run.done) << road.name << ": " << std::strerror(run.error);
  return calls;
}

class OutputRoad : public testing::TestWithParam<Road> {};

TEST_P(OutputRoad, EachFailingCallLeavesTheOldOutputOrTheNewWhole) {
  const Road& road = GetParam();
  const int n = calls_of(road);
  ASSERT_GT(n, 0);
  for (int error : {EIO, EINTR}) {
    for (int k = 1; k <= n; k++) {
      RoadRun run(road);
      count_calls(k, error);
      if (road.renames_refused) refuse_renames();
      if (road.no_reservations) refuse_reservations();
      run.write_output();
      output_system = real;
      const std::string at = std::string(road.name) + ": call " + std::to_string(k) + " of " +
                             std::to_string(n) + " (" + failed_call + ") failing with " +
                             std::strerror(error);
      std::vector<std::string> names;
      if (road.old || run.done) names.push_back("out.bin");
      if (road.linked) names.insert(names.begin(), "other.bin");
      std::vector<std::string> left = names_in(run.work);
      // A temporary file whose removal failed stays, as after a killed run.
      if (failed_call == "unlink")
        left.erase(std::remove_if(left.begin(), left.end(), is_temporary), left.end());
      EXPECT_EQ(names, left) << at;
      EXPECT_EQ(std::vector<std::string>{}, names_in(run.spool)) << at;
      std::string expected = run.done ? new_content : road.old ? *road.old : "";
      // An output written in place whose last close fails holds the new
      // content, and the failure says so.
      if (!run.done && failed_call == "close" && read_file(run.work + "/out.bin") == new_content)
        expected = new_content;
      for (const std::string& name : names)
        EXPECT_EQ(expected, read_file(run.work + "/" + name)) << at << ": " << name;
      if (!run.done) {
        EXPECT_EQ(error, run.error) << at << ": " << std::strerror(run.error);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, OutputRoad, testing::ValuesIn(roads),
                         [](const testing::TestParamInfo<Road>& row) { return std::string(row.param.name); });

// Another program holds a lock on an output written in place and never lets
// go: the run says once that it waits, gives up after 30 seconds (of waits
// that take no time here) and leaves the output as it was.
int waits = 0;

TEST(LockedOutput, WaitIsBoundedAndSaidOnce) {
  const Road& road = roads[3];  // in_place_shorter
  RoadRun run(road);
  hold_locks();
  waits = 0;
  output_system.sleep_ms = [](int milliseconds) {
    waits += milliseconds;
    return 0;
  };
  testing::internal::CaptureStderr();
  run.write_output();
  const std::string said = testing::internal::GetCapturedStderr();
  output_system = real;
  EXPECT_FALSE(run.done);
  EXPECT_EQ(EAGAIN, run.error) << std::strerror(run.error);
  EXPECT_EQ(30000, waits);
  const std::string out = run.work + "/out.bin";
  EXPECT_EQ(out + ": waiting for another program to release its lock (30 seconds at most)\n" + out +
                ": still locked by another program: nothing written\n",
            said);
  EXPECT_EQ(*road.old, read_file(out));
  EXPECT_EQ(*road.old, read_file(run.work + "/other.bin"));
  EXPECT_EQ(std::vector<std::string>{}, names_in(run.spool));
}

#if !defined(_WIN32)
// Another user swaps the output for a link, or for another file, between
// the walk that checked its name and the open: the open refuses it, as it
// refuses a planted link, and the file the swap leads to is untouched.
std::string swap_folder;
bool swap_for_link = false, swapped = false;

void swap_output() {
  const std::string out = swap_folder + "/out.bin", victim = swap_folder + "/victim.bin";
  fs::remove(out);
  if (swap_for_link) {
    fs::create_symlink("victim.bin", out);
  } else {
    fs::create_hard_link(victim, out);
  }
  swapped = true;
}

TEST(SwappedOutput, IsRefused) {
  for (bool link : {true, false}) {
    const Road& road = roads[3];  // in_place_shorter: the open file is written
    RoadRun run(road);
    write_file(run.work + "/victim.bin", short_old);
    swap_folder = run.work;
    swap_for_link = link;
    swapped = false;
    output_system.open = [](const char* path, int flags, mode_t mode) {
      if (!swapped && !(flags & O_CREAT) && std::string(path).find("out.bin") != std::string::npos)
        swap_output();
      return real.open(path, flags, mode);
    };
    run.write_output();
    output_system = real;
    EXPECT_TRUE(swapped);
    EXPECT_FALSE(run.done) << (link ? "link" : "file");
    EXPECT_EQ(EACCES, run.error) << std::strerror(run.error);
    EXPECT_EQ(short_old, read_file(run.work + "/victim.bin")) << (link ? "link" : "file");
    EXPECT_EQ(std::vector<std::string>({"other.bin", "out.bin", "victim.bin"}), names_in(run.work));
  }
}

// No folder takes a spool: $TMPDIR, then /tmp, each named with its reason.
TEST(SpoolFolder, NoneTakesOneAndBothAreNamed) {
  const Road& road = roads[3];  // in_place_shorter
  RoadRun run(road);
  output_system.open = [](const char* path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
      errno = EACCES;
      return -1;
    }
    return real.open(path, flags, mode);
  };
  output_system.mkstemp = [](char*) {
    errno = EACCES;
    return -1;
  };
  testing::internal::CaptureStderr();
  run.write_output();
  const std::string said = testing::internal::GetCapturedStderr();
  output_system = real;
  EXPECT_FALSE(run.done);
  EXPECT_EQ(EACCES, run.error) << std::strerror(run.error);
  EXPECT_EQ(run.spool +
                ": no spool file for the output can be made there (Permission denied)\n"
                "/tmp: no spool file for the output can be made there (Permission denied)\n",
            said);
  EXPECT_EQ(*road.old, read_file(run.work + "/out.bin"));
}

// The old file's attributes cannot be listed (a failing disk, not a file
// system without them): the output is never replaced by a file without
// them. The run fails with the old content kept, or writes it in place.
TEST(UnlistedAttributes, AreNeverDropped) {
  TempDir tmp;
  const std::string out = tmp.path("out.bin");
  write_file(out, long_old);
  struct stat before {};
  ASSERT_EQ(0, stat(out.c_str(), &before));
  output_system.flistxattr = [](int, char*, std::size_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  OutputFile file;
  const bool opened = output_open(file, out.c_str());
  bool done = opened && file_write(file.fd, new_content.data(), new_content.size()) == long(new_content.size());
  if (opened) done = output_commit(file) && done;
  const int error = errno;
  output_system = real;
  struct stat after {};
  ASSERT_EQ(0, stat(out.c_str(), &after));
  if (done) {
    EXPECT_EQ(before.st_ino, after.st_ino) << "replaced by a file without the attributes";
    EXPECT_EQ(new_content, read_file(out));
  } else {
    EXPECT_EQ(EIO, error) << std::strerror(error);
    EXPECT_EQ(long_old, read_file(out));
  }
  EXPECT_EQ(std::vector<std::string>{"out.bin"}, names_in(tmp.path("")));
}

// The temporary file beside the output: its name is cut to fit beside the
// longest file name, and a name some other file already has is drawn again.
// Either way the output is replaced by a rename, not written in place.
struct TemporaryCase {
  const char* name;
  std::size_t name_length;  // of the output's name
  bool exists;
  int names_taken;  // the first draws that find a file of that name
};

const TemporaryCase temporary_cases[] = {
    {"longest_name_replaced", 255, true, 0},
    {"longest_name_new", 255, false, 0},
    {"drawn_name_taken", 7, true, 3},
    {"drawn_name_taken_new", 7, false, 1},
};

int names_taken = 0, renames = 0;

class TemporaryName : public testing::TestWithParam<TemporaryCase> {};

TEST_P(TemporaryName, ReplacesTheOutputByARename) {
  const TemporaryCase& c = GetParam();
  TempDir tmp;
  const std::string out = tmp.path(std::string(c.name_length - 4, 'n') + ".bin");
  if (c.exists) write_file(out, long_old);
  names_taken = c.names_taken;
  renames = 0;
  output_system.open = [](const char* path, int flags, mode_t mode) {
    if ((flags & O_EXCL) && names_taken > 0) {
      names_taken--;
      errno = EEXIST;
      return -1;
    }
    return real.open(path, flags, mode);
  };
  output_system.rename = [](const char* from, const char* to) {
    const int moved = real.rename(from, to);
    if (moved == 0) renames++;
    return moved;
  };
  OutputFile file;
  const bool opened = output_open(file, out.c_str());
  bool done =
      opened && file_write(file.fd, new_content.data(), new_content.size()) == long(new_content.size());
  if (opened) done = output_commit(file) && done;
  const int error = errno;
  output_system = real;
  ASSERT_TRUE(done) << std::strerror(error);
  EXPECT_EQ(0, names_taken);
  EXPECT_EQ(1, renames);
  EXPECT_EQ(new_content, read_file(out));
  EXPECT_EQ(std::vector<std::string>{fs::path(out).filename().string()}, names_in(tmp.path("")));
}

INSTANTIATE_TEST_SUITE_P(, TemporaryName, testing::ValuesIn(temporary_cases), case_name<TemporaryCase>);
#endif

}  // namespace
