// pending_file.h - the one temporary output file a run has made and not yet
// put in place, and the ends of a run that take it with them.
//
// A run writes one output at a time, so there is at most one such file. An
// exit, any signal whose default action ends the run (on Windows Ctrl-C,
// Ctrl-Break or a closed console) and a lost mapping's handler remove it;
// interrupts held with hold_interrupts wait until release_interrupts, so
// that none finds the files half changed. The output layer (output_file.h)
// registers its temporary files here; pending_file_posix.cpp and
// pending_file_win32.cpp implement it, CMake compiles exactly one.
#pragma once

// Once per run, before the first temporary file exists: exits and the
// signals that end the run remove the pending file from then on. A signal
// the run was started to ignore (nohup) stays ignored.
void pending_guard();

// Interrupts wait between the two calls; the pairs may nest.
void hold_interrupts();
void release_interrupts();

// The file that now exists under `path`, open on `fd` (-1 when it is not
// open); call with interrupts held.
void pending_set(const char* path, int fd);
// Its descriptor is closed; the file stays pending.
void pending_closed();
// It is removed or in its place: nothing is pending.
void pending_clear();

// Removes the pending file, if there is one, with async-signal-safe calls
// alone: for a handler that ends the run with _exit.
void pending_remove();
