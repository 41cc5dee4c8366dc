// test_files.h - files for tests: whole-file reads and writes, fixtures from
// tests/data, and temporary folders that clean up after themselves.
//
//   TempDir tmp;                                  // a fresh empty folder
//   write_file(tmp.path("in.bmp"), data_file("pal8.bmp"));
//   std::string bytes = read_file(tmp.path("out.bmp"));
#pragma once

#include <string>

// The bytes of a file, or an empty string when it cannot be read.
std::string read_file(const std::string& path);

// Writes the bytes to a new or emptied file; false when that fails.
bool write_file(const std::string& path, const std::string& bytes);

bool file_exists(const std::string& path);

// The path of a fixture kept in tests/data, and its bytes.
std::string data_path(const std::string& name);
std::string data_file(const std::string& name);

// A new empty folder under the system's temporary folder, removed with all it
// holds when the TempDir goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  std::string path(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};
