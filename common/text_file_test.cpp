// text_file_test.cpp - the line reader gives what text mode gives on Windows.
#include "text_file.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "case_name.h"
#include "test_files.h"

// Every line the reader delivers for the file's bytes, read with
// text_read_line; text_next_line must deliver the very same lines. The end
// of a file, or a Ctrl-Z, is no read error.
static std::vector<std::string> read_lines(const std::string& bytes) {
  TempDir tmp;
  std::string path = tmp.path("list.txt");
  write_file(path, bytes);
  TextFile* file = text_open(path.c_str());
  EXPECT_NE(nullptr, file);
  std::vector<std::string> lines;
  char line[text_line_size];
  while (file && text_read_line(file, line)) lines.push_back(line);
  if (file) {
    EXPECT_EQ(0, text_error(file));
    text_close(file);
  }

  file = text_open(path.c_str());
  EXPECT_NE(nullptr, file);
  std::vector<std::string> in_place;
  if (file) {
    while (PaddedLine next = text_next_line(file)) {
      EXPECT_EQ(std::strlen(next.text()), next.length()) << "text_next_line";
      in_place.push_back(next.text());
      next.text()[0] = '!';  // the caller may change a line; later lines stay intact
    }
    EXPECT_EQ(0, text_error(file)) << "text_next_line";
    text_close(file);
  }
  EXPECT_EQ(lines, in_place) << "text_next_line";
  return lines;
}

struct LineCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

static const LineCase line_cases[] = {
    {"Empty", "", {}},
    {"LfLines", "a\nbc\n", {"a\n", "bc\n"}},
    {"CrLfReadsAsLf", "a\r\n\r\nb\r\n", {"a\n", "\n", "b\n"}},
    {"LoneCrStays", "a\rb\n\r", {"a\rb\n", "\r"}},
    {"LastLineWithoutLf", "a\nlast", {"a\n", "last"}},
    {"CtrlZEndsTheFile", "a\nb\x1a" "c\nd\n", {"a\n", "b"}},
    {"CtrlZAtLineStart", "a\n\x1a\n", {"a\n"}},
    {"CrBeforeCtrlZ", "a\r\x1a", {"a\r"}},
    {"Line255FitsWithoutLf", std::string(255, 'x') + "\n", {std::string(255, 'x'), "\n"}},
    {"Line254AndLf", std::string(254, 'x') + "\n", {std::string(254, 'x') + "\n"}},
    {"CrLfCountsAsOne", std::string(254, 'x') + "\r\n", {std::string(254, 'x') + "\n"}},
    {"LongLineInPieces", std::string(300, 'y') + "\n", {std::string(255, 'y'), std::string(45, 'y') + "\n"}},
    {"CrLf254AfterLine", "a\n" + std::string(254, 'x') + "\r\nb\n", {"a\n", std::string(254, 'x') + "\n", "b\n"}},
    {"CrLf255InPieces", std::string(255, 'x') + "\r\nb\n", {std::string(255, 'x'), "\n", "b\n"}},
    {"CrLfAtTheEnd", "a\r\nb\r\n", {"a\n", "b\n"}},
    {"CrCrLf", "a\r\r\nb", {"a\r\n", "b"}},
    {"CrAtTheEnd", "a\nb\r", {"a\n", "b\r"}},
    {"NulInsideALine", std::string("a\0b\nc\n", 6), {"a", "c\n"}},
    // The first line is always copied; later ones may be made ready ahead.
    {"NulInALaterLine", std::string("a\nb\0c\nd\n", 8), {"a\n", "b", "d\n"}},
    {"NulStartsALaterLine", std::string("a\n\0b\r\nc\n", 8), {"a\n", "", "c\n"}},
    {"LfAfterLongPiece", std::string(255, 'x') + "\n\n", {std::string(255, 'x'), "\n", "\n"}},
    // Other control characters are plain, however many stand before the end.
    {"ControlCharactersStay", "\ta\x01\x19\x1b\t\t\n\x7f\n", {"\ta\x01\x19\x1b\t\t\n", "\x7f\n"}},
    {"TabsOverALongLine", std::string(70, '\t') + "\n", {std::string(70, '\t') + "\n"}},
    // A file of one byte holds a line, not the end of the text.
    {"OneByteFile", "x", {"x"}},
};

class LineTable : public testing::TestWithParam<LineCase> {};

TEST_P(LineTable, DeliversTextModeLines) { EXPECT_EQ(GetParam().lines, read_lines(GetParam().bytes)); }

INSTANTIATE_TEST_SUITE_P(, LineTable, testing::ValuesIn(line_cases), case_name<LineCase>);

TEST(LineReader, CrLfAcrossChunkBoundary) {
  // The reader's chunk is 64 KiB: put a CR as the chunk's last byte.
  std::string bytes;
  while (bytes.size() < 65535 - 10) bytes += "123456789\n";
  bytes += std::string(65535 - bytes.size(), 'z');
  bytes += "\r\nnext\n";
  std::vector<std::string> lines = read_lines(bytes);
  ASSERT_LE(2u, lines.size());
  EXPECT_EQ("next\n", lines.back());
  EXPECT_EQ('\n', lines[lines.size() - 2].back());
  EXPECT_EQ('z', lines[lines.size() - 2][lines[lines.size() - 2].size() - 2]);
}

// The reader's chunk is 64 KiB. Each row puts `before` at the end of the
// first chunk and `after` behind it, after lines of "xyz\n" that fill the
// rest of the chunk. A row with nothing before the edge makes the second
// chunk a short last one: the bytes past its end are those the first chunk
// left there, an LF at every fourth, so one right after a short chunk of 3
// or 7 bytes.
struct ChunkEdgeCase {
  const char* name;
  std::string before, after;
  std::vector<std::string> lines;  // the lines of before + after
};

static const ChunkEdgeCase chunk_edge_cases[] = {
    // The line before the CR is copied, as the first of a chunk always is;
    // the CR is then looked at where lines are made ready.
    {"LoneCrEndsAShortLastChunk", "", "cde\nab\r", {"cde\n", "ab\r"}},
    {"TextEndsAShortLastChunk", "", "ab", {"ab"}},
    // A full line of 255 ends the short chunk, an LF right behind it: the
    // line keeps its length, and the LF is no part of it.
    {"Line255EndsAShortLastChunk", "", "Pier,10,200\n" + std::string(255, 'x'), {"Pier,10,200\n", std::string(255, 'x')}},
    {"CrLfAcrossTheEdge", "zzzzz\r", "\nnext\n", {"zzzzz\n", "next\n"}},
};

class ChunkEdge : public testing::TestWithParam<ChunkEdgeCase> {};

TEST_P(ChunkEdge, DeliversTextModeLines) {
  const ChunkEdgeCase& c = GetParam();
  const std::size_t chunk = 65536;
  const std::size_t filler = chunk - c.before.size();
  std::vector<std::string> filler_lines;
  std::string bytes;
  if (filler % 4 != 0) {  // a shorter first line, so that the rest are whole
    bytes = std::string(filler % 4 - 1, 'w') + "\n";
    filler_lines.push_back(bytes);
  }
  while (bytes.size() < filler) {
    bytes += "xyz\n";
    filler_lines.push_back("xyz\n");
  }
  bytes += c.before + c.after;
  const std::vector<std::string> lines = read_lines(bytes);
  ASSERT_LE(filler_lines.size(), lines.size());
  EXPECT_TRUE(std::equal(filler_lines.begin(), filler_lines.end(), lines.begin())) << "the filler lines differ";
  EXPECT_EQ(c.lines, std::vector<std::string>(lines.begin() + std::ptrdiff_t(filler_lines.size()), lines.end()));
}

INSTANTIATE_TEST_SUITE_P(, ChunkEdge, testing::ValuesIn(chunk_edge_cases), case_name<ChunkEdgeCase>);

// Lines of every length from 1 to 300, some with CR LF, over several chunks:
// line ends fall on every place around the chunk boundaries, and the lines
// handed out in place must be those that the copying read gives.
TEST(LineReader, LinesOfEveryLengthOverSeveralChunks) {
  std::string bytes, translated;
  for (std::size_t i = 0; bytes.size() < 3 * 65536; i++) {
    std::string text(i % 300, char('a' + i % 26));
    bool cr_lf = i % 7 == 0;
    bytes += text + (cr_lf ? "\r\n" : "\n");
    translated += text + "\n";
  }
  std::string joined;
  for (const std::string& line : read_lines(bytes)) {
    EXPECT_GE(text_line_size - 1, line.size());
    joined += line;
  }
  EXPECT_EQ(translated, joined);
}

TEST(LineReader, MissingFileGivesNull) { EXPECT_EQ(nullptr, text_open("no/such/file.txt")); }

// /proc/self/mem opens, and its first read fails: with EIO on Linux, with a
// reason of wine's own under wine.
TEST(LineReader, ReadErrorEndsTheLinesAndIsKept) {
  TextFile* file = text_open("/proc/self/mem");
  if (!file) GTEST_SKIP() << "no /proc/self/mem here";
  char line[text_line_size];
  EXPECT_FALSE(text_read_line(file, line));
  EXPECT_FALSE(text_next_line(file));
#ifdef _WIN32
  EXPECT_NE(0, text_error(file));
#else
  EXPECT_EQ(EIO, text_error(file));
#endif
  text_close(file);
}

#if defined(__linux__)
// On a terminal the end of the text is typed (Ctrl-D at the start of a line)
// and the terminal stays open: nothing after that end is read, though more
// was typed (a reader that went on would wait there for the user's next
// line).
TEST(LineReader, EndOfTextOnATerminalIsTheEnd) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(0, grantpt(master));
  ASSERT_EQ(0, unlockpt(master));
  const std::string terminal = ptsname(master);
  int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);  // keeps the line settings while the master writes
  ASSERT_GE(slave, 0);
  termios mode;
  ASSERT_EQ(0, tcgetattr(slave, &mode));
  mode.c_lflag |= ICANON;
  mode.c_lflag &= ~tcflag_t(ECHO);
  ASSERT_EQ(0, tcsetattr(slave, TCSANOW, &mode));
  const char end = char(mode.c_cc[VEOF]);
  const std::string typed = std::string("a,1,2\n") + end + "b,3,4\n" + end + end;  // no read waits for more
  ASSERT_EQ(ssize_t(typed.size()), write(master, typed.data(), typed.size()));
  TextFile* file = text_open(terminal.c_str());
  ASSERT_NE(nullptr, file);
  char line[text_line_size];
  ASSERT_TRUE(text_read_line(file, line));
  EXPECT_STREQ("a,1,2\n", line);
  EXPECT_FALSE(text_read_line(file, line)) << "read past the end: " << line;
  EXPECT_FALSE(text_next_line(file));
  EXPECT_EQ(0, text_error(file));
  text_close(file);
  close(slave);
  close(master);
}
#endif

TEST(LineReader, FolderIsRefused) {
  TempDir tmp;
  EXPECT_EQ(nullptr, text_open(tmp.path().c_str()));
}

// The reader scans several bytes at a time: each special byte must be found
// at every place within a word, and bytes after it must not be taken for it.
// The loops' checks name their place themselves: a SCOPED_TRACE starts a
// thread of GoogleTest's on Windows, which wine now and then crashes on as
// the process ends.
TEST(LineReader, FindsSpecialBytesAtEveryOffset) {
  for (std::size_t offset = 0; offset < 20; offset++) {
    const std::string before(offset, 'a');
    EXPECT_EQ((std::vector<std::string>{before + "\n", "b\r\n"}), read_lines(before + "\nb\r\r\n"))
        << "offset " << offset;
    EXPECT_EQ((std::vector<std::string>{before + "\rb\n"}), read_lines(before + "\rb\r\n"))
        << "offset " << offset;
    std::vector<std::string> cut;
    if (offset > 0) cut.push_back(before);
    EXPECT_EQ(cut, read_lines(before + "\x1a" "b\n\x1a")) << "offset " << offset;
  }
}

// text_find reads 32 bytes at a time: a byte must be found at every place of
// lines of every length around that, from every start, and never past the
// line, where the reader's memory goes on (here with the next line's commas).
TEST(LineFind, FindsTheFirstWithinTheLineOnly) {
  TempDir tmp;
  for (std::size_t length = 1; length < 70; length++) {
    const std::string bytes = std::string(length - 1, 'a') + "\n" + std::string(80, ',') + "\n";
    ASSERT_TRUE(write_file(tmp.path("list.txt"), bytes)) << "length " << length;
    TextFile* file = text_open(tmp.path("list.txt").c_str());
    ASSERT_NE(nullptr, file) << "length " << length;
    const PaddedLine line = text_next_line(file);
    ASSERT_EQ(length, line.length()) << "length " << length;
    char* text = line.text();
    for (std::size_t from = 0; from <= length; from++)
      EXPECT_EQ(nullptr, text_find(line, from, ',')) << "length " << length << ", from " << from;
    for (std::size_t at = 0; at < length; at++) {
      const std::string before = text;
      text[at] = ',';
      if (at + 1 < length) text[at + 1] = ',';
      EXPECT_EQ(text + at, text_find(line, 0, ',')) << "length " << length << ", at " << at;
      EXPECT_EQ(text + at, text_find(line, at, ',')) << "length " << length << ", at " << at;
      if (at + 1 < length) {
        EXPECT_EQ(text + at + 1, text_find(line, at + 1, ',')) << "length " << length << ", at " << at;
      }
      std::memcpy(text, before.data(), length);
    }
    text_close(file);
  }
}

// Only the reader makes a line: no string, and no pointer with a length,
// stands in for one.
static_assert(!std::is_constructible_v<PaddedLine, char*, std::size_t>, "a pointer and a length");
static_assert(!std::is_constructible_v<PaddedLine, const std::string&>, "a string");
static_assert(!std::is_default_constructible_v<PaddedLine>, "a line of nothing");
static_assert(!std::is_invocable_v<decltype(&text_find), const char*, std::size_t, char>, "text_find of a string");

// Lines made ready ahead by text_next_line are the next ones text_read_line
// gives, when a caller switches from the one to the other.
TEST(LineReader, ReadsMayAlternate) {
  TempDir tmp;
  std::string bytes;
  for (int i = 0; i < 3000; i++) bytes += "line " + std::to_string(i) + (i % 5 ? "\n" : "\r\n");
  ASSERT_TRUE(write_file(tmp.path("list.txt"), bytes));
  TextFile* file = text_open(tmp.path("list.txt").c_str());
  ASSERT_NE(nullptr, file);
  char line[text_line_size];
  for (int i = 0; i < 3000; i++) {
    const std::string expected = "line " + std::to_string(i) + "\n";
    if (i % 3 == 0) {
      ASSERT_TRUE(text_read_line(file, line)) << i;
      EXPECT_EQ(expected, line);
    } else {
      const PaddedLine next = text_next_line(file);
      ASSERT_TRUE(next) << i;
      EXPECT_EQ(expected, next.text());
    }
  }
  EXPECT_FALSE(text_read_line(file, line));
  text_close(file);
}
