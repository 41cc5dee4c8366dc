// options.h - the palshift command line: what to map, how, and which files.
//
// Arguments are taken from left to right; each one goes to the first rule that
// matches it (see arguments in options.cpp). The first argument that no rule
// takes ends the program with the usage text.
//
//   parse_options(argc, argv);              // fills `options`, or ends with the usage text
//   if (options.command == MapCommand::none) print_usage();
//
//   Options o;                              // the same rules, without exiting
//   bool accepted = parse_arguments(o, argc, argv);
#pragma once

// What the pairs of the mapping file mean and whether the pixels change.
enum class MapCommand {
  none,         // no command given yet
  map_colors,   // -c: colour to colour; pixels change, the palette stays
  map_grays,    // -g: colour to palette index; pixels change, the palette is reordered
  map_palette,  // -p: only the palette changes
};

// The parsed command line. A text field is null when the option was not
// given, and empty when it was given with nothing after its '='.
struct Options {
  MapCommand command = MapCommand::none;
  bool gray_flag = false;     // --pallette=gray
  bool reverse_flag = false;  // --pallette=reverse
  bool auto_flag = false;     // --map=auto
  const char* map_path = nullptr;
  const char* output_path = nullptr;
  const char* input_path = nullptr;
};

// This run's options.
extern Options options;

// Applies argv[1] .. argv[argc - 1] to `into` from left to right; returns false
// at the first argument that is not accepted, leaving the later ones unread.
bool parse_arguments(Options& into, int argc, const char* const* argv);

// Fills `options`; an argument that is not accepted prints the usage text.
void parse_options(int argc, const char* const* argv);

// Ends the run with the usage text and the suite notice (exit_usage, console.h).
[[noreturn]] void print_usage();
