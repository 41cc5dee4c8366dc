// make_inputs.cpp - writes every input of the benchmark run into one folder.
//
//   make_inputs build-bench/bench/inputs
#include <cstdio>
#include <string>

#include "bench_inputs.h"

struct ImageInput {
  const char* name;
  int width;
  int height;
  int bits_per_pixel;
};

// W1/W2 at full size, the growth sizes of W8 and the shapes of W5; the 1x1
// images give each program's own memory.
static const ImageInput images[] = {
    {"map8_8192.bmp", 8192, 8192, 8},     {"map4_8192.bmp", 8192, 8192, 4},
    {"map8_4096.bmp", 4096, 4096, 8},     {"map8_16384.bmp", 16384, 16384, 8},
    {"shape_4x4000000.bmp", 4, 4000000, 8}, {"shape_16000000x1.bmp", 16000000, 1, 8},
    {"shape_1x16000000.bmp", 1, 16000000, 8},
    {"tiny8.bmp", 1, 1, 8},               {"tiny4.bmp", 1, 1, 4},
};

struct ListInput {
  const char* name;
  int64_t lines;
};

static const ListInput lists[] = {
    {"coords_250k.txt", 250000},
    {"coords_1m.txt", 1000000},
    {"coords_4m.txt", 4000000},
    {"coords_empty.txt", 0},
};

struct BoxInput {
  const char* name;
  int blocks;
};

// A record count has 16 bits: 65535 blocks of 4096 bytes is the largest box.
static const BoxInput boxes[] = {
    {"box_1m.pdb", 256},
    {"box_16m.pdb", 4096},
    {"box_64m.pdb", 16384},
    {"box_256m.pdb", 65535},
};

static bool report(const std::string& path, bool written) {
  std::fprintf(stderr, "%s %s\n", written ? "wrote" : "FAILED", path.c_str());
  return written;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_inputs FOLDER\n");
    return 1;
  }
  const std::string folder = std::string(argv[1]) + "/";
  bool good = true;
  for (const ImageInput& i : images)
    good &= report(folder + i.name, write_map_bmp(folder + i.name, i.width, i.height, i.bits_per_pixel));
  good &= report(folder + "pairs8.txt", write_pair_file(folder + "pairs8.txt", 8, 100));
  good &= report(folder + "pairs4.txt", write_pair_file(folder + "pairs4.txt", 4, 100));
  for (const ListInput& l : lists) good &= report(folder + l.name, write_coord_list(folder + l.name, l.lines));
  for (const BoxInput& b : boxes) good &= report(folder + b.name, write_box(folder + b.name, b.blocks));
  return good ? 0 : 1;
}
