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

#include "ui.h"

// The size of the name buffer, its terminating NUL included.
constexpr std::size_t name_buffer_size = 256;

int boxdump_run(const char* args);

// Writes the suggested output name for a box into suggestion: the input name up to
// and including its last folder separator (`/`, and `\` too with windows_paths),
// then db_name with "/", "\", ":" and control bytes made "_", so that a box
// cannot point outside the input's folder. The result is cut to size - 1
// bytes. With windows_paths the name is then kept from what Windows would
// make of it, at the same length: its trailing dots and spaces become "_",
// and so does the last character of a name Windows keeps for a device
// (NUL gives NU_, nul.txt nu_.txt, COM1.log COM_.log, "Con .txt" "Co_ .txt").
void default_output_name(const char* input, const char* db_name, PathRules rules, char* suggestion,
                         std::size_t size);
