// box_file.cpp - recognising a box and copying out the file it carries.
#include "box_file.h"

#include <cerrno>
#include <cstring>

#include "platform.h"

static const unsigned char block_signature[4] = {'D', 'B', 'L', 'K'};

static uint16_t big_endian_16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }

static uint32_t big_endian_32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// An offset past 2 GiB must work on 32-bit Windows too, where long has 32 bits.
static bool seek_to(std::FILE* in, uint32_t offset) { return stream_seek(in, int64_t(offset)); }

static bool read_exactly(std::FILE* in, unsigned char* bytes, std::size_t count) {
  return std::fread(bytes, 1, count, in) == count;
}

static bool is_block_start(const unsigned char* bytes) {
  return std::memcmp(bytes, block_signature, sizeof block_signature) == 0;
}

// Passes over `count` bytes by reading them: a stream that cannot seek.
static bool skip_forward(std::FILE* in, uint32_t count) {
  unsigned char scrap[4096];
  for (uint32_t left = count; left > 0;) {
    std::size_t n = left < sizeof scrap ? left : sizeof scrap;
    if (!read_exactly(in, scrap, n)) return false;
    left -= uint32_t(n);
  }
  return true;
}

bool read_box_header(std::FILE* in, BoxHeader* header) {
  // Offsets 0 to 81: name, attributes, the unread rest, record count and
  // the offset of record 0, read in one go; from where the stream stands when
  // it cannot seek (it has just been opened).
  unsigned char fields[82];
  header->seek_error = 0;
  header->read_forward = !seek_to(in, 0);
  if (!read_exactly(in, fields, sizeof fields)) return false;
  header->attributes = big_endian_16(fields + 32);
  header->record_count = big_endian_16(fields + 76);
  header->first_offset = big_endian_32(fields + 78);
  std::size_t name_size = 0;
  while (name_size < 32 && fields[name_size] != 0) name_size++;
  std::memcpy(header->db_name, fields, name_size);
  header->db_name[name_size] = '\0';

  unsigned char* block = header->block_start;
  if (header->read_forward) {
    // What has been read cannot be read again: block 0 must follow the fields.
    if (header->first_offset < sizeof fields || !skip_forward(in, header->first_offset - sizeof fields)) return false;
  } else if (!seek_to(in, header->first_offset)) {
    header->seek_error = errno;
    return false;
  }
  if (!read_exactly(in, block, box_block_header_size)) return false;
  if (!(header->attributes & 0x0080)) return false;
  if (!is_block_start(block)) return false;
  if (header->read_forward || seek_to(in, header->first_offset)) return true;
  header->seek_error = errno;
  return false;
}

// Units are read many at a time into one fixed buffer and checked where they
// lie; the data of the checked ones goes out with one write. Measured by W7
// and BM_ExtractBox beside BM_PlainUnitCopy (bench/findings.md); the
// ExtractBox table holds it to the data of the box's blocks.
constexpr std::size_t units_per_read = 128;
static unsigned char units[units_per_read * box_unit_size];

// The data of each checked unit of the buffer.
static Piece pieces[units_per_read];

// Checks the `count` units of a read that delivered `got` bytes and notes the
// data of each in `pieces`; `piece_count` is how many. False at a damaged
// unit, with the units before it noted.
static bool check_units(std::size_t count, std::size_t got, std::size_t* piece_count) {
  std::size_t k = 0;
  for (; k < count; k++) {
    std::size_t start = k * box_unit_size;
    std::size_t n = got > start ? got - start : 0;  // what a read of this unit alone gives
    if (n > box_unit_size) n = box_unit_size;
    if (n < box_block_header_size || !is_block_start(units + start)) break;
    pieces[k] = {units + start + box_block_header_size, n - box_block_header_size};
  }
  *piece_count = k;
  return k == count;
}

BoxCopy extract_box(std::FILE* in, const BoxHeader& header, std::FILE* out) {
  // The pieces go to the output's file directly, after whatever the stream holds.
  if (std::fflush(out) != 0) return box_write_failed;
  // Read forward, block 0's header came with the box's header.
  std::size_t kept = header.read_forward ? box_block_header_size : 0;
  std::memcpy(units, header.block_start, kept);
  BoxCopy result = box_copied;
  for (std::size_t left = header.record_count; left > 0 && result == box_copied;) {
    std::size_t count = left < units_per_read ? left : units_per_read;
    std::size_t got = kept + std::fread(units + kept, 1, count * box_unit_size - kept, in);
    kept = 0;
    std::size_t piece_count;
    // A read error is damage too: the units that came before it are copied.
    if (!check_units(count, got, &piece_count) || std::ferror(in)) result = box_damaged;
    if (!write_pieces(out, pieces, piece_count)) return box_write_failed;
    left -= count;
  }
  // Buffered data that cannot be written is a failed write as well.
  if (std::fflush(out) != 0 || std::ferror(out)) return box_write_failed;
  return result;
}
