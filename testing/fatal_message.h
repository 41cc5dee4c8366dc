// fatal_message.h - what a call ends with, in a test linked with the fatal
// that throws (fatal.h).
//
//   EXPECT_EQ("Not enough memory\n", fatal_message([&] { append_entry(list, name, 0, 0); }));
#pragma once

#include <string>

#include "fatal.h"

// The text of the fatal error that run() ends with, or "(no fatal error)"
// when it returns.
template <class Run>
std::string fatal_message(Run run) {
  try {
    run();
  } catch (const FatalError& error) {
    return error.message;
  }
  return "(no fatal error)";
}
