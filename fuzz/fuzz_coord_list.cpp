// fuzz_coord_list.cpp - any bytes as a coordinate list, through the real
// reader (read_coord_list, linked with the fatal that throws) and the
// database writer.
//
// An input whose first line is a "--size=<X>x<Y>" argument takes its map size
// from it and the rest as the list; any other input is a list for a
// 640 x 480 map.
//
// Invariants of the reader: a list ends without a message, with the size
// message, or with the format message naming the path and a line number
// within the list; a refused list keeps the entries of the data lines before
// the bad one. Invariants of the written database (whatever the list holds):
// its size is the list's; the count is the number of entries; the first
// offset is 4 x (count + 2); each further one is the previous plus its
// record's length; the end word is 0; every name is shorter than a line and
// holds no line end, and its 0 byte is the only one of its name part; the
// file ends with the last record.
#include <cstring>
#include <string>

#include "coord_db.h"
#include "coord_list.h"
#include "fatal.h"
#include "fuzz_support.h"
#include "test_files.h"
#include "text_file.h"

// The map size from a leading "--size=" line; the list is what follows it.
static std::string take_size(const uint8_t* data, size_t size, Options& options) {
  std::string text(reinterpret_cast<const char*>(data), size);
  options.size_x = 640;
  options.size_y = 480;
  size_t end = text.find('\n');
  if (text.compare(0, 7, "--size=") != 0 || end == std::string::npos) return text;
  std::string argument = text.substr(0, end);
  if (argument.find('\0') != std::string::npos) return text;
  int32_t x = 0, y = 0;
  if (parse_size(argument.c_str(), x, y)) {
    options.size_x = x;
    options.size_y = y;
  }
  return text.substr(end + 1);
}

// The lines the reader gives for the file, as read_coord_list numbers them.
static long long count_lines(const std::string& path) {
  TextFile* file = text_open(path.c_str());
  if (!file) return 0;
  char line[text_line_size];
  long long lines = 0;
  while (text_read_line(file, line)) lines++;
  text_close(file);
  return lines;
}

static const char size_message[] =
    "xybake: Error: input file is in relative coordinates format, but may size is not specified\n";

// The line number of a format message for the path, or 0 when the message
// is not one.
static long long format_error_line(const std::string& message, const std::string& path) {
  const std::string tail = ": Error in coord file format\n";
  if (message.size() <= path.size() + 1 + tail.size() || message.compare(0, path.size(), path) != 0 ||
      message[path.size()] != ':' || message.compare(message.size() - tail.size(), tail.size(), tail) != 0)
    return 0;
  std::string number = message.substr(path.size() + 1, message.size() - tail.size() - path.size() - 1);
  if (number.empty() || number.size() > 18 || number.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoll(number);
}

static void check_reader(const std::string& error, const CoordList& list, const std::string& path) {
  const long long lines = count_lines(path);
  fuzz_check(list.count <= lines, "more entries than lines");
  if (error == size_message) {
    fuzz_check(list.count == 0, "entries before the size message");
  } else if (!error.empty()) {
    long long line = format_error_line(error, path);
    fuzz_check(line >= 1 && line <= lines, "a message that is neither the size nor a format message of the list");
    fuzz_check(list.count < line, "more entries than data lines before the bad one");
  }
}

// The database by its own rules; a name that held a NUL would end its record
// early and break the next offset.
static void check_database(const std::string& db, const CoordList& list) {
  fuzz_check(db.size() == list.file_size, "database of another size than the list says");
  fuzz_check(db.size() >= 8, "database shorter than its count and end word");
  uint32_t count = fuzz_be32(db, 0);
  fuzz_check(count == uint32_t(list.count), "count differs from the entries");
  fuzz_check(db.size() >= 8 + 4 * size_t(count), "database shorter than its offset table");
  fuzz_check(fuzz_be32(db, 4 + 4 * size_t(count)) == 0, "end word is not 0");
  size_t expected = 4 * (size_t(count) + 2);
  for (size_t i = 0; i < count; i++) {
    size_t offset = fuzz_be32(db, 4 + 4 * i);
    fuzz_check(offset == expected, "offset does not follow the previous record");
    fuzz_check(offset + 9 <= db.size(), "record beyond the end of the database");
    size_t terminator = db.find('\0', offset + 8);
    fuzz_check(terminator != std::string::npos, "name without its terminator");
    const size_t length = terminator - offset - 8;
    fuzz_check(length < text_line_size - 1, "a name as long as a line");
    fuzz_check(db.find('\n', offset + 8) >= terminator, "a name that holds a line end");
    expected = terminator + 1;
  }
  fuzz_check(expected == db.size(), "database does not end with its last record");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string list_path = fuzz_temp_path("coord_list.txt");
  static const std::string db_path = fuzz_temp_path("coord_db.xy");
  Options options;
  options.list_path = list_path.c_str();
  std::string text = take_size(data, size, options);
  if (!write_file(list_path, text)) return 0;

  TextFile* file = text_open(list_path.c_str());
  if (!file) return 0;
  CoordList list;
  std::string error;
  try {
    read_coord_list(file, options, list);
  } catch (const FatalError& fatal_error) {
    error = fatal_error.message;
  }
  text_close(file);
  check_reader(error, list, list_path);

  std::FILE* out = std::fopen(db_path.c_str(), "wb");
  if (out) {
    write_database(list, out);
    if (std::fclose(out) == 0) check_database(read_file(db_path), list);
  }
  free_list(list);
  return 0;
}
