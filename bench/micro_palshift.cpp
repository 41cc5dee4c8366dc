// micro_palshift.cpp - micro-benchmarks of palshift's table transform.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_inputs.h"
#include "llbmp.h"
#include "mapping.h"
#include "micro_support.h"
#include "palette.h"

static const int side = 2048;

static Bitmap& loaded_map(int bits_per_pixel) {
  static const std::string map8 = scratch_file("map8.bmp", [](const std::string& p) {
    return write_map_bmp(p, side, side, 8);
  });
  static const std::string map4 = scratch_file("map4.bmp", [](const std::string& p) {
    return write_map_bmp(p, side, side, 4);
  });
  static Bitmap image8(map8.c_str(), 0);
  static Bitmap image4(map4.c_str(), 0);
  return bits_per_pixel == 8 ? image8 : image4;
}

// remap_pixels with a table that swaps neighbouring values, as -c would.
static void BM_RemapPixels(benchmark::State& state) {
  Bitmap& image = loaded_map(int(state.range(0)));
  const int reach = reachable_colors(image);
  for (int v = 0; v < 256; v++) pixel_table[size_t(v)] = uint8_t(v < reach ? v ^ 1 : v);
  for (auto _ : state) {
    remap_pixels(image);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}
BENCHMARK(BM_RemapPixels)->Arg(8)->Arg(4)->Unit(benchmark::kMillisecond);

// The same table applied to two pixels at a time through a table of 65536
// pixel pairs (128 KiB, built once per run): half the lookups.
static void BM_RemapPairTable(benchmark::State& state) {
  Bitmap& image = loaded_map(8);
  static uint16_t pairs[65536];
  for (int v = 0; v < 65536; v++) pairs[v] = uint16_t(((v & 0xFF) ^ 1) | ((v >> 8) ^ 1) << 8);
  for (auto _ : state) {
    image.transform_row_bytes([](uint8_t* p, size_t size) {
      size_t i = 0;
      for (; i + 2 <= size; i += 2) {
        uint16_t two;
        std::memcpy(&two, p + i, 2);
        two = pairs[two];
        std::memcpy(p + i, &two, 2);
      }
      for (; i < size; i++) p[i] = uint8_t(p[i] ^ 1);
    });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}
BENCHMARK(BM_RemapPairTable)->Unit(benchmark::kMillisecond);

// The brightness order of a full palette: once per run, never per pixel.
static void BM_AutoMap(benchmark::State& state) {
  Bitmap& image = loaded_map(8);
  for (auto _ : state) {
    auto_map(image);
    benchmark::DoNotOptimize(pixel_table);
  }
}
BENCHMARK(BM_AutoMap);
