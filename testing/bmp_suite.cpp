// bmp_suite.cpp - reads the table of the BMP Suite's outcomes.
#include "bmp_suite.h"

#include <cctype>
#include <sstream>
#include <stdexcept>

#include "test_files.h"

// Splits each table line into a path and the rest, which becomes the message, and derives a test
// name from the path.
std::vector<BmpSuiteFile> bmp_suite_files() {
  std::vector<BmpSuiteFile> files;
  std::istringstream table(data_file("bmpsuite/outcomes.txt"));
  std::string line;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    BmpSuiteFile f;
    fields >> f.path >> std::ws;
    std::getline(fields, f.message);
    if (f.message.empty()) throw std::runtime_error("outcomes.txt: no outcome in: " + line);
    // Cleared only after the check above, since an empty message means success to loads() but a
    // missing outcome there.
    if (f.message == "loads") f.message.clear();
    // Without a dot, rfind gives npos and the whole path is kept.
    f.name = f.path.substr(0, f.path.rfind('.'));
    for (char& c : f.name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    files.push_back(f);
  }
  return files;
}
