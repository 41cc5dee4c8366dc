// replay_main.cpp - feeds each file named on the command line to a fuzz target
// once, without libFuzzer, so that the ordinary test build replays the saved
// crashers and the seeds: a broken invariant aborts, a sanitizer report
// stops the run.
//
//   replay_fuzz_box fuzz/crashers/box/* tests/data/boxdump/*
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "test_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  int replayed = 0;
  for (int i = 1; i < argc; i++) {
    std::FILE* f = std::fopen(argv[i], "rb");
    if (!f) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    std::fclose(f);
    std::string bytes = read_file(argv[i]);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    replayed++;
  }
  std::fprintf(stderr, "replayed %d inputs\n", replayed);
  return 0;
}
