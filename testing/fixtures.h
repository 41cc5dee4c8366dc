// fixtures.h - the generated files kept in the project: the sample box and
// maps of examples/ and the box fixtures of tests/data, each made from fixed
// data. make_fixtures rewrites them byte for byte, and fixtures_test checks
// that the files kept are what is made here.
//
//   build/tests/make_fixtures .        # from the project's root
#pragma once

#include <string>
#include <vector>

#include "box_maker.h"
#include "map_maker.h"

struct Fixture {
  std::string path;  // relative to the project's root
  std::string bytes;
};

// The good box carries 4096 + 1000 bytes; the damaged one claims three blocks
// and holds two, so two blocks come out before the damage shows. The escape
// box, damaged too, carries lines that each name a file outside its folder,
// 16 bytes a line from file offset 112 on, so that a line starts at every
// multiple of 16 up to its second block: a program that took its answers
// from the box's own bytes would read such a name.
inline std::vector<Fixture> fixtures() {
  const std::string route = route_text(6000);
  const std::string trip = data(5096, 3);
  std::string escape = "xxxxxxx\n";
  while (escape.size() < 5096) escape += "../escaped1.txt\n";
  return {
      {"examples/sample.pdb",
       make_box({.name = "route.txt", .blocks = {route.substr(0, 4096), route.substr(4096)}})},
      {"examples/map.bmp", map_bmp(96, 64, 8)},
      {"examples/coast4.bmp", map_bmp(61, 40, 4)},
      {"tests/data/boxdump/trip.pdb",
       make_box({.name = "TripLog", .blocks = {trip.substr(0, 4096), trip.substr(4096)}})},
      {"tests/data/boxdump/trip.out", trip},
      {"tests/data/boxdump/damaged.pdb",
       make_box({.name = "Damaged", .blocks = {trip.substr(0, 4096), trip.substr(4096)}, .record_count = 3})},
      {"tests/data/boxdump/notabox.txt", "This is a text file, not a box.\n"},
      {"tests/data/boxdump/escape.pdb",
       make_box({.name = "Escape", .blocks = {escape.substr(0, 4096), escape.substr(4096)}, .record_count = 3})},
  };
}
