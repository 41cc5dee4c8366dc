// line_scan.h - the line reader's two scans, in plain C++ for every machine
// and in SSE2 where the compiler targets it (x86-64; the 32-bit Windows build
// through -msse2). text_file.cpp takes the SSE2 pair where it is compiled and
// the plain pair elsewhere (arm64, s390x, ...); both give the same answers.
// The tests compile both where they can and hold each to the same table, so
// that the plain pair is checked on x86 as well.
//
//   std::size_t n = plain_scan::plain_run(chunk, avail);  // bytes before the first special one
//   const char* comma = plain_scan::find(line, length, ',');
//
// Only the plain pair keeps to the n or length bytes given. The SSE2 pair
// loads 64 bytes (plain_run) or 32 bytes (find) at a time and so may read up
// to 63 bytes past them, into the slack that the reader's buffers keep.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace line_scan {

constexpr char ctrl_z = 0x1A;

// The bytes that end a plain run: those that end or translate a line, and
// the NUL, so that a line made ready holds none.
static inline bool is_special(char c) { return c == '\n' || c == '\r' || c == ctrl_z || c == '\0'; }

}  // namespace line_scan

namespace plain_scan {

// Whether one of the 8 bytes of `word` is below 1B hex, TAB and the other
// control characters as well as every special byte. Exact, and so right
// whatever the order the bytes were loaded in: subtracting 1B from every
// byte sets the top bit of the lowest byte below 1B, which has no top bit of
// its own, and no byte borrows before that one.
static inline bool has_control_byte(uint64_t word) {
  constexpr uint64_t ones = 0x0101010101010101;
  constexpr uint64_t tops = 0x8080808080808080;
  return ((word - ones * (line_scan::ctrl_z + 1)) & ~word & tops) != 0;
}

// The top bit of every byte of `word` that is 0, and no other bit: a byte is
// 0 when neither its own top bit is set nor the sum of its low 7 bits and 7F
// reaches it, and no such sum carries into the next byte.
static inline uint64_t zero_bytes(uint64_t word) {
  constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7F;
  return ~(((word & low7) + low7) | word | low7);
}

// The top bit of every special byte of `word`.
static inline uint64_t special_bytes(uint64_t word) {
  constexpr uint64_t ones = 0x0101010101010101;
  return zero_bytes(word ^ ones * '\n') | zero_bytes(word ^ ones * '\r') |
         zero_bytes(word ^ ones * uint8_t(line_scan::ctrl_z)) | zero_bytes(word);
}

// The place in memory of the first byte marked in `bits` of a word loaded
// from memory: its lowest byte on a little-endian machine, its highest on a
// big-endian one.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "a machine of mixed byte order");
static inline std::size_t first_marked_byte(uint64_t bits) {
  if constexpr (std::endian::native == std::endian::little) return std::size_t(std::countr_zero(bits)) / 8;
  return std::size_t(std::countl_zero(bits)) / 8;
}

// The number of bytes before the first special one among the n at `from`:
// 8 at a time, and where a word holds a control byte, the place of its first
// special one, if any; the last few bytes one by one.
static inline std::size_t plain_run(const char* from, std::size_t n) {
  std::size_t i = 0;
  for (; n - i >= 8; i += 8) {
    uint64_t word;
    std::memcpy(&word, from + i, 8);
    if (!has_control_byte(word)) continue;
    if (const uint64_t special = special_bytes(word)) return i + first_marked_byte(special);
  }
  for (; i < n; i++)
    if (line_scan::is_special(from[i])) return i;
  return n;
}

// The first `c` among the `length` bytes at `line`, or null; the C library's
// memchr, which is vectorised for most machines.
static inline const char* find(const char* line, std::size_t length, char c) {
  return static_cast<const char*>(std::memchr(line, c, length));
}

}  // namespace plain_scan

#if defined(__SSE2__)
namespace sse2_scan {

// The bytes up to 1A hex (every special byte, and the other control
// characters, TAB among them) among the 64 at `from`, one bit each, lowest
// first: one unsigned compare per 16 bytes.
static inline uint64_t control_bits(const char* from) {
  const __m128i highest = _mm_set1_epi8(line_scan::ctrl_z);
  uint64_t bits = 0;
  for (int k = 0; k < 4; k++) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * k));
    __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(bytes, highest), bytes);
    bits |= uint64_t(unsigned(_mm_movemask_epi8(low))) << (16 * k);
  }
  return bits;
}

// The number of bytes before the first special one among the n at `from`.
// Most lines end within the first 64 bytes, so a line costs one step and no
// mispredicted branch.
static inline std::size_t plain_run(const char* from, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 64) {
    uint64_t hits = control_bits(from + i);
    if (n - i < 64) hits &= (uint64_t(1) << (n - i)) - 1;  // bytes past n do not count
    for (; hits; hits &= hits - 1) {
      const std::size_t at = i + std::size_t(std::countr_zero(hits));
      if (line_scan::is_special(from[at])) return at;
    }
  }
  return n;
}

// The first `c` among the `length` bytes at `line`, or null, 32 bytes a step.
static inline const char* find(const char* line, std::size_t length, char c) {
  const __m128i wanted = _mm_set1_epi8(c);
  for (std::size_t i = 0; i < length; i += 32) {
    const __m128i* at = reinterpret_cast<const __m128i*>(line + i);
    unsigned hits = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(at), wanted))) |
                    unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(at + 1), wanted))) << 16;
    // Bytes past the line do not count; chosen without a branch, which
    // lines of every length would mispredict.
    const std::size_t left = length - i < 32 ? length - i : 32;
    hits &= unsigned((uint64_t(1) << left) - 1);
    if (hits) return line + i + std::countr_zero(hits);
  }
  return nullptr;
}

}  // namespace sse2_scan
#endif
