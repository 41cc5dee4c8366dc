// xy_builder.h - coordinate databases built the plain way in tests, to hold
// what xybake writes against.
//
//   std::string db = xy_database({{"Pier", 320, 120}, {"North Gate", 80, -240}});
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct XyPoint {
  std::string name;
  int32_t x, y;
};

inline void put_be32(std::string& out, int32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char(uint32_t(value) >> shift & 0xFF));
}

// The database of the points, big-endian: count, one offset a record, the
// end word 0, then each record's x, y and NUL-terminated name.
inline std::string xy_database(const std::vector<XyPoint>& points) {
  std::string out;
  put_be32(out, int32_t(points.size()));
  int32_t offset = int32_t(4 * (points.size() + 2));
  for (const XyPoint& p : points) {
    put_be32(out, offset);
    offset += int32_t(p.name.size() + 9);
  }
  put_be32(out, 0);
  for (const XyPoint& p : points) {
    put_be32(out, p.x);
    put_be32(out, p.y);
    out += p.name;
    out.push_back('\0');
  }
  return out;
}
