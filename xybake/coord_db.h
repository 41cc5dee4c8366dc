// coord_db.h - the coordinate database: named points kept in input order and
// written as one big-endian file.
//
// The reader appends one entry per data line; once the whole list is in
// memory the writer emits it, because the offset table needs every name's
// length before the first record can be written.
//
//   CoordList list;
//   append_entry(list, "Pier", 320, 120);       // fatal on no memory or a too large file
//   write_database(list, out);                  // out is an open binary stream
//
// File layout, every integer 32 bits, big-endian, no alignment:
//   offset     size   what
//   0          4      count N
//   4          4*N    offset of each record from the start of the file
//   4+4*N      4      end word, always 0
//   8+4*N      ...    N records back to back: x, y, the name's bytes, one 0 byte
//                     (a record is 9 bytes plus its name)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// One named point. The name lives in the same allocation, right behind the
// fixed fields, so an entry costs one allocation.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"  // the trailing name array
#endif
struct CoordEntry {
  CoordEntry* next;  // the following entry in input order, or null
  int32_t x;
  int32_t y;
  uint32_t length;  // the name's bytes, its NUL not counted; the writer needs it twice
  char name[];      // NUL-terminated, exactly as it stood in the list
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Entries are carved from large blocks, a few calls to the allocator for a
// million entries; each still holds its own name.
struct EntryBlock;

struct CoordList {
  CoordEntry* head = nullptr;
  CoordEntry* tail = nullptr;
  int32_t count = 0;
  uint64_t file_size = 8;  // bytes of the database for the entries so far
  EntryBlock* blocks = nullptr;  // every block of the list, the newest first
  char* free_space = nullptr;    // the unused end of the newest block
  std::size_t free_bytes = 0;
};

// Offsets and the count are signed 32-bit fields: no database may grow larger.
constexpr uint64_t max_database_size = 0x7FFFFFFF;

// Links a new entry with a copy of the name after the list's tail. Ends the run
// through fatal (fatal.h) with "Not enough memory" when the entry cannot be
// allocated, and with the too-large error when the database would pass
// max_database_size; the list is then as it was.
void append_entry(CoordList& list, const char* name, int32_t x, int32_t y);

// The same for a name whose length the caller knows: name[length] is its NUL.
void append_entry(CoordList& list, const char* name, std::size_t length, int32_t x, int32_t y);

// Frees every entry and leaves the list empty.
void free_list(CoordList& list);

// Writes the value's two's complement bits, most significant byte first.
void write_be32(std::FILE* stream, int32_t value);

// Writes the whole database for the list. The stream is neither opened nor
// closed here; the caller checks it for write errors afterwards.
void write_database(const CoordList& list, std::FILE* stream);
