// sweep_cli_test.cpp - every C library call of a run, failed in turn, end to
// end. For each program and each road its output takes (a new file, one
// replaced, one written in place through a hard link or in a folder that
// takes no new file, standard output), a run is made once to count its
// calls (testing/fault_preload.cpp), then once for each call failing with
// EIO: it either ends as the counted run did, the new output whole, or with
// a message and a non-zero status and the old output byte for byte; either
// way no temporary or spool file is left. An EINTR from a read or a write
// is taken again: the run ends as the counted one. Native programs only.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "cli_run.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string image = make_bmp({.width = 64, .height = 64, .bits = 8, .palette = grey_ramp(), .values = cycling_values(4096)});
const std::string list = "Pier,320,120\nNorth Gate,80,-240\n";
const std::string old_output = std::string(9000, 'o');  // longer than any new one: a cut is needed

enum class Road {
  fresh,          // no output yet
  replaced,       // an output replaced whole
  hard_link,      // place/other.* is a second name: written in place
  closed_folder,  // place/ takes no new file: written in place; run as user 65534
  standard_output,
};

struct SweepRow {
  const char* name;
  const char* program;
  Road road;
  std::vector<std::string> args;
  const char* output;  // under place/; null for standard output
};

const SweepRow rows[] = {
    {"palshift_new", "palshift", Road::fresh, {"-p", "--outfile=place/out.bmp", "in.bmp"}, "out.bmp"},
    {"palshift_replaced", "palshift", Road::replaced, {"-p", "--outfile=place/out.bmp", "in.bmp"}, "out.bmp"},
    {"palshift_hard_link", "palshift", Road::hard_link, {"-p", "--outfile=place/out.bmp", "in.bmp"}, "out.bmp"},
    {"palshift_closed_folder", "palshift", Road::closed_folder, {"-p", "--outfile=place/out.bmp", "in.bmp"}, "out.bmp"},
    {"xybake_new", "xybake", Road::fresh, {"l.txt", "-o", "place/out.xy"}, "out.xy"},
    {"xybake_replaced", "xybake", Road::replaced, {"l.txt", "-o", "place/out.xy"}, "out.xy"},
    {"xybake_hard_link", "xybake", Road::hard_link, {"l.txt", "-o", "place/out.xy"}, "out.xy"},
    {"xybake_closed_folder", "xybake", Road::closed_folder, {"l.txt", "-o", "place/out.xy"}, "out.xy"},
    {"xybake_standard_output", "xybake", Road::standard_output, {"l.txt"}, nullptr},
    {"palcount_standard_output", "palcount", Road::standard_output, {"in.bmp"}, nullptr},
};

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One run of a row in a folder of its own: the inputs, the old output as
// the road has it, and a spool folder of its own for $TMPDIR.
struct SweepRun {
  TempDir tmp;
  std::string work = tmp.path("work"), io = tmp.path("io"), spool = tmp.path("spool");
  std::string place = work + "/place";
  CliResult result;

  SweepRun(const SweepRow& row, std::vector<std::string> environment) {
    for (const std::string& folder : {work, io, spool, place}) fs::create_directories(folder);
    write_file(io + "/stdin", "");
    write_file(work + "/in.bmp", image);
    write_file(work + "/l.txt", list);
    if (row.output && row.road != Road::fresh) write_file(place + "/" + row.output, old_output);
    if (row.road == Road::hard_link) fs::create_hard_link(place + "/" + row.output, place + "/other");
    CliLimits limits;
    if (row.road == Road::closed_folder) {
      for (const std::string& folder : {tmp.path(), work, io, spool, place}) chown(folder.c_str(), 65534, 65534);
      for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) chown(entry.path().c_str(), 65534, 65534);
      chmod(place.c_str(), 0555);
      limits.as_nobody = true;
    }
    environment.push_back("TMPDIR=" + spool);
    limits.environment = environment;
    result = cli_wait(cli_start(row.program, row.args, work, io, limits), io, limits);
    chmod(place.c_str(), 0755);
  }
};

// The calls a run makes, by name, from the counted run's FAULT_COUNT file.
std::map<std::string, int> calls_of(const std::string& counts) {
  std::map<std::string, int> calls;
  std::istringstream lines(counts);
  std::string name;
  int n = 0;
  while (lines >> name >> n) calls[name] = n;
  return calls;
}

bool retried_after_eintr(const std::string& call) {
  return call == "read" || call == "write" || call == "writev" || call == "pread" || call == "pwrite";
}

class Sweep : public testing::TestWithParam<SweepRow> {};

TEST_P(Sweep, EachFailingCallLeavesTheOldOutputOrTheNewWhole) {
  if (!cli_preloads_faults()) GTEST_SKIP() << "a fault library preloaded natively";
  const SweepRow& row = GetParam();
  if (row.road == Road::closed_folder && geteuid() != 0) GTEST_SKIP() << "a closed folder holds root back from nothing";
  TempDir counts;
  chmod(counts.path().c_str(), 0777);  // a run as user 65534 writes its count there too
  const SweepRun counted(row, {"FAULT_COUNT=" + counts.path("calls")});
  ASSERT_EQ(0, counted.result.status) << counted.result.err;
  const std::string new_output = row.output ? read_file(counted.place + "/" + row.output) : counted.result.out;
  const std::map<std::string, int> calls = calls_of(read_file(counts.path("calls")));
  ASSERT_FALSE(calls.empty());
  std::vector<std::string> names;
  if (row.output) names.push_back(row.output);
  if (row.road == Road::hard_link) names.push_back("other");
  std::sort(names.begin(), names.end());
  int runs = 0;
  for (const auto& [call, n] : calls) {
    for (const char* error : {"EIO", "EINTR"}) {
      for (int k = 1; k <= n; k++, runs++) {
        const SweepRun run(row, {"FAULT_CALL=" + call, "FAULT_NTH=" + std::to_string(k), std::string("FAULT_ERRNO=") + error});
        const CliResult& r = run.result;
        const std::string at = std::string(row.name) + ": " + call + " " + std::to_string(k) + " of " +
                               std::to_string(n) + " failing with " + error + "\n" + r.out + r.err;
        ASSERT_EQ(0, r.signal) << at;
        const bool done = r.status == 0;
        // The new content is in place but the output's last close failed:
        // the run fails, and says what the file holds.
        const bool said_new = !done && r.err.find("the file holds the new content") != std::string::npos;
        if (done) {
          EXPECT_EQ(counted.result.out, r.out) << at;
          EXPECT_EQ(counted.result.err, r.err) << at;
        } else {
          EXPECT_NE(counted.result.out + counted.result.err, r.out + r.err) << at << "no message";
        }
        if (std::string(error) == "EINTR" && retried_after_eintr(call)) {
          EXPECT_TRUE(done) << at << "not taken again";
        }
        if (!row.output) continue;
        const std::vector<std::string> expected_names =
            done || row.road != Road::fresh ? names : std::vector<std::string>{};
        EXPECT_EQ(expected_names, names_in(run.place)) << at;
        EXPECT_EQ(std::vector<std::string>{}, names_in(run.spool)) << at;
        const std::string expected = done || said_new ? new_output : old_output;
        for (const std::string& name : expected_names) {
          const std::string held = read_file(run.place + "/" + name);
          EXPECT_TRUE(expected == held) << at << name << " holds " << held.size() << " bytes";
        }
      }
    }
  }
  RecordProperty("runs", runs);
}

INSTANTIATE_TEST_SUITE_P(, Sweep, testing::ValuesIn(rows), [](const testing::TestParamInfo<SweepRow>& row) {
  return std::string(row.param.name);
});

}  // namespace
