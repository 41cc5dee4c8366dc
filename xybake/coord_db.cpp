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

void write_be32(std::FILE* stream, int32_t value) {
  uint32_t bits = uint32_t(value);
  unsigned char bytes[4] = {uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)};
  std::fwrite(bytes, 1, sizeof bytes, stream);
}

void write_database(const CoordList& list, std::FILE* stream) {
  write_be32(stream, list.count);
  // The records follow the count, the table and the end word without a gap.
  // append_entry keeps the whole file below 2^31 bytes, so offsets fit.
  uint32_t offset = 4 * (uint32_t(list.count) + 2);
  for (const CoordEntry* entry = list.head; entry; entry = entry->next) {
    write_be32(stream, int32_t(offset));
    offset += uint32_t(std::strlen(entry->name)) + 9;
  }
  write_be32(stream, 0);
  for (const CoordEntry* entry = list.head; entry; entry = entry->next) {
    write_be32(stream, entry->x);
    write_be32(stream, entry->y);
    std::fwrite(entry->name, 1, std::strlen(entry->name) + 1, stream);  // with its 0 byte
  }
}
