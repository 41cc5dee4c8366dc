// coord_db.cpp - the entry list and the big-endian database writer.
#include "coord_db.h"

#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>

void fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::exit(1);
}

// Bytes a record adds to the file: its offset slot, x, y, the name and its 0.
static uint64_t record_cost(std::size_t name_length) { return 4 + 9 + uint64_t(name_length); }

void append_entry(CoordList& list, const char* name, int32_t x, int32_t y) {
  std::size_t length = std::strlen(name);
  uint64_t file_size = list.file_size + record_cost(length);
  if (file_size > max_database_size) fatal("xybake: Error: coordinate database too large\n");
  void* memory = std::malloc(offsetof(CoordEntry, name) + length + 1);
  if (!memory) fatal("Not enough memory\n");
  CoordEntry* entry = static_cast<CoordEntry*>(memory);
  entry->next = nullptr;
  entry->x = x;
  entry->y = y;
  std::memcpy(entry->name, name, length + 1);
  if (list.tail) {
    list.tail->next = entry;
  } else {
    list.head = entry;
  }
  list.tail = entry;
  list.count++;
  list.file_size = file_size;
}

void free_list(CoordList& list) {
  CoordEntry* entry = list.head;
  while (entry) {
    CoordEntry* next = entry->next;
    std::free(entry);
    entry = next;
  }
  list = CoordList{};
}

// The value's bytes, most significant first, at `to`.
static void put_be32(unsigned char* to, int32_t value) {
  uint32_t bits = uint32_t(value);
  to[0] = uint8_t(bits >> 24);
  to[1] = uint8_t(bits >> 16);
  to[2] = uint8_t(bits >> 8);
  to[3] = uint8_t(bits);
}

void write_be32(std::FILE* stream, int32_t value) {
  unsigned char bytes[4];
  put_be32(bytes, value);
  std::fwrite(bytes, 1, sizeof bytes, stream);
}

// The offset table goes out in blocks: one stream call per thousand entries.
static void write_offsets(const CoordList& list, std::FILE* stream) {
  unsigned char block[4 * 1024];
  std::size_t used = 0;
  // The records follow the count, the table and the end word without a gap.
  // append_entry keeps the whole file below 2^31 bytes, so offsets fit.
  uint32_t offset = 4 * (uint32_t(list.count) + 2);
  for (const CoordEntry* entry = list.head; entry; entry = entry->next) {
    put_be32(block + used, int32_t(offset));
    used += 4;
    if (used == sizeof block) {
      std::fwrite(block, 1, used, stream);
      used = 0;
    }
    offset += uint32_t(std::strlen(entry->name)) + 9;
  }
  std::fwrite(block, 1, used, stream);
}

static void write_record(const CoordEntry* entry, std::FILE* stream) {
  unsigned char xy[8];
  put_be32(xy, entry->x);
  put_be32(xy + 4, entry->y);
  std::fwrite(xy, 1, sizeof xy, stream);
  std::fwrite(entry->name, 1, std::strlen(entry->name) + 1, stream);  // with its 0 byte
}

void write_database(const CoordList& list, std::FILE* stream) {
  write_be32(stream, list.count);
  write_offsets(list, stream);
  write_be32(stream, 0);
  for (const CoordEntry* entry = list.head; entry; entry = entry->next) write_record(entry, stream);
}
