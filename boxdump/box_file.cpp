// box_file.cpp - recognising a box and copying out the file it carries.
#include "box_file.h"

#include <cstring>

static const unsigned char block_signature[4] = {'D', 'B', 'L', 'K'};

static uint16_t big_endian_16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }

static uint32_t big_endian_32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Moves to an absolute offset; an offset past 2 GiB must work on 32-bit
// Windows too, where long has 32 bits.
static bool seek_to(std::FILE* in, uint32_t offset) {
#ifdef _WIN32
  return fseeko64(in, int64_t(offset), SEEK_SET) == 0;
#else
  return fseeko(in, off_t(offset), SEEK_SET) == 0;
#endif
}

static bool read_exactly(std::FILE* in, unsigned char* bytes, std::size_t count) {
  return std::fread(bytes, 1, count, in) == count;
}

static bool is_block_start(const unsigned char* bytes) {
  return std::memcmp(bytes, block_signature, sizeof block_signature) == 0;
}

bool read_box_header(std::FILE* in, BoxHeader* header) {
  // Offsets 0 to 81: name, attributes, the unread rest, record count and
  // the offset of record 0, read in one go.
  unsigned char fields[82];
  if (!seek_to(in, 0) || !read_exactly(in, fields, sizeof fields)) return false;
  header->attributes = big_endian_16(fields + 32);
  header->record_count = big_endian_16(fields + 76);
  header->first_offset = big_endian_32(fields + 78);
  std::size_t name_size = 0;
  while (name_size < 32 && fields[name_size] != 0) name_size++;
  std::memcpy(header->db_name, fields, name_size);
  header->db_name[name_size] = '\0';

  unsigned char block[box_block_header_size];
  if (!seek_to(in, header->first_offset) || !read_exactly(in, block, sizeof block)) return false;
  if (!(header->attributes & 0x0080)) return false;
  if (!is_block_start(block)) return false;
  return seek_to(in, header->first_offset);
}

BoxCopy extract_box(std::FILE* in, uint16_t record_count, std::FILE* out) {
  unsigned char unit[box_unit_size];
  BoxCopy result = box_copied;
  for (unsigned block = 0; block < record_count; block++) {
    std::size_t n = std::fread(unit, 1, sizeof unit, in);
    if (n < box_block_header_size || !is_block_start(unit)) {
      result = box_damaged;
      break;
    }
    std::size_t data_size = n - box_block_header_size;
    if (std::fwrite(unit + box_block_header_size, 1, data_size, out) != data_size || std::ferror(out))
      return box_write_failed;
  }
  // Buffered data that cannot be written is a failed write as well.
  if (std::fflush(out) != 0 || std::ferror(out)) return box_write_failed;
  return result;
}
