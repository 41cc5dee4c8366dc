// palshift.cpp - remaps the pixels and palette of an indexed BMP image.
//
// The run, in this order: options, mapping file, image, pixel table, size
// line, pixels, palette, save. Each step's messages are out before the next
// step starts: standard output is flushed at every line end and standard
// error is unbuffered.
#include <cerrno>
#include <cstdio>

#include "console.h"
#include "llbmp.h"
#include "mapping.h"
#include "options.h"
#include "palette.h"
#include "start.h"

static void change_palette(Bitmap& image) {
  if (options.gray_flag) {
    gray_palette(image);
  } else if (options.command == MapCommand::map_grays && !options.auto_flag) {
    reorder_palette(image);
  }
  if (options.reverse_flag) reverse_palette(image);
}

static int run(int argc, const char* const* argv) {
  parse_options(argc, argv);
  if (options.command == MapCommand::none) print_usage();
  if (!options.output_path) print_usage();
  if (options.map_path) read_mapping_file(options.map_path);

  // No input name: the load fails as for a file that cannot be opened.
  Bitmap image(options.input_path ? options.input_path : "", 0);
  if (options.auto_flag) {
    auto_map(image);
  } else {
    build_table(image, options.command);
  }
  std::printf("Bitmap created, size=%dx%d\n", image.width(), image.height());
  // Standard output full or closed: the image is still saved, then the run
  // fails as palcount's does, since its lines were lost.
  const bool lines_out = std::fflush(stdout) == 0 && !std::ferror(stdout);
  const int lines_error = errno;

  if (options.command != MapCommand::map_palette) remap_pixels(image);
  change_palette(image);
  image.save(options.output_path);
  if (!lines_out) {
    errno = lines_error;
    fatal_errno("palshift");
  }
  return 0;
}

int main(int argc, char** argv) {
  start_program();
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  try {
    return run(argc, argv);
  } catch (const char*) {
    // The library has already written its message.
    return bitmap_failure_status;
  }
}
