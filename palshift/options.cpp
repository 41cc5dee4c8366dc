// options.cpp - reads the palshift command line into the run's options.
#include "options.h"

#include <cstring>

#include "console.h"

Options options;

// How an option is recognised: the whole argument, or its first characters
// with the rest as the option's value.
enum class Match { whole, prefix };

struct ArgumentRule {
  const char* text;
  Match match;
  void (*apply)(Options& o, const char* value);
};

// Tried in this order after the test for an input file name; the first rule
// that matches takes the argument. "--pallette" is spelt so on purpose: it is
// the option as the suite has always had it, in its usage text, its manual and
// the scripts that call it; "--palette" is no option and must stay an error.
static const ArgumentRule arguments[] = {
    {"-c", Match::whole, [](Options& o, const char*) { o.command = MapCommand::map_colors; }},
    {"-g", Match::whole, [](Options& o, const char*) { o.command = MapCommand::map_grays; }},
    {"-p", Match::whole, [](Options& o, const char*) { o.command = MapCommand::map_palette; }},
    {"--pallette=gray", Match::whole, [](Options& o, const char*) { o.gray_flag = true; }},
    {"--pallette=reverse", Match::whole, [](Options& o, const char*) { o.reverse_flag = true; }},
    {"--mapfile=", Match::prefix, [](Options& o, const char* value) { o.map_path = value; }},
    {"--outfile=", Match::prefix, [](Options& o, const char* value) { o.output_path = value; }},
    {"--map=auto", Match::whole, [](Options& o, const char*) { o.auto_flag = true; }},
};

static bool take_argument(Options& o, const char* arg) {
  if (arg[0] != '-') {  // an empty argument is a file name too
    o.input_path = arg;
    return true;
  }
  for (const ArgumentRule& rule : arguments) {
    size_t length = std::strlen(rule.text);
    if (rule.match == Match::whole && std::strcmp(arg, rule.text) == 0) {
      rule.apply(o, nullptr);
      return true;
    }
    if (rule.match == Match::prefix && std::strncmp(arg, rule.text, length) == 0) {
      rule.apply(o, arg + length);
      return true;
    }
  }
  return false;
}

bool parse_arguments(Options& into, int argc, const char* const* argv) {
  for (int i = 1; i < argc; i++) {
    if (!take_argument(into, argv[i])) return false;
  }
  return true;
}

void parse_options(int argc, const char* const* argv) {
  if (!parse_arguments(options, argc, argv)) print_usage();
}

static const char usage_text[] =
    "palshift - Map and rearrange pixels and pallette entries in map image. $Revision: 1.5 $\n"
    "palshift <command> <options> <bmp_file>\n"
    "\t\t-c\tmap pixels' colors (pixel values changes, pallette intact)\n"
    "\t\t-g\tmap grayscale values (pixel values changes, pallette reordered)\n"
    "\t\t-p\tmap pallette (only pallette changes)\n"
    "\t\t--mapfile=<file>\tmapping file to use\n"
    "\t\t--map=auto\tuse automatic mapping for (-g)\n"
    "\t\t--pallette=gray\tuse grayscale pallette (with -g (for preview) and -p)\n"
    "\t\t--pallette=reverse\tswap pallette order (with -g (for preview))\n"
    "\t\t--outfile=<file>\tname of resulting file\n";

void print_usage() { exit_usage(usage_text); }
