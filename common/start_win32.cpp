// start_win32.cpp - the start of every program on Windows: nothing to do
// (start.h says why).
#include "start.h"

void start_program() {}
