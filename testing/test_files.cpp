// test_files.cpp - file helpers for the tests, portable to the Windows build.
#include "test_files.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#ifdef _WIN32
#include <process.h>
// Byte-exact file access, fixtures and temporary folders built on the standard library; the
// process id in TempDir's names is the one call that needs a per-platform name.
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // Flushing here brings a full disk into the result; the destructor would swallow it.
  return bool(out.flush());
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string data_path(const std::string& name) { return std::string(TERNVALE_TEST_DATA) + "/" + name; }

std::string data_file(const std::string& name) {
  std::string path = data_path(name);
  if (!file_exists(path)) throw std::runtime_error("missing fixture " + path);
  return read_file(path);
}

TempDir::TempDir() {
  // Tells folders of one process apart, across threads too; the process id tells processes apart.
  static std::atomic<int> serial{0};
  fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate =
        base / ("ternvale-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
    // False means the folder already exists, so the next number is tried; other errors throw
    // instead of looping.
    if (fs::create_directory(candidate)) {
      m_path = candidate.generic_string();
      return;
    }
  }
}

TempDir::~TempDir() {
  // Takes the error so that the destructor does not throw.
  std::error_code ec;
  fs::remove_all(m_path, ec);
}
