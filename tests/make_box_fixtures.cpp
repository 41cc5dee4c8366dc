// make_box_fixtures.cpp - writes the sample box and the box test fixtures.
//
// Run from the project's root after changing box_fixtures() in box_maker.h:
//   build/tests/make_box_fixtures .
// A unit test checks that the committed files match what this writes.
#include <cstdio>
#include <fstream>

#include "box_maker.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_box_fixtures PROJECT_ROOT\n");
    return 1;
  }
  for (const BoxFixture& f : box_fixtures()) {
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
