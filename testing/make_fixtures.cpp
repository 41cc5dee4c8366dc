// make_fixtures.cpp - writes the generated files kept in the project.
//
// Run from the project's root after changing fixtures() or what it draws:
//   build/tests/make_fixtures .
// fixtures_test checks that the committed files match what this writes.
#include <cstdio>
#include <fstream>

#include "fixtures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fixtures PROJECT_ROOT\n");
    return 1;
  }
  for (const Fixture& f : fixtures()) {
    std::string path = std::string(argv[1]) + "/" + f.path;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(f.bytes.data(), std::streamsize(f.bytes.size()));
    if (!out.flush()) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
