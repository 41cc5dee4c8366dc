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

// Units are read many at a time into one fixed buffer. Each is checked where
// it lies and its data moved down behind the data of the units before it, so
// one write takes the data of the whole read. The data gathered never reaches
// the header of the next unit to check: after k units it ends at 4096 * k at
// most, and unit k starts at 4104 * k.
constexpr std::size_t units_per_read = 128;
static unsigned char units[units_per_read * box_unit_size];

// Checks the `count` units of a read that delivered `got` bytes and gathers
// their data at the start of the buffer; `data_size` is how much. False at a
// damaged unit, with the data of the units before it gathered.
static bool gather_data(std::size_t count, std::size_t got, std::size_t* data_size) {
  std::size_t gathered = 0;
  for (std::size_t k = 0; k < count; k++) {
    std::size_t start = k * box_unit_size;
    std::size_t n = got > start ? got - start : 0;  // what a read of this unit alone gives
    if (n > box_unit_size) n = box_unit_size;
    if (n < box_block_header_size || !is_block_start(units + start)) {
      *data_size = gathered;
      return false;
    }
    std::memmove(units + gathered, units + start + box_block_header_size, n - box_block_header_size);
    gathered += n - box_block_header_size;
  }
  *data_size = gathered;
  return true;
}

BoxCopy extract_box(std::FILE* in, uint16_t record_count, std::FILE* out) {
  BoxCopy result = box_copied;
  for (std::size_t left = record_count; left > 0 && result == box_copied;) {
    std::size_t count = left < units_per_read ? left : units_per_read;
    std::size_t got = std::fread(units, 1, count * box_unit_size, in);
    std::size_t data_size;
    if (!gather_data(count, got, &data_size)) result = box_damaged;
    if (std::fwrite(units, 1, data_size, out) != data_size || std::ferror(out)) return box_write_failed;
    left -= count;
  }
  // Buffered data that cannot be written is a failed write as well.
  if (std::fflush(out) != 0 || std::ferror(out)) return box_write_failed;
  return result;
}
