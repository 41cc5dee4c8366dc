// bmp_suite.h - the BMP Suite files kept in tests/data/bmpsuite and what the
// bitmap library makes of each, as one table (outcomes.txt) that every suite
// running them reads.
//
//   for (const BmpSuiteFile& f : bmp_suite_files())
//     if (f.loads()) ...                 // f.path "g/pal8.bmp", f.name "g_pal8"
#pragma once

#include <ostream>
#include <string>
#include <vector>

struct BmpSuiteFile {
  std::string path;     // under tests/data/bmpsuite
  std::string message;  // the library's message; empty: the file loads
  std::string name;     // the path as a test name: "g/pal8-0.bmp" gives "g_pal8_0"

  bool loads() const { return message.empty(); }
};

// Every row of the table, in its order; throws when the table cannot be read.
std::vector<BmpSuiteFile> bmp_suite_files();

// Shows a row by its path in GoogleTest's messages.
inline void PrintTo(const BmpSuiteFile& f, std::ostream* os) { *os << f.path; }
