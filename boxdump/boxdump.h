// boxdump.h - the box extractor's main loop: boxes from the command line or the
// Open dialog, each written where the Save dialog says.
//
// boxdump_run runs the whole program on the argument text (the command line
// after the program name) through the questions and messages of ui.h, and
// returns 0, the exit status. A non-empty text is a list of names separated
// by spaces, each taken once; with an empty text the Open dialog asks for box
// after box until cancelled. The entry points, WinMain and main, hand it the
// text.
//
//   boxdump_run("trip.pdb D:\\maps\\home.pdb");
//
// Every file the loop opens is closed before the next pass: the output first,
// then the input.
#pragma once

#include <cstddef>

// The size of the name buffer, its terminating NUL included.
constexpr std::size_t name_buffer_size = 256;

int boxdump_run(const char* args);

// Writes the suggested output name for a box into suggestion: the input name up to
// and including its last `separator`, then db_name with "/", "\", ":" and
// control bytes made "_", so that a box cannot point outside the input's
// folder. The result is cut to size - 1 bytes.
void default_output_name(const char* input, const char* db_name, char separator, char* suggestion,
                         std::size_t size);
