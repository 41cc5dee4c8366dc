// micro_bitmap.cpp - micro-benchmarks of the bitmap library: load, save and the pixel walks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_inputs.h"
#include "llbmp.h"
#include "micro_support.h"

static const int side = 2048;  // 4 Mi pixels: larger than the caches, quick to make

static const std::string& map_path(int bits_per_pixel) {
  static const std::string map8 = scratch_file("map8.bmp", [](const std::string& p) {
    return write_map_bmp(p, side, side, 8);
  });
  static const std::string map4 = scratch_file("map4.bmp", [](const std::string& p) {
    return write_map_bmp(p, side, side, 4);
  });
  return bits_per_pixel == 8 ? map8 : map4;
}

static Bitmap& loaded_map(int bits_per_pixel) {
  static Bitmap map8(map_path(8).c_str(), 0);
  static Bitmap map4(map_path(4).c_str(), 0);
  return bits_per_pixel == 8 ? map8 : map4;
}

static int counts[256];

static uint8_t count_pixel(uint8_t value, int) {
  counts[value]++;
  return 1;
}

static uint8_t table[256];

static uint8_t look_up(uint8_t value, int) { return table[value]; }

static void set_pixels_processed(benchmark::State& state) {
  state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}

static void BM_Load(benchmark::State& state) {
  const std::string& path = map_path(int(state.range(0)));  // written before the clock starts
  for (auto _ : state) {
    Bitmap map(path.c_str(), 0);
    benchmark::DoNotOptimize(map.pixel_address(0, 0));
  }
  set_pixels_processed(state);
}
BENCHMARK(BM_Load)->Arg(8)->Arg(4)->Unit(benchmark::kMillisecond);

// The load palcount makes: the rows are the mapped file, and reading them
// faults its pages in (one byte of each 4 KiB read here); against BM_Load,
// which reads them into a fresh store.
static void BM_LoadReadOnly(benchmark::State& state) {
  const std::string& path = map_path(int(state.range(0)));
  for (auto _ : state) {
    ReadOnlyBitmap map(path.c_str(), 0);
    unsigned sum = 0;
    map.visit_row_bytes([&sum](const uint8_t* bytes, size_t n) {
      for (size_t i = 0; i < n; i += 4096) sum += bytes[i];
    });
    benchmark::DoNotOptimize(sum);
  }
  set_pixels_processed(state);
}
BENCHMARK(BM_LoadReadOnly)->Arg(8)->Arg(4)->Unit(benchmark::kMillisecond);

static void BM_Save(benchmark::State& state) {
  const Bitmap& map = loaded_map(int(state.range(0)));
  const std::string out = (scratch_folder() / "saved.bmp").string();
  for (auto _ : state) map.save(out.c_str());
  set_pixels_processed(state);
}
BENCHMARK(BM_Save)->Arg(8)->Arg(4)->Unit(benchmark::kMillisecond);

// The walk palcount makes: a callback through a function pointer.
static void BM_VisitPixels(benchmark::State& state) {
  const Bitmap& map = loaded_map(int(state.range(0)));
  for (auto _ : state) {
    map.visit_pixels(count_pixel, 0);
    benchmark::DoNotOptimize(counts);
  }
  set_pixels_processed(state);
}
BENCHMARK(BM_VisitPixels)->Arg(8)->Arg(4)->Unit(benchmark::kMillisecond);

// The same walk with a callable the compiler inlines.
static void BM_VisitEach(benchmark::State& state) {
  const Bitmap& map = loaded_map(int(state.range(0)));
  for (auto _ : state) {
    map.visit_each([](uint8_t v) {
      counts[v]++;
      return 1;
    });
    benchmark::DoNotOptimize(counts);
  }
  set_pixels_processed(state);
}
BENCHMARK(BM_VisitEach)->Arg(8)->Arg(4)->Unit(benchmark::kMillisecond);

// A table lookup per pixel through the function-pointer walk.
static void BM_TransformPixels(benchmark::State& state) {
  Bitmap& map = loaded_map(int(state.range(0)));
  for (int v = 0; v < 256; v++) table[v] = uint8_t(v);  // identity: the image stays as loaded
  for (auto _ : state) {
    map.transform_pixels(look_up, 0);
    benchmark::ClobberMemory();
  }
  set_pixels_processed(state);
}
BENCHMARK(BM_TransformPixels)->Arg(8)->Arg(4)->Unit(benchmark::kMillisecond);

static void BM_TransformEach(benchmark::State& state) {
  Bitmap& map = loaded_map(int(state.range(0)));
  for (int v = 0; v < 256; v++) table[v] = uint8_t(v);
  for (auto _ : state) {
    map.transform_each([](uint8_t v) { return table[v]; });
    benchmark::ClobberMemory();
  }
  set_pixels_processed(state);
}
BENCHMARK(BM_TransformEach)->Arg(8)->Arg(4)->Unit(benchmark::kMillisecond);

// A counting walk that spreads runs of one value over four tables, so that
// the increments of a long run do not wait on each other through memory.
static void BM_VisitEachFourTables(benchmark::State& state) {
  const Bitmap& map = loaded_map(int(state.range(0)));
  static int lanes[4][256];
  for (auto _ : state) {
    unsigned lane = 0;
    map.visit_each([&lane](uint8_t v) {
      lanes[lane++ & 3][v]++;
      return 1;
    });
    for (int v = 0; v < 256; v++) counts[v] += lanes[0][v] + lanes[1][v] + lanes[2][v] + lanes[3][v];
    benchmark::DoNotOptimize(counts);
  }
  set_pixels_processed(state);
}
BENCHMARK(BM_VisitEachFourTables)->Arg(8)->Arg(4)->Unit(benchmark::kMillisecond);

// What the walks are up against: one pass of plain byte lookups over the
// rows' bytes, which the byte walk hands out in one piece.
static void BM_PlainByteLookup(benchmark::State& state) {
  Bitmap& map = loaded_map(8);
  for (int v = 0; v < 256; v++) table[v] = uint8_t(v);
  for (auto _ : state) {
    map.transform_row_bytes([](uint8_t* p, size_t size) {
      for (size_t i = 0; i < size; i++) p[i] = table[p[i]];
    });
    benchmark::ClobberMemory();
  }
  set_pixels_processed(state);
}
BENCHMARK(BM_PlainByteLookup)->Unit(benchmark::kMillisecond);

// The first touch of a fresh pixel store: the file read into new memory with
// one page fault per 4 KiB, against memory aligned to 2 MiB and advised for
// huge pages (Linux). The memory comes from mmap each time, as malloc gives a
// large store in a one-image run. 16 MiB, as a 4096 x 4096 image.
static void BM_ReadIntoFreshStore(benchmark::State& state) {
  static const std::string path = scratch_file("map8_4096.bmp", [](const std::string& p) {
    return write_map_bmp(p, 4096, 4096, 8);
  });
  const bool huge = state.range(0) == 1;
  const size_t huge_page = size_t(2) << 20;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  std::fseek(file, 0, SEEK_END);
  const size_t size = size_t(std::ftell(file));
  std::fclose(file);
  const size_t mapped = (size + 2 * huge_page - 1) / huge_page * huge_page;
  for (auto _ : state) {
    void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    uint8_t* store = static_cast<uint8_t*>(memory);
    if (huge) {
      store += (huge_page - uintptr_t(store) % huge_page) % huge_page;
      madvise(store, mapped - huge_page, MADV_HUGEPAGE);
    }
    int fd = open(path.c_str(), O_RDONLY);
    size_t done = 0;
    for (ssize_t n; done < size && (n = read(fd, store + done, size - done)) > 0;) done += size_t(n);
    close(fd);
    benchmark::DoNotOptimize(store[size - 1]);
    munmap(memory, mapped);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
  state.SetLabel(huge ? "2 MiB pages advised" : "4 KiB pages");
}
BENCHMARK(BM_ReadIntoFreshStore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
