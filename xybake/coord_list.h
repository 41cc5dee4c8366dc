// coord_list.h - the coordinate list that xybake reads.
//
// A coordinate list is a text file with one named point per line, either in
// absolute integer coordinates or in fractions of a map size given with
// --size. The first data line decides which, for the whole list.
//
//   read_coord_list(file, options, list);    // options.h; fatal on a bad line
//
// Lines of a list (each read as at most 255 characters; longer lines come in
// pieces, each counted as a line):
//   # a comment                   skipped, counted
//   (empty)                       skipped, counted
//   Pier,0.5,0.25                 unquoted name up to the first comma
//   "Gate, north",80,-240         quoted name up to the next quote; the one
//                                 character after it is skipped
// The coordinates are "%d,%d" (absolute) or "%lf,%lf" (relative) as scanf
// reads them; anything after the second number is ignored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coord_db.h"
#include "options.h"
#include "text_file.h"

enum class CoordFormat { undecided, relative, absolute };

// A data line split where it lies; nothing in it is changed.
struct DataLine {
  const char* name;         // its name_length bytes are the name
  std::size_t name_length;
  const char* coords;       // the text after the separator, up to the line's NUL
};

// Reads one decimal integer as "%d" does (white space, sign, digits) and moves
// `text` past it; false when there is none or it does not fit 32 bits.
bool scan_int32(const char*& text, int32_t& value);

// Reads one number as "%lf" does and moves `text` past it; false when there
// is none.
bool scan_double(const char*& text, double& value);

// Splits a data line of `length` characters (strlen(line), at least 1) into
// name and coordinates text. False when the line breaks the format. The line
// is one of text_next_line, or other memory that can be read as far past its
// NUL (text_find).
bool split_name(const char* line, std::size_t length, DataLine& data);

// The format a first data line sets, from the first characters of its
// coordinates text: ".5" or "0.5" start a relative list.
CoordFormat detect_format(const char* coords);

// Reads "%d,%d"; false when it does not give two numbers.
bool read_absolute(const char* coords, int32_t& x, int32_t& y);

// Reads "%lf,%lf" and scales the fractions by the map size; false when it
// does not give two numbers.
bool read_relative(const char* coords, const Options& options, int32_t& x, int32_t& y);

// size * fraction truncated toward zero; INT32_MIN when the product is out of
// range or not a number (a stand-in kept on purpose, see coord_list.cpp).
int32_t scale_coordinate(int32_t size, double fraction);

// Appends one entry per data line of the file, in order. A bad line or a
// relative list without a map size ends the run with its message, through
// fatal (fatal.h); the entries of the lines before it stay in the list.
void read_coord_list(TextFile* file, const Options& options, CoordList& list);
