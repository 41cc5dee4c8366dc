// box_file.h - boxes: Palm OS file-stream databases, recognised and copied out.
//
// A box carries one file as a file stream: the database has the file-stream
// attribute and its records are blocks that begin with "DBLK". read_box_header
// decides whether a file is a box and leaves it at block 0; extract_box then
// writes the data of each block to the output, checking one 4104-byte unit
// after another; the units come in reads of a fixed number of them, so memory
// use does not grow with the box. Neither touches any user
// interface, and neither ever writes to the box. A box that cannot seek (a
// pipe, a FIFO, a terminal) is read forward, once: its block 0 must then start
// at byte 82 or later, after the header fields.
//
//   BoxHeader header;
//   if (!read_box_header(in, &header)) ...                // not a box, or ferror(in): unreadable
//   BoxCopy copy = extract_box(in, header, out);
//   if (copy == box_damaged) ...                          // partial output stays
//
// File layout, every integer big-endian:
//   offset        size  what
//   0             32    database name, NUL-terminated within the field
//   32            2     attribute word: bit 0x0080 marks a file stream
//   34            42    rest of the database header (not read)
//   76            2     number of records: the most blocks that are copied
//   78            4     first entry of the record list: file offset of block 0
//   first_offset        blocks back to back, in record order:
//     +0          4     "DBLK", case as written
//     +4          4     not examined
//     +8          4096  data (the last block: up to the end of the file)
// Only the first record-list entry is used; later blocks are found by their
// place, one 4104-byte unit after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Bytes of one block: its 8-byte header and up to 4096 data bytes.
constexpr std::size_t box_block_header_size = 8;
constexpr std::size_t box_unit_size = 4104;

struct BoxHeader {
  char db_name[33];       // the name field up to its first NUL, all 32 bytes without one
  uint16_t attributes;    // the attribute word
  uint16_t record_count;  // how many blocks extract_box copies at most
  uint32_t first_offset;  // where block 0 starts
  bool read_forward;      // the input cannot seek: block 0's header has been read
  unsigned char block_start[box_block_header_size];  // that header, where read_forward
  int seek_error;         // a seek of a stream that can seek failed: its errno (the box cannot be read); else 0
};

// How a copy ended. box_copied and box_damaged are the two outcomes of the
// format; box_write_failed means the output refused data (errno tells why),
// and the copy stopped on the spot.
enum BoxCopy { box_copied, box_damaged, box_write_failed };

// Fills `header` and returns true when the file is a box, leaving the input at
// the start of block 0 (read forward: just after block 0's header). Returns
// false otherwise; the position is then of no use. A read error is no short
// file: ferror(in) then tells, and errno why, that the box cannot be read;
// so does header->seek_error for a seek that failed.
bool read_box_header(std::FILE* in, BoxHeader* header);

// Copies the data of up to header.record_count blocks from the input, which
// stands where read_box_header left it, to the output, and flushes it.
// Returns box_damaged at the first unit shorter than 8 bytes or not starting
// with "DBLK", or at a read error; what came before stays written. Neither
// file is closed here.
BoxCopy extract_box(std::FILE* in, const BoxHeader& header, std::FILE* out);
