// fuzz_box.cpp - any bytes as a box, through read_box_header and extract_box.
//
// The file is a box exactly when it holds the 82 header bytes, the
// file-stream bit is set and 8 bytes at first_offset begin with "DBLK"; the
// header fields are those bytes. A box's output is the data of its 4104-byte
// units from first_offset on, up to record_count of them, stopping (damaged)
// at a unit shorter than 8 bytes or without "DBLK": never more than the input
// beyond one block header. The box itself is never changed.
#include <algorithm>
#include <cstring>
#include <string>

#include "box_file.h"
#include "fuzz_support.h"
#include "test_files.h"

struct Expected {
  bool is_box = false;
  std::string data;         // what extract_box must write
  bool damaged = false;
};

static bool is_dblk(const std::string& bytes, size_t at) { return bytes.compare(at, 4, "DBLK") == 0; }

static Expected expected_copy(const std::string& file) {
  Expected e;
  if (file.size() < 82) return e;
  uint16_t attributes = uint16_t(uint8_t(file[32]) << 8 | uint8_t(file[33]));
  uint16_t records = uint16_t(uint8_t(file[76]) << 8 | uint8_t(file[77]));
  uint64_t first = fuzz_be32(file, 78);
  if (first + 8 > file.size() || !(attributes & 0x0080) || !is_dblk(file, size_t(first))) return e;
  e.is_box = true;
  size_t at = size_t(first);
  for (unsigned k = 0; k < records; k++) {
    size_t n = std::min<size_t>(box_unit_size, file.size() - at);
    if (n < 8 || !is_dblk(file, at)) {
      e.damaged = true;
      break;
    }
    e.data.append(file, at + 8, n - 8);
    at += n;
  }
  return e;
}

static void check_header(const BoxHeader& header, const std::string& file) {
  size_t name_size = 0;
  while (name_size < 32 && file[name_size] != '\0') name_size++;
  fuzz_check(std::strlen(header.db_name) == name_size, "db_name length differs from the name field");
  fuzz_check(file.compare(0, name_size, header.db_name) == 0, "db_name differs from the name field");
  fuzz_check(header.record_count == (uint8_t(file[76]) << 8 | uint8_t(file[77])), "record count differs");
  fuzz_check(header.first_offset == fuzz_be32(file, 78), "first offset differs");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string box_path = fuzz_temp_path("box_in.pdb");
  static const std::string out_path = fuzz_temp_path("box_out");
  const std::string file(reinterpret_cast<const char*>(data), size);
  if (!write_file(box_path, file)) return 0;
  Expected expected = expected_copy(file);

  std::FILE* in = std::fopen(box_path.c_str(), "rb");
  if (!in) return 0;
  BoxHeader header;
  bool is_box = read_box_header(in, &header);
  fuzz_check(is_box == expected.is_box, "box test differs from the format");
  if (is_box) {
    check_header(header, file);
    std::FILE* out = std::fopen(out_path.c_str(), "wb");
    if (out) {
      BoxCopy copy = extract_box(in, header, out);
      std::fclose(out);
      fuzz_check(copy != box_write_failed, "write to a temporary file failed");
      fuzz_check((copy == box_damaged) == expected.damaged, "damage reported differently");
      std::string written = read_file(out_path);
      fuzz_check(written.size() + 8 <= size, "more output than the input's data");
      fuzz_check(written == expected.data, "output is not the blocks' data");
    }
  }
  std::fclose(in);
  fuzz_check(read_file(box_path) == file, "the box was changed");
  return 0;
}
