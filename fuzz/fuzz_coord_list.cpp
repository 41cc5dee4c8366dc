// fuzz_coord_list.cpp - any bytes as a coordinate list, through the line
// splitting, the format test, the number scans and the database writer.
//
// An input whose first line is a "--size=<X>x<Y>" argument takes its map size
// from it and the rest as the list; any other input is a list for a
// 640 x 480 map. read_coord_list ends the program on a bad line, so the lines
// go first through the pieces it uses (split_name, detect_format,
// read_absolute, read_relative); only a list that those accept is then read
// again by read_coord_list itself, which must give the same entries.
//
// Invariants of the written database: the count is the number of entries;
// the first offset is 4 x (count + 2); each further one is the previous plus
// its record's length; the end word is 0; every record holds its entry's x,
// y and name up to the only 0 byte of its name part; the file ends with the
// last record.
#include <cstring>
#include <string>
#include <vector>

#include "coord_db.h"
#include "coord_list.h"
#include "fuzz_support.h"
#include "text_file.h"

struct Point {
  std::string name;
  int32_t x, y;
};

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

// The list's points as the per-line pieces read them; false at the first line
// that the program would refuse.
static bool read_points(const std::string& path, const Options& options, std::vector<Point>& points) {
  TextFile* file = text_open(path.c_str());
  if (!file) return false;
  char line[text_line_size];
  CoordFormat format = CoordFormat::undecided;
  bool accepted = true;
  while (accepted && text_read_line(file, line)) {
    fuzz_check(std::strlen(line) < text_line_size, "a line longer than the buffer");
    if (line[0] == '#' || std::strcmp(line, "\n") == 0) continue;
    DataLine split{};
    if (!split_name(line, split)) {
      accepted = false;
      break;
    }
    if (format == CoordFormat::undecided) format = detect_format(split.coords);
    if (format == CoordFormat::relative && (options.size_x == 0 || options.size_y == 0)) accepted = false;
    Point point{split.name, 0, 0};
    bool read = accepted && (format == CoordFormat::relative
                                 ? read_relative(split.coords, options, point.x, point.y)
                                 : read_absolute(split.coords, point.x, point.y));
    if (!read) accepted = false;
    if (accepted) points.push_back(point);
  }
  text_close(file);
  return accepted;
}

static void check_database(const std::string& db, const CoordList& list) {
  fuzz_check(db.size() >= 8, "database shorter than its count and end word");
  uint32_t count = fuzz_be32(db, 0);
  fuzz_check(count == uint32_t(list.count), "count differs from the entries");
  fuzz_check(db.size() >= 8 + 4 * size_t(count), "database shorter than its offset table");
  fuzz_check(fuzz_be32(db, 4 + 4 * size_t(count)) == 0, "end word is not 0");
  size_t expected = 4 * (size_t(count) + 2);
  const CoordEntry* entry = list.head;
  for (size_t i = 0; i < count; i++, entry = entry->next) {
    size_t offset = fuzz_be32(db, 4 + 4 * i);
    fuzz_check(offset == expected, "offset does not follow the previous record");
    fuzz_check(offset != 0, "zero offset inside the table");
    fuzz_check(offset + 9 <= db.size(), "record beyond the end of the database");
    fuzz_check(int32_t(fuzz_be32(db, offset)) == entry->x, "record x differs");
    fuzz_check(int32_t(fuzz_be32(db, offset + 4)) == entry->y, "record y differs");
    size_t terminator = db.find('\0', offset + 8);
    fuzz_check(terminator != std::string::npos, "name without its terminator");
    fuzz_check(db.compare(offset + 8, terminator - offset - 8, entry->name) == 0, "record name differs");
    expected = terminator + 1;
  }
  fuzz_check(expected == db.size(), "database does not end with its last record");
}

static void check_same_points(const CoordList& list, const std::vector<Point>& points) {
  fuzz_check(size_t(list.count) == points.size(), "entry count differs from the lines");
  const CoordEntry* entry = list.head;
  for (const Point& point : points) {
    fuzz_check(point.name == entry->name && point.x == entry->x && point.y == entry->y,
               "entry differs from its line");
    entry = entry->next;
  }
  fuzz_check(entry == nullptr, "more entries than lines");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string list_path = fuzz_temp_path("coord_list.txt");
  static const std::string db_path = fuzz_temp_path("coord_db.xy");
  Options options;
  options.list_path = list_path.c_str();
  std::string text = take_size(data, size, options);
  if (!fuzz_write_file(list_path, text.data(), text.size())) return 0;

  std::vector<Point> points;
  bool accepted = read_points(list_path, options, points);
  CoordList list;
  if (accepted) {
    TextFile* file = text_open(list_path.c_str());
    if (!file) return 0;
    read_coord_list(file, options, list);  // ends the program on a line the pieces accepted
    text_close(file);
    check_same_points(list, points);
  } else {
    for (const Point& point : points) append_entry(list, point.name.c_str(), point.x, point.y);
  }

  std::FILE* out = std::fopen(db_path.c_str(), "wb");
  if (!out) return 0;
  write_database(list, out);
  bool written = std::fclose(out) == 0;
  if (written) check_database(fuzz_read_file(db_path), list);
  free_list(list);
  return 0;
}
