// micro_xybake.cpp - micro-benchmarks of xybake: the line scans, the number scan and the writer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "coord_db.h"
#include "coord_list.h"
#include "line_scan.h"
#include "micro_support.h"
#include "text_file.h"

static const int64_t lines = 200000;

static const std::string& list_path() {
  static const std::string path = scratch_file("coords.txt", [](const std::string& p) {
    return write_coord_list(p, lines);
  });
  return path;
}

// The line reader alone.
static void BM_ReadLines(benchmark::State& state) {
  char line[text_line_size];
  for (auto _ : state) {
    TextFile* file = text_open(list_path().c_str());
    int64_t n = 0;
    while (text_read_line(file, line)) n++;
    text_close(file);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * (lines + 1));
}
BENCHMARK(BM_ReadLines)->Unit(benchmark::kMillisecond);

// The same lines handed out in place, as the list reader takes them.
static void BM_ReadLinesInPlace(benchmark::State& state) {
  std::size_t length;
  for (auto _ : state) {
    TextFile* file = text_open(list_path().c_str());
    int64_t n = 0;
    while (text_next_line(file, length)) n++;
    text_close(file);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * (lines + 1));
}
BENCHMARK(BM_ReadLinesInPlace)->Unit(benchmark::kMillisecond);

// The line ends of the list, found by the scan each machine uses: the plain
// one of arm64, s390x and the others beside the SSE2 one of x86.
static void scan_line_ends(benchmark::State& state, std::size_t (*scan)(const char*, std::size_t)) {
  static const std::string bytes = [] {
    std::ifstream in(list_path(), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all + std::string(64, '\0');  // the slack the SSE2 scan may read into
  }();
  const std::size_t size = bytes.size() - 64;
  for (auto _ : state) {
    int64_t n = 0;
    for (std::size_t at = 0; at < size; n++) {
      const std::size_t left = size - at;
      at += scan(bytes.data() + at, left < text_line_size - 1 ? left : text_line_size - 1) + 1;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * (lines + 1));
}

static void BM_LineScanPlain(benchmark::State& state) { scan_line_ends(state, plain_scan::plain_run); }
BENCHMARK(BM_LineScanPlain)->Unit(benchmark::kMillisecond);

#if defined(__SSE2__)
static void BM_LineScanSse2(benchmark::State& state) { scan_line_ends(state, sse2_scan::plain_run); }
BENCHMARK(BM_LineScanSse2)->Unit(benchmark::kMillisecond);
#endif

// The number scan on the coordinates text of a data line.
static void BM_ScanDouble(benchmark::State& state) {
  // Each as a line of the reader leaves it: scan_double may read past the NUL.
  static const char texts[][32] = {"0.482913,0.112233", "0.000001,0.999999", ".5,.25",
                                   "0.123456789,0.987654321"};
  for (auto _ : state) {
    for (const char* text : texts) {
      const char* cursor = text;
      double value = 0;
      benchmark::DoNotOptimize(scan_double(cursor, value));
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 4);
}
BENCHMARK(BM_ScanDouble);

// Lines, split, numbers and entries: the whole reading side of a run.
static void BM_ReadCoordList(benchmark::State& state) {
  Options options;
  options.list_path = list_path().c_str();
  options.size_x = 8192;
  options.size_y = 8192;
  for (auto _ : state) {
    TextFile* file = text_open(options.list_path);
    CoordList list;
    read_coord_list(file, options, list);
    text_close(file);
    benchmark::DoNotOptimize(list.count);
    free_list(list);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * lines);
}
BENCHMARK(BM_ReadCoordList)->Unit(benchmark::kMillisecond);

static void BM_WriteDatabase(benchmark::State& state) {
  Options options;
  options.list_path = list_path().c_str();
  options.size_x = 8192;
  options.size_y = 8192;
  TextFile* file = text_open(options.list_path);
  CoordList list;
  read_coord_list(file, options, list);
  text_close(file);
  std::FILE* out = std::fopen("/dev/null", "wb");
  std::setvbuf(out, nullptr, _IONBF, 0);  // as xybake writes it
  for (auto _ : state) write_database(list, out);
  std::fclose(out);
  state.SetItemsProcessed(int64_t(state.iterations()) * lines);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(list.file_size));
  free_list(list);
}
BENCHMARK(BM_WriteDatabase)->Unit(benchmark::kMillisecond);

// A candidate line scan: memchr finds each line end in a 64 KiB chunk and the
// line is copied whole; lines with CR or Ctrl-Z would take the byte-wise path
// (the benchmark's lists have none, and it only counts them).
static void BM_ReadLinesMemchr(benchmark::State& state) {
  std::vector<char> chunk(64 * 1024);
  char line[text_line_size];
  for (auto _ : state) {
    std::FILE* file = std::fopen(list_path().c_str(), "rb");
    size_t pos = 0, end = 0;
    int64_t n = 0, special = 0;
    for (;;) {
      const char* from = chunk.data() + pos;
      const char* nl = static_cast<const char*>(std::memchr(from, '\n', end - pos));
      if (!nl || nl - from >= int(text_line_size) - 1) {
        std::memmove(chunk.data(), from, end - pos);  // carry the partial line over
        end -= pos;
        pos = 0;
        size_t got = std::fread(chunk.data() + end, 1, chunk.size() - end, file);
        if (got == 0) break;
        end += got;
        continue;
      }
      size_t length = size_t(nl - from) + 1;
      if (std::memchr(from, '\r', length) || std::memchr(from, 0x1A, length)) special++;
      std::memcpy(line, from, length);
      line[length] = '\0';
      pos += length;
      n++;
    }
    std::fclose(file);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(special);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * (lines + 1));
}
BENCHMARK(BM_ReadLinesMemchr)->Unit(benchmark::kMillisecond);
