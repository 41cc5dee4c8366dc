// coord_db.h - the coordinate database: named points kept in input order and
// written as one big-endian file.
//
// The reader appends one entry per data line; once the whole list is in
// memory the writer emits it, because the offset table needs every name's
// length before the first record can be written. Each entry is kept as the
// record it becomes, byte for byte, so the writer hands the records over
// where they lie; only the count and the offset table, from a byte per entry,
// are composed when the file is written.
//
//   CoordList list;
//   append_entry(list, line, 0, 4, 320, 120);   // the name: 4 bytes of the line from its
//                                               // first on; fatal on no memory or a too large file
//   write_database(list, out);                  // out is an open binary stream
//   free_list(list);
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

#include "text_file.h"

// Bytes appended one piece after another to large blocks; a piece never
// straddles two blocks.
struct ByteBlock;

struct BlockChain {
  ByteBlock* first = nullptr;
  ByteBlock* last = nullptr;
};

struct CoordList {
  int32_t count = 0;
  uint64_t file_size = 8;  // bytes of the database for the entries so far
  BlockChain records;      // the records, as the file holds them, in input order
  BlockChain lengths;      // each record's name length, a byte each (see coord_db.cpp)
};

// Offsets and the count are signed 32-bit fields: no database may grow larger.
constexpr uint64_t max_database_size = 0x7FFFFFFF;

// Appends an entry named by a copy of the `length` bytes of the line from its
// byte `name_at` on, none of them a NUL (the file ends a name at its first).
// A short name is copied 32 bytes at a time, into the line's look-ahead. Ends the run
// through fatal (fatal.h) with "Not enough memory" when there is no memory
// for the entry, and with the too-large error when the database would pass
// max_database_size; the list is then as it was.
void append_entry(CoordList& list, PaddedLine line, std::size_t name_at, std::size_t length, int32_t x,
                  int32_t y);

// Frees every entry and leaves the list empty.
void free_list(CoordList& list);

// Writes the value's two's complement bits, most significant byte first: one
// word of the format, as write_database encodes each.
void write_be32(std::FILE* stream, int32_t value);

// Writes the whole database for the list. The stream is neither opened nor
// closed here; the caller checks it for write errors afterwards. The writer
// hands over large blocks (the records where they lie, the head composed 64
// KiB at a time), so an unbuffered stream copies nothing.
void write_database(const CoordList& list, std::FILE* stream);
