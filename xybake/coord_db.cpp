// coord_db.cpp - the entry list and the big-endian database writer.
#include "coord_db.h"

#include <cstddef>
#include <cstring>

#include "fatal.h"
#include "platform.h"

// Bytes a record adds to the file: its offset slot, x, y, the name and its 0.
static uint64_t record_cost(std::size_t name_length) { return 4 + 9 + uint64_t(name_length); }

// A block's header; its entries follow it.
struct EntryBlock {
  EntryBlock* next;  // the block made before this one
  std::size_t size;  // bytes, the header included
};

// Blocks start small, so a short list costs little, and double up to 2 MiB:
// a million entries take a few dozen calls to the allocator.
constexpr std::size_t first_block_size = 16 << 10;
constexpr std::size_t largest_block_size = 2 << 20;
constexpr std::size_t entry_alignment = alignof(CoordEntry);

static constexpr std::size_t aligned(std::size_t bytes) {
  return (bytes + entry_alignment - 1) / entry_alignment * entry_alignment;
}

static constexpr std::size_t block_header_size = aligned(sizeof(EntryBlock));

// A new block of `size` bytes; null when there is no memory.
static EntryBlock* new_block(std::size_t size) {
  // The largest blocks take a huge page each where the system offers them: a
  // million entries then fault in a few dozen pages instead of thousands.
  EntryBlock* block = static_cast<EntryBlock*>(allocate_large(size));
  if (block) block->size = size;
  return block;
}

static char* block_space(EntryBlock* block) { return reinterpret_cast<char*>(block) + block_header_size; }

// An entry bigger than a quarter of the largest block gets a block of its own,
// linked behind the newest one, whose free space stays in use.
static void* carve_alone(CoordList& list, std::size_t bytes) {
  EntryBlock* block = new_block(block_header_size + bytes);
  if (!block) return nullptr;
  EntryBlock** link = list.blocks ? &list.blocks->next : &list.blocks;
  block->next = *link;
  *link = block;
  return block_space(block);
}

// `bytes` for an entry, from the newest block or from a new one.
static void* carve(CoordList& list, std::size_t bytes) {
  bytes = aligned(bytes);
  if (bytes > largest_block_size / 4) return carve_alone(list, bytes);
  if (bytes > list.free_bytes) {
    std::size_t size = list.blocks ? 2 * list.blocks->size : first_block_size;
    if (size > largest_block_size || size - block_header_size < bytes) size = largest_block_size;
    EntryBlock* block = new_block(size);
    if (!block) return nullptr;
    block->next = list.blocks;
    list.blocks = block;
    list.free_space = block_space(block);
    list.free_bytes = block->size - block_header_size;
  }
  void* memory = list.free_space;
  list.free_space += bytes;
  list.free_bytes -= bytes;
  return memory;
}

void append_entry(CoordList& list, const char* name, int32_t x, int32_t y) {
  append_entry(list, name, std::strlen(name), x, y);
}

void append_entry(CoordList& list, const char* name, std::size_t length, int32_t x, int32_t y) {
  uint64_t file_size = list.file_size + record_cost(length);
  if (file_size > max_database_size) fatal("xybake: Error: coordinate database too large\n");
  void* memory = carve(list, offsetof(CoordEntry, name) + length + 1);
  if (!memory) fatal("Not enough memory\n");
  CoordEntry* entry = static_cast<CoordEntry*>(memory);
  entry->next = nullptr;
  entry->x = x;
  entry->y = y;
  entry->length = uint32_t(length);  // below max_database_size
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
  EntryBlock* block = list.blocks;
  while (block) {
    EntryBlock* next = block->next;
    release_large(block, block->size);
    block = next;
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

// The database goes out in blocks of 64 KiB, a stream call for thousands of
// records.
struct BlockWriter {
  std::FILE* stream;
  std::size_t used;
  unsigned char bytes[64 << 10];
};

static BlockWriter writer;

static void flush_block() {
  std::fwrite(writer.bytes, 1, writer.used, writer.stream);
  writer.used = 0;
}

// Room for `count` more bytes in the block; false when they cannot fit even
// in an empty one.
static bool make_room(std::size_t count) {
  if (count > sizeof writer.bytes - writer.used) flush_block();
  return count <= sizeof writer.bytes;
}

static void put_word(int32_t value) {
  make_room(4);
  put_be32(writer.bytes + writer.used, value);
  writer.used += 4;
}

static void put_offsets(const CoordList& list) {
  // The records follow the count, the table and the end word without a gap.
  // append_entry keeps the whole file below 2^31 bytes, so offsets fit.
  uint32_t offset = 4 * (uint32_t(list.count) + 2);
  for (const CoordEntry* entry = list.head; entry; entry = entry->next) {
    put_word(int32_t(offset));
    offset += entry->length + 9;
  }
}

static void put_record(const CoordEntry* entry) {
  std::size_t name_size = std::size_t(entry->length) + 1;  // with its 0 byte
  put_word(entry->x);
  put_word(entry->y);
  if (make_room(name_size)) {
    std::memcpy(writer.bytes + writer.used, entry->name, name_size);
    writer.used += name_size;
  } else {
    std::fwrite(entry->name, 1, name_size, writer.stream);  // a name larger than a block
  }
}

void write_database(const CoordList& list, std::FILE* stream) {
  writer.stream = stream;
  writer.used = 0;
  put_word(list.count);
  put_offsets(list);
  put_word(0);  // the end word
  for (const CoordEntry* entry = list.head; entry; entry = entry->next) put_record(entry);
  flush_block();
}
