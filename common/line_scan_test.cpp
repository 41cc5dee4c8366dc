// line_scan_test.cpp - every scan that this build compiles gives the same
// answers: the plain ones (those of arm64 and s390x) here on x86 too.
#include "line_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>


struct Scanner {
  const char* name;
  std::size_t (*plain_run)(const char* from, std::size_t n);
  const char* (*find)(const char* line, std::size_t length, char c);
};

// Names the scanner in GoogleTest's messages.
static void PrintTo(const Scanner& scanner, std::ostream* os) { *os << scanner.name; }

static const Scanner scanners[] = {
    {"Plain", plain_scan::plain_run, plain_scan::find},
#if defined(__SSE2__)
    {"Sse2", sse2_scan::plain_run, sse2_scan::find},
#endif
};

// The bytes as the reader's buffers hold them, with the 64 bytes of slack
// after them filled with line ends: a scan that reads past its bytes must
// not count what it finds there.
static std::string in_buffer(const std::string& bytes) { return bytes + std::string(64, '\n'); }

// Bytes that are no special byte: TAB and other control characters, which
// the wide scans stop at and look at again, and bytes with the top bit set,
// negative where char is signed (x86) and not where it is unsigned (arm64).
static const std::string plain_bytes("ab\t\x01\x19\x1b\x1f\x7f\x80\xe9\xff z", 13);

struct RunCase {
  const char* name;
  std::string bytes;
  std::size_t n;
  std::size_t plain;  // bytes before the first special one among the n
};

static const RunCase run_cases[] = {
    {"Nothing", "", 0, 0},
    {"NoSpecialByte", "abc", 3, 3},
    {"Lf", "ab\ncd\n", 6, 2},
    {"CrFirst", "\rab", 3, 0},
    {"CtrlZ", "abcdefgh\x1aj", 10, 8},
    {"Nul", std::string("abcdefghijk\0m", 13), 13, 11},
    {"ControlBytesArePlain", plain_bytes + "\n", plain_bytes.size() + 1, plain_bytes.size()},
    {"SpecialJustPastN", "abcdefg\n", 7, 7},
    {"SpecialPastNInTheNextWord", std::string(12, 'a') + "\n", 9, 9},
    {"LastOfThe64", std::string(63, 'a') + "\r", 64, 63},
    {"FirstOfTheNext64", std::string(64, 'a') + "\r", 65, 64},
    {"LongestLineWithout", std::string(255, 'q'), 255, 255},
    {"TabsThenLf", std::string(70, '\t') + "\n", 71, 70},
};

struct FindCase {
  const char* name;
  std::string line;
  std::size_t length;
  char c;
  int at;  // -1: not among the length bytes
};

static const FindCase find_cases[] = {
    {"EmptyLine", "", 0, ',', -1},
    {"First", ",ab", 3, ',', 0},
    {"FirstOfTwo", "ab,c,", 5, ',', 2},
    {"Absent", "abcdef", 6, ',', -1},
    {"LastOf32", std::string(31, 'a') + ",", 32, ',', 31},
    {"FirstOfNext32", std::string(32, 'a') + ",", 33, ',', 32},
    {"JustPastTheLine", "abc,", 3, ',', -1},
    {"PastTheLineAfter32", std::string(40, 'a') + ",", 40, ',', -1},
    {"Quote", "Pier \"x\",1", 10, '"', 5},
    {"ByteWithTopBit", "caf\xe9,\xe9", 6, '\xe9', 3},
    {"Nul", std::string("ab\0c", 4), 4, '\0', 2},
};

class LineScan : public testing::TestWithParam<Scanner> {};

TEST_P(LineScan, PlainRunTable) {
  for (const RunCase& row : run_cases) {
    const std::string buffer = in_buffer(row.bytes);
    EXPECT_EQ(row.plain, GetParam().plain_run(buffer.data(), row.n)) << row.name;
  }
}

// Each special byte at every place of the first two 64-byte steps and a
// little more, after plain bytes of every kind.
TEST_P(LineScan, PlainRunFindsEachSpecialByteAtEveryPlace) {
  for (char special : {'\n', '\r', '\x1a', '\0'}) {
    for (std::size_t at = 0; at < 140; at++) {
      std::string bytes;
      while (bytes.size() < 200) bytes += plain_bytes;
      bytes.resize(200);
      bytes[at] = special;
      bytes[at + 1] = special;
      const std::string buffer = in_buffer(bytes);
      EXPECT_EQ(at, GetParam().plain_run(buffer.data(), 200)) << "byte " << int(special) << " at " << at;
      EXPECT_EQ(at, GetParam().plain_run(buffer.data(), at)) << "n " << at;
    }
  }
}

TEST_P(LineScan, FindTable) {
  for (const FindCase& row : find_cases) {
    const std::string buffer = in_buffer(row.line) + std::string(32, row.c);
    const char* found = GetParam().find(buffer.data(), row.length, row.c);
    EXPECT_EQ(row.at < 0 ? nullptr : buffer.data() + row.at, found) << row.name;
  }
}

INSTANTIATE_TEST_SUITE_P(, LineScan, testing::ValuesIn(scanners),
                         [](const testing::TestParamInfo<Scanner>& row) { return std::string(row.param.name); });
