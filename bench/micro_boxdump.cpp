// micro_boxdump.cpp - micro-benchmark of boxdump's block copy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "box_file.h"
#include "micro_support.h"

static const int blocks = 4096;  // 16 MiB of data

static const std::string& box_path() {
  static const std::string path = scratch_file("box.pdb", [](const std::string& p) {
    return write_box(p, blocks);
  });
  return path;
}

// extract_box into a new file, with the streams' own buffers (argument 0) or
// with 64 KiB buffers on both (the argument in KiB): a read and a write call
// per 4104-byte unit against one per 16 units.
static void BM_ExtractBox(benchmark::State& state) {
  const std::string& box = box_path();
  const std::string output = (scratch_folder() / "extracted.bin").string();
  const size_t buffer = size_t(state.range(0)) * 1024;
  std::vector<char> in_buffer(buffer + 1), out_buffer(buffer + 1);
  for (auto _ : state) {
    std::FILE* in = std::fopen(box.c_str(), "rb");
    std::FILE* out = std::fopen(output.c_str(), "wb");
    if (buffer) {
      std::setvbuf(in, in_buffer.data(), _IOFBF, buffer);
      std::setvbuf(out, out_buffer.data(), _IOFBF, buffer);
    }
    BoxHeader header;
    if (!read_box_header(in, &header)) state.SkipWithError("not a box");
    benchmark::DoNotOptimize(extract_box(in, header, out));
    std::fclose(out);
    std::fclose(in);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * blocks * 4096);
  state.SetLabel(buffer ? std::to_string(buffer / 1024) + " KiB buffers" : "default buffers");
}
BENCHMARK(BM_ExtractBox)->Arg(0)->Arg(64)->Unit(benchmark::kMillisecond);

// The same bytes through plain 4104-byte fread/fwrite: what the copy is up against.
static void BM_PlainUnitCopy(benchmark::State& state) {
  const std::string& box = box_path();
  std::FILE* out = std::fopen("/dev/null", "wb");
  unsigned char unit[4104];
  for (auto _ : state) {
    std::FILE* in = std::fopen(box.c_str(), "rb");
    std::fseek(in, 78 + 8 * blocks + 2, SEEK_SET);
    size_t n;
    while ((n = std::fread(unit, 1, sizeof unit, in)) > 8) std::fwrite(unit + 8, 1, n - 8, out);
    std::fclose(in);
  }
  std::fclose(out);
  state.SetBytesProcessed(int64_t(state.iterations()) * blocks * 4096);
}
BENCHMARK(BM_PlainUnitCopy)->Unit(benchmark::kMillisecond);
