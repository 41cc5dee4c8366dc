// box_maker.h - builds box files byte by byte, for the tests and the fixture tool.
//
// make_box lays out a Palm database header, a full record list and the
// blocks back to back, as a box writer would; each field of BoxPlan can be
// bent to make a broken box.
//
//   std::string bytes = make_box({.name = "Trip Log", .blocks = {data(4096, 1), data(1000, 2)}});
//   std::string bad = make_box({.blocks = {data(10, 1)}, .signature = "dblk"});
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BoxPlan {
  std::string name = "Trip Log";         // stored in the 32-byte field, NULs after it
  uint16_t attributes = 0x0080;          // the file-stream bit
  std::vector<std::string> blocks = {};  // the data of each block
  std::string signature = "DBLK";        // of every block
  int record_count = -1;                 // -1: the number of blocks
  int64_t first_offset = -1;             // -1: where block 0 really starts
};

inline void put_big_endian(std::string& bytes, std::size_t at, uint32_t value, int size) {
  for (int i = 0; i < size; i++) bytes[at + std::size_t(i)] = char(value >> (8 * (size - 1 - i)) & 0xff);
}

inline std::string make_box(const BoxPlan& plan) {
  const std::size_t count = plan.blocks.size();
  // Header, record list and two pad bytes; without blocks the list keeps one
  // entry, so that there is a first offset to write.
  std::string bytes(78 + 8 * (count > 0 ? count : 1) + 2, '\0');
  bytes.replace(0, plan.name.size() < 32 ? plan.name.size() : 32, plan.name.substr(0, 32));
  put_big_endian(bytes, 32, plan.attributes, 2);
  bytes.replace(60, 8, "DataTnvl");  // type and creator
  put_big_endian(bytes, 76, uint32_t(plan.record_count < 0 ? int(count) : plan.record_count), 2);
  for (std::size_t i = 0; i < count; i++) {
    put_big_endian(bytes, 78 + 8 * i, uint32_t(bytes.size()), 4);
    put_big_endian(bytes, 78 + 8 * i + 5, uint32_t(i + 1), 3);  // unique id
    std::string header = plan.signature + std::string(4, '\0');
    put_big_endian(header, 4, uint32_t(plan.blocks[i].size()), 4);
    bytes += header + plan.blocks[i];
  }
  if (count == 0) put_big_endian(bytes, 78, uint32_t(bytes.size()), 4);
  if (plan.first_offset >= 0) put_big_endian(bytes, 78, uint32_t(plan.first_offset), 4);
  return bytes;
}

// `size` bytes of a repeating pattern that differs with `seed`.
inline std::string data(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i++) bytes[i] = char((i * 7 + std::size_t(seed) * 31) % 251);
  return bytes;
}

// Readable lines of text, `size` bytes in all: the carried file of the sample box.
inline std::string route_text(std::size_t size) {
  std::string text;
  for (int leg = 1; text.size() < size; leg++)
    text += "leg " + std::to_string(leg) + ": " + std::to_string(leg * 37 % 1000) + " m north, " +
            std::to_string(leg * 53 % 1000) + " m east\n";
  text.resize(size);
  if (size > 0) text.back() = '\n';
  return text;
}
