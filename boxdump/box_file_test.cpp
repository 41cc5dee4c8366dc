// box_file_test.cpp - which files are boxes, and what comes out of them.
#include "box_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "box_maker.h"
#include "case_name.h"
#include "test_files.h"

// A box whose block 0 lies at `offset`, with the header's fields given.
static std::string box_at(uint32_t offset, uint16_t record_count) {
  std::string bytes = make_box({.blocks = {}, .record_count = record_count, .first_offset = offset});
  bytes.resize(offset, '\0');
  return bytes + "DBLK" + std::string(4, '\0') + "data";
}

static std::string with_byte(std::string bytes, std::size_t at, char value) {
  bytes[at] = value;
  return bytes;
}

static const std::string one_block = make_box({.blocks = {data(100, 1)}});
static const std::string name32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";

struct HeaderCase {
  std::string name;
  std::string bytes;
  bool is_box;
  std::string db_name = "";
  uint16_t record_count = 0;
  uint32_t first_offset = 0;
};

static const HeaderCase header_cases[] = {
    {"plain_box", one_block, true, "Trip Log", 1, 88},
    {"empty_file", "", false},
    {"file_of_81_bytes", std::string(one_block, 0, 81), false},
    {"file_stream_bit_clear", make_box({.attributes = 0x0000, .blocks = {data(10, 1)}}), false},
    {"other_bits_without_file_stream", make_box({.attributes = 0xff7f, .blocks = {data(10, 1)}}), false},
    {"high_byte_bit_is_not_file_stream", make_box({.attributes = 0x8000, .blocks = {data(10, 1)}}), false},
    {"every_attribute_bit", make_box({.attributes = 0xffff, .blocks = {data(10, 1)}}), true, "Trip Log", 1,
     88},
    {"lower_case_signature", make_box({.blocks = {data(10, 1)}, .signature = "dblk"}), false},
    {"one_letter_lower_case", make_box({.blocks = {data(10, 1)}, .signature = "DBLk"}), false},
    {"record_count_zero", make_box({.blocks = {data(10, 1)}, .record_count = 0}), true, "Trip Log", 0, 88},
    {"record_count_not_checked", make_box({.blocks = {data(10, 1)}, .record_count = 65535}), true, "Trip Log",
     65535, 88},
    {"big_endian_fields", box_at(0x00010203, 0x0102), true, "Trip Log", 0x0102, 0x00010203},
    {"block_header_ends_the_file", box_at(200, 1).substr(0, 208), true, "Trip Log", 1, 200},
    {"block_header_cut_short", box_at(200, 1).substr(0, 207), false},
    {"first_offset_at_the_end", make_box({.blocks = {data(10, 1)}, .first_offset = 106}), false},
    {"first_offset_beyond_the_end", make_box({.blocks = {data(10, 1)}, .first_offset = 5000}), false},
    {"first_offset_largest", make_box({.blocks = {data(10, 1)}, .first_offset = 0xffffffff}), false},
    {"name_of_five_letters", make_box({.name = "Trail", .blocks = {data(10, 1)}}), true, "Trail", 1, 88},
    {"name_of_32_bytes_without_nul", make_box({.name = name32, .blocks = {data(10, 1)}}), true, name32, 1,
     88},
    {"name_of_32_bytes_then_attributes", make_box({.name = name32, .attributes = 0xffff, .blocks = {data(10, 1)}}),
     true, name32, 1, 88},
    {"name_ends_at_first_nul", with_byte(make_box({.name = "ab-cd", .blocks = {data(10, 1)}}), 2, '\0'), true,
     "ab", 1, 88},
    {"empty_name", make_box({.name = "", .blocks = {data(10, 1)}}), true, "", 1, 88},
    {"name_taken_byte_for_byte", make_box({.name = "\xe9t\xe9/\x01:", .blocks = {data(10, 1)}}), true,
     "\xe9t\xe9/\x01:", 1, 88},
};

static void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class ReadBoxHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(ReadBoxHeader, DecidesAndDecodes) {
  const HeaderCase& c = GetParam();
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp.path("in.pdb"), c.bytes));
  std::FILE* in = std::fopen(tmp.path("in.pdb").c_str(), "rb");
  ASSERT_NE(nullptr, in);
  std::fseek(in, 17, SEEK_SET);  // any position will do
  BoxHeader header;
  bool is_box = read_box_header(in, &header);
  EXPECT_EQ(c.is_box, is_box);
  if (is_box && c.is_box) {
    EXPECT_EQ(c.db_name, header.db_name);
    EXPECT_EQ(c.record_count, header.record_count);
    EXPECT_EQ(c.first_offset, header.first_offset);
    EXPECT_EQ(long(c.first_offset), std::ftell(in)) << "left at block 0";
  }
  std::fclose(in);
}

#if !defined(_WIN32)
// The bytes through a pipe, fed by a process of its own: a stream that
// cannot seek. Closing it ends the writer too.
struct PipedBox {
  std::FILE* in = nullptr;
  pid_t writer = -1;
  explicit PipedBox(const std::string& bytes) {
    int ends[2];
    if (pipe(ends) != 0) return;
    writer = fork();
    if (writer == 0) {
      close(ends[0]);
      for (std::size_t done = 0; done < bytes.size();) {
        ssize_t put = write(ends[1], bytes.data() + done, bytes.size() - done);
        if (put <= 0) break;
        done += std::size_t(put);
      }
      _exit(0);
    }
    close(ends[1]);
    in = fdopen(ends[0], "rb");
  }
  ~PipedBox() {
    if (in) std::fclose(in);
    if (writer > 0) waitpid(writer, nullptr, 0);
  }
};

// Read forward, every file is what it is when read from a file.
TEST_P(ReadBoxHeader, DecidesAndDecodesReadForward) {
  const HeaderCase& c = GetParam();
  PipedBox box(c.bytes);
  ASSERT_NE(nullptr, box.in);
  BoxHeader header;
  bool is_box = read_box_header(box.in, &header);
  EXPECT_EQ(c.is_box, is_box);
  EXPECT_FALSE(std::ferror(box.in));
  if (is_box && c.is_box) {
    EXPECT_EQ(c.db_name, header.db_name);
    EXPECT_EQ(c.record_count, header.record_count);
    EXPECT_EQ(c.first_offset, header.first_offset);
  }
}

// Block 0 may start among the header's fields when the file can go back, but
// not when it is read forward.
TEST(ReadBoxHeaderForward, BlockAmongTheHeaderFieldsIsNoBox) {
  std::string bytes = make_box({.blocks = {data(10, 1)}, .first_offset = 40});
  bytes.replace(40, 4, "DBLK");
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp.path("in.pdb"), bytes));
  std::FILE* in = std::fopen(tmp.path("in.pdb").c_str(), "rb");
  ASSERT_NE(nullptr, in);
  BoxHeader header;
  EXPECT_TRUE(read_box_header(in, &header));
  std::fclose(in);
  PipedBox box(bytes);
  EXPECT_FALSE(read_box_header(box.in, &header));
  EXPECT_FALSE(std::ferror(box.in));
}
#endif

INSTANTIATE_TEST_SUITE_P(, ReadBoxHeader, testing::ValuesIn(header_cases), case_name<HeaderCase>);

// The three blocks of 4096, 4096 and 1000 data bytes, the last ending the file.
static const std::string block_a = data(4096, 1), block_b = data(4096, 2), block_c = data(1000, 3);
static std::string three_blocks(int record_count) {
  return make_box({.blocks = {block_a, block_b, block_c}, .record_count = record_count});
}

// A block other than the last holding 1000 bytes: the next unit runs on into
// block 2, and the one after it starts inside block 2's data.
static std::string short_middle_block() { return make_box({.blocks = {block_a, block_c, block_b}}); }

// Boxes of many blocks, read in more than one go: `count` blocks of 4096
// data bytes, the last of `last_size`, each with data of its own.
static std::vector<std::string> many_blocks(int count, std::size_t last_size) {
  std::vector<std::string> blocks;
  for (int i = 0; i < count; i++) blocks.push_back(data(i + 1 == count ? last_size : 4096, i));
  return blocks;
}

static std::string joined(const std::vector<std::string>& blocks, std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; i++) bytes += blocks[i];
  return bytes;
}

// The box with block `broken`'s signature spoiled.
static std::string spoiled_box(const std::vector<std::string>& blocks, std::size_t broken) {
  std::string bytes = make_box({.blocks = blocks});
  return with_byte(bytes, 78 + 8 * blocks.size() + 2 + 4104 * broken, 'd');
}

static std::vector<std::string> blocks_300() { return many_blocks(300, 1000); }
static std::vector<std::string> blocks_256() { return many_blocks(256, 4096); }
static std::vector<std::string> blocks_129() { return many_blocks(129, 0); }  // the second read: one empty block

// A row makes its box and the output it expects when it runs: GoogleTest
// makes every table when a test program starts, and ctest starts the program
// once for each case.
struct ExtractCase {
  std::string name;
  std::string (*box)();
  BoxCopy result;
  std::string (*output)();
};

static const ExtractCase extract_cases[] = {
    {"three_blocks", [] { return three_blocks(3); }, box_copied, [] { return block_a + block_b + block_c; }},
    {"count_beyond_the_blocks", [] { return three_blocks(4); }, box_damaged,
     [] { return block_a + block_b + block_c; }},
    {"count_below_the_blocks", [] { return three_blocks(2); }, box_copied, [] { return block_a + block_b; }},
    {"count_zero", [] { return three_blocks(0); }, box_copied, [] { return std::string(); }},
    {"last_block_full", [] { return make_box({.blocks = {block_a, block_b}}); }, box_copied,
     [] { return block_a + block_b; }},
    {"last_block_empty", [] { return make_box({.blocks = {block_a, ""}}); }, box_copied, [] { return block_a; }},
    {"bytes_after_last_block_are_data", [] { return make_box({.blocks = {block_a, block_c}}) + "tail"; },
     box_copied, [] { return block_a + block_c + "tail"; }},
    {"last_unit_of_7_bytes", [] { return make_box({.blocks = {block_a}, .record_count = 2}) + "DBLK123"; },
     box_damaged, [] { return block_a; }},
    {"short_middle_block", short_middle_block, box_damaged,
     [] { return block_a + block_c + "DBLK" + std::string("\0\0\x10\0", 4) + block_b.substr(0, 4096 - 1008); }},
    {"block_header_tail_not_examined", [] { return with_byte(make_box({.blocks = {block_c}}), 88 + 5, '\xff'); },
     box_copied, [] { return block_c; }},
    {"many_blocks", [] { return make_box({.blocks = blocks_300()}); }, box_copied,
     [] { return joined(blocks_300(), 300); }},
    {"many_blocks_count_below", [] { return make_box({.blocks = blocks_300(), .record_count = 130}); }, box_copied,
     [] { return joined(blocks_300(), 130); }},
    {"many_full_blocks_count_beyond", [] { return make_box({.blocks = blocks_256(), .record_count = 257}); },
     box_damaged, [] { return joined(blocks_256(), 256); }},
    {"many_blocks_last_read_an_empty_block", [] { return make_box({.blocks = blocks_129()}); }, box_copied,
     [] { return joined(blocks_129(), 129); }},
    {"many_blocks_damaged_at_127", [] { return spoiled_box(blocks_300(), 127); }, box_damaged,
     [] { return joined(blocks_300(), 127); }},
    {"many_blocks_damaged_at_128", [] { return spoiled_box(blocks_300(), 128); }, box_damaged,
     [] { return joined(blocks_300(), 128); }},
    {"many_blocks_damaged_at_299", [] { return spoiled_box(blocks_300(), 299); }, box_damaged,
     [] { return joined(blocks_300(), 299); }},
    {"many_blocks_unit_200_of_7_bytes",
     [] {
       const std::vector<std::string> blocks = blocks_256();
       return make_box({.blocks = {blocks.begin(), blocks.begin() + 200}, .record_count = 201}) + "DBLK123";
     },
     box_damaged, [] { return joined(blocks_256(), 200); }},
};

static void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.name; }

class ExtractBox : public testing::TestWithParam<ExtractCase> {};

// Extracts the case's box into `out`, then closes both streams.
static BoxCopy extract_into(const TempDir& tmp, const ExtractCase& c, std::FILE* out) {
  EXPECT_TRUE(write_file(tmp.path("in.pdb"), c.box()));
  std::FILE* in = std::fopen(tmp.path("in.pdb").c_str(), "rb");
  EXPECT_TRUE(in && out);
  BoxHeader header;
  EXPECT_TRUE(in && read_box_header(in, &header));
  BoxCopy copy = in && out ? extract_box(in, header, out) : box_write_failed;
  if (out) std::fclose(out);
  if (in) std::fclose(in);
  return copy;
}

TEST_P(ExtractBox, CopiesTheData) {
  const ExtractCase& c = GetParam();
  TempDir tmp;
  EXPECT_EQ(c.result, extract_into(tmp, c, std::fopen(tmp.path("out").c_str(), "wb")));
  EXPECT_EQ(c.output(), read_file(tmp.path("out")));
}

#if !defined(_WIN32)
// An output stream without a descriptor takes the data through the stream.
TEST_P(ExtractBox, CopiesTheDataIntoAMemoryStream) {
  const ExtractCase& c = GetParam();
  TempDir tmp;
  char* bytes = nullptr;
  std::size_t size = 0;
  EXPECT_EQ(c.result, extract_into(tmp, c, open_memstream(&bytes, &size)));
  EXPECT_EQ(c.output(), std::string(bytes ? bytes : "", size));
  std::free(bytes);
}
#endif

#if !defined(_WIN32)
TEST_P(ExtractBox, CopiesTheDataReadForward) {
  const ExtractCase& c = GetParam();
  TempDir tmp;
  PipedBox box(c.box());
  std::FILE* out = std::fopen(tmp.path("out").c_str(), "wb");
  ASSERT_TRUE(box.in && out);
  BoxHeader header;
  ASSERT_TRUE(read_box_header(box.in, &header));
  EXPECT_EQ(c.result, extract_box(box.in, header, out));
  std::fclose(out);
  EXPECT_EQ(c.output(), read_file(tmp.path("out")));
}
#endif

INSTANTIATE_TEST_SUITE_P(, ExtractBox, testing::ValuesIn(extract_cases), case_name<ExtractCase>);

#if defined(__GLIBC__)
// A box whose reads fail with EIO from byte `fails_at` on, as a bad disk's
// would: a stream of glibc's own (fopencookie), which can seek.
struct FailingBox {
  std::string bytes;
  std::size_t fails_at;
  std::size_t position = 0;
  bool seeks_fail = false;  // every seek but to the start fails with EIO
};

static ssize_t failing_read(void* cookie, char* buffer, std::size_t size) {
  FailingBox& box = *static_cast<FailingBox*>(cookie);
  if (box.position >= box.fails_at) {
    errno = EIO;
    return -1;
  }
  std::size_t n = std::min({size, box.fails_at - box.position, box.bytes.size() - box.position});
  std::memcpy(buffer, box.bytes.data() + box.position, n);
  box.position += n;
  return ssize_t(n);
}

static int failing_seek(void* cookie, off64_t* offset, int whence) {
  FailingBox& box = *static_cast<FailingBox*>(cookie);
  if (box.seeks_fail && !(whence == SEEK_SET && *offset == 0)) {
    errno = EIO;
    return -1;
  }
  off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? off64_t(box.position) : off64_t(box.bytes.size());
  if (base + *offset < 0) return -1;
  box.position = std::size_t(base + *offset);
  *offset = off64_t(box.position);
  return 0;
}

static std::FILE* open_failing(FailingBox& box) {
  cookie_io_functions_t calls = {failing_read, nullptr, failing_seek, nullptr};
  return fopencookie(&box, "rb", calls);
}

// A read error in the header is no sign of a file that is no box: the
// stream's error tells the caller that the box cannot be read.
TEST(ReadBoxHeaderFailure, ReadErrorIsKept) {
  for (std::size_t fails_at : {std::size_t(0), std::size_t(50), std::size_t(106)}) {
    SCOPED_TRACE(fails_at);
    FailingBox box{three_blocks(3), fails_at};  // block 0 from 104
    std::FILE* in = open_failing(box);
    ASSERT_NE(nullptr, in);
    BoxHeader header;
    errno = 0;
    EXPECT_FALSE(read_box_header(in, &header));
    EXPECT_TRUE(std::ferror(in));
    EXPECT_EQ(EIO, errno);
    std::fclose(in);
  }
}

// A seek that fails is no sign of a file that is no box either: the header
// keeps its errno, for the caller to say that the box cannot be read.
TEST(ReadBoxHeaderFailure, SeekErrorIsKept) {
  FailingBox box{three_blocks(3), std::size_t(-1)};
  box.seeks_fail = true;
  std::FILE* in = open_failing(box);
  ASSERT_NE(nullptr, in);
  std::setvbuf(in, nullptr, _IONBF, 0);  // no seek is served from a buffer
  BoxHeader header;
  EXPECT_FALSE(read_box_header(in, &header));
  EXPECT_EQ(EIO, header.seek_error);
  std::fclose(in);
}

// A read error in a block is damage, even in the last block, which a short
// read would only shorten: what came before the error is written.
TEST(ExtractBoxFailure, ReadErrorIsDamage) {
  FailingBox box{three_blocks(3), 9000};  // in block 2, whose data starts at 8320
  std::FILE* in = open_failing(box);
  ASSERT_NE(nullptr, in);
  TempDir tmp;
  std::FILE* out = std::fopen(tmp.path("out").c_str(), "wb");
  BoxHeader header;
  ASSERT_TRUE(read_box_header(in, &header));
  EXPECT_EQ(box_damaged, extract_box(in, header, out));
  std::fclose(out);
  std::fclose(in);
  EXPECT_EQ(block_a + block_b + block_c.substr(0, 9000 - 8320), read_file(tmp.path("out")));
}
#endif

// Outputs that refuse data: a stream open only for reading refuses at once, a
// full device when the buffer is flushed.
struct WriteFailureCase {
  std::string name;
  std::FILE* (*open_output)(const TempDir& tmp);
  std::string (*box)();  // made when the case runs
  bool stops_early;      // the copy stops at the failure, long before the box's end
};

static std::FILE* read_only_stream(const TempDir& tmp) {
  write_file(tmp.path("out"), "");
  return std::fopen(tmp.path("out").c_str(), "rb");
}

static std::FILE* full_device(const TempDir&) { return std::fopen("/dev/full", "wb"); }

static const WriteFailureCase write_failure_cases[] = {
    {"read_only_stream", read_only_stream, [] { return make_box({.blocks = blocks_300()}); }, true},
    {"full_device_refusing_a_block", full_device, [] { return three_blocks(3); }, false},
    {"full_device_refusing_the_flush", full_device, [] { return make_box({.blocks = {block_c}}); }, false},
};

static void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.name; }

class ExtractBoxWriteFailure : public testing::TestWithParam<WriteFailureCase> {};

TEST_P(ExtractBoxWriteFailure, StopsAndSaysSo) {
  const WriteFailureCase& c = GetParam();
  TempDir tmp;
  std::FILE* out = c.open_output(tmp);
  if (!out) GTEST_SKIP() << "no such output on this system";
  const std::string box = c.box();
  ASSERT_TRUE(write_file(tmp.path("in.pdb"), box));
  std::FILE* in = std::fopen(tmp.path("in.pdb").c_str(), "rb");
  BoxHeader header;
  ASSERT_TRUE(read_box_header(in, &header));
  EXPECT_EQ(box_write_failed, extract_box(in, header, out));
  if (c.stops_early) {
    EXPECT_GT(long(box.size()) / 2, std::ftell(in));
  }
  std::fclose(in);
  std::fclose(out);
}

INSTANTIATE_TEST_SUITE_P(, ExtractBoxWriteFailure, testing::ValuesIn(write_failure_cases),
                         case_name<WriteFailureCase>);
