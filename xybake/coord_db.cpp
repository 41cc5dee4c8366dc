// coord_db.cpp - the entry list and the big-endian database writer.
#include "coord_db.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "fatal.h"
#include "platform.h"

// A block's header; its bytes follow it.
struct ByteBlock {
  ByteBlock* next;   // the block made after this one
  std::size_t size;  // bytes, the header included
  std::size_t used;  // bytes taken after the header
};

// Blocks start small, so a short list costs little, and double up to 2 MiB:
// a million entries take a few dozen calls to the allocator.
constexpr std::size_t first_block_size = 16 << 10;
constexpr std::size_t largest_block_size = 2 << 20;
constexpr std::size_t block_header_size = sizeof(ByteBlock);

static unsigned char* block_bytes(ByteBlock* block) {
  return reinterpret_cast<unsigned char*>(block) + block_header_size;
}

static std::size_t free_bytes(const ByteBlock* block) { return block->size - block_header_size - block->used; }

// A new block at the end of the chain with room for `bytes`; null when there
// is no memory. Kept out of line: the usual append finds room in the newest
// block and should not pay for this path's registers.
[[gnu::noinline]] static unsigned char* new_block(BlockChain& chain, std::size_t bytes) {
  ByteBlock* last = chain.last;
  std::size_t size = last ? 2 * last->size : first_block_size;
  if (size > largest_block_size) size = largest_block_size;
  if (size - block_header_size < bytes) size = block_header_size + bytes;  // a piece larger than a block
  // The largest blocks take a huge page each where the system offers them: a
  // million entries then fault in a few dozen pages instead of thousands.
  ByteBlock* block = static_cast<ByteBlock*>(allocate_large(size));
  if (!block) return nullptr;
  *block = ByteBlock{nullptr, size, 0};
  if (last) {
    last->next = block;
  } else {
    chain.first = block;
  }
  chain.last = block;
  return block_bytes(block);
}

// Room for `bytes` more at the end of the chain, in a new block when the
// newest has too little; null when there is no memory. The bytes are taken
// only by take(), so a failure leaves the chain as it was.
static unsigned char* room(BlockChain& chain, std::size_t bytes) {
  ByteBlock* last = chain.last;
  if (last && free_bytes(last) >= bytes) return block_bytes(last) + last->used;
  return new_block(chain, bytes);
}

static void take(BlockChain& chain, std::size_t bytes) { chain.last->used += bytes; }

static void free_chain(BlockChain& chain) {
  for (ByteBlock* block = chain.first; block;) {
    ByteBlock* next = block->next;
    release_large(block, block->size);
    block = next;
  }
  chain = BlockChain{};
}

// The value's bytes, most significant first, at `to`. The host's byte order
// is checked at compile time: a little-endian machine swaps them (the
// compiler makes this one byte swap instruction), a big-endian one stores
// them as they are. Writing the four bytes by shifts would need no check,
// but where two such values lie side by side g++ 12 merges them into one
// 8-byte store built by a dozen shifts.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "a machine of mixed byte order");
static void put_be32(unsigned char* to, int32_t value) {
  uint32_t bits = uint32_t(value);
  if constexpr (std::endian::native == std::endian::little)
    bits = bits >> 24 | (bits >> 8 & 0xFF00) | (bits << 8 & 0xFF0000) | bits << 24;
  std::memcpy(to, &bits, sizeof bits);
}

// Names shorter than this are copied as one fixed block, which takes no
// branch on the length: names of varying length would mispredict it.
constexpr std::size_t short_name = 32;

// The length byte of a name this long or longer; the writer measures the
// name again in its record. A list's names are shorter than a line.
constexpr std::size_t long_name = 255;

void append_entry(CoordList& list, const char* name, std::size_t length, int32_t x, int32_t y) {
  const std::size_t record_size = 9 + length;  // x, y, the name and its 0
  const uint64_t file_size = list.file_size + 4 + record_size;
  if (file_size > max_database_size) fatal("xybake: Error: coordinate database too large\n");
  // Room for the fixed block too; the next record covers what it adds.
  unsigned char* record = room(list.records, record_size < 8 + short_name ? 8 + short_name : record_size);
  unsigned char* length_byte = record ? room(list.lengths, 1) : nullptr;
  if (!length_byte) fatal("Not enough memory\n");
  *length_byte = uint8_t(length < long_name ? length : long_name);
  put_be32(record, x);
  put_be32(record + 4, y);
  if (length < short_name) {
    std::memcpy(record + 8, name, short_name);
  } else {
    std::memcpy(record + 8, name, length);
  }
  record[8 + length] = 0;
  take(list.records, record_size);
  take(list.lengths, 1);
  list.count++;
  list.file_size = file_size;
}

void free_list(CoordList& list) {
  free_chain(list.records);
  free_chain(list.lengths);
  list = CoordList{};
}

void write_be32(std::FILE* stream, int32_t value) {
  unsigned char bytes[4];
  put_be32(bytes, value);
  std::fwrite(bytes, 1, sizeof bytes, stream);
}

// The count, the offset table and the end word are composed here, 64 KiB at
// a time: the program's one output buffer (the records need none).
static unsigned char head[64 << 10];

// Walks the records in order, as the length bytes tell where each ends.
struct RecordCursor {
  const ByteBlock* block;
  std::size_t at;  // the record's first byte in the block
};

// The length of the name of the record at the cursor, from its length byte;
// moves the cursor to the next record.
static std::size_t name_length(RecordCursor& cursor, uint8_t length_byte) {
  const unsigned char* record = block_bytes(const_cast<ByteBlock*>(cursor.block)) + cursor.at;
  std::size_t length = length_byte < long_name ? length_byte : std::strlen(reinterpret_cast<const char*>(record + 8));
  cursor.at += 9 + length;
  if (cursor.at == cursor.block->used) cursor = RecordCursor{cursor.block->next, 0};  // records never straddle blocks
  return length;
}

// Writes the count, each record's offset and the end word.
static void write_head(const CoordList& list, std::FILE* stream) {
  // The records follow the count, the table and the end word without a gap;
  // append_entry keeps the whole file below 2^31 bytes, so offsets fit.
  uint32_t offset = 4 * (uint32_t(list.count) + 2);
  RecordCursor cursor{list.records.first, 0};
  std::size_t used = 0;
  put_be32(head, list.count);
  used += 4;
  for (ByteBlock* block = list.lengths.first; block; block = block->next) {
    const unsigned char* lengths = block_bytes(block);
    for (std::size_t i = 0; i < block->used; i++) {
      if (used == sizeof head) {
        std::fwrite(head, 1, used, stream);
        used = 0;
      }
      put_be32(head + used, int32_t(offset));
      used += 4;
      offset += uint32_t(9 + name_length(cursor, lengths[i]));
    }
  }
  if (used == sizeof head) {
    std::fwrite(head, 1, used, stream);
    used = 0;
  }
  put_be32(head + used, 0);  // the end word
  std::fwrite(head, 1, used + 4, stream);
}

void write_database(const CoordList& list, std::FILE* stream) {
  write_head(list, stream);
  for (ByteBlock* block = list.records.first; block; block = block->next)
    std::fwrite(block_bytes(block), 1, block->used, stream);
}
