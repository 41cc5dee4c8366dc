// xybake.cpp - compiles a coordinate list into a coordinate database.
#include <cerrno>
#include <cstdio>

#include "console.h"
#include "coord_db.h"
#include "coord_list.h"
#include "fatal.h"
#include "options.h"
#include "output_file.h"
#include "platform.h"
#include "start.h"
#include "text_file.h"

// Every entry of the run; they stay allocated until the program ends.
static CoordList entries;

// A named output is written as a new file beside it and put in its place
// only once complete (output_file.h): after a bad line, a failed write or a
// database too large, the old output is as it was.
static OutputFile named_output;

static std::FILE* open_output(const char* path) {
  std::FILE* out = stdout;
  if (path) {
    if (!output_open(named_output, path)) return nullptr;
    out = output_stream(named_output);
    if (!out) output_discard(named_output);
  } else {
    set_binary_mode(stdout);
  }
  // The writer hands over large blocks, the records from where they lie: a
  // stream buffer would only copy them once more.
  if (out) std::setvbuf(out, nullptr, _IONBF, 0);
  return out;
}

// A database that did not reach its file in full is a failed run.
static void close_output(std::FILE* out) {
  bool written = std::fflush(out) == 0 && !std::ferror(out);
  if (!written) fatal_errno("xybake");
  if (out == stdout) {
    if (std::fclose(out) != 0) fatal_errno("xybake");
    return;
  }
  if (!output_commit(named_output)) fatal_errno("xybake");  // closes the stream
}

int main(int argc, char** argv) {
  start_program();
  Options options;
  if (!parse_options(argc, argv, options)) print_usage();
  TextFile* list_file = text_open(options.list_path);
  if (!list_file) fatal_errno("xybake");
  // Refused before anything is opened for writing: the list would be lost.
  if (options.output_path && same_file(options.list_path, options.output_path)) {
    fatal("xybake: Error: output file is the coordinate list\n");
  }
  // Opened before the first line, so that an output that cannot be written
  // is reported before the list is read.
  std::FILE* out = open_output(options.output_path);
  if (!out) fatal_errno("xybake");

  read_coord_list(list_file, options, entries);
  // A read error is no end of the list: reported as a list that cannot be
  // read, and the output is not touched.
  const int read_error = text_error(list_file);
  text_close(list_file);
  if (read_error != 0) {
    errno = read_error;
    fatal_errno("xybake");
  }
  // The database's room taken at once: W6 (bench/README.md), held to the
  // plain writer by the SameDatabaseEveryWay rows (tests/xybake_cli_test.cpp).
  if (out != stdout) output_reserve(named_output, int64_t(entries.file_size));
  errno = 0;  // whatever a failed write leaves here is its reason
  write_database(entries, out);
  close_output(out);
  return 0;
}
