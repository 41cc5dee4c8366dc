// ui.h - what boxdump asks its user and what it tells them: the name of a box
// to read, the name to save its file under, and messages.
//
// Exactly one implementation is linked into a program: ui_win32.cpp shows
// the Windows Open and Save dialogs and message boxes, and holds WinMain;
// ui_term.cpp plays them on a terminal on other systems, and holds main; the
// tests link testing/ui_script.cpp, which answers from a list.
//
//   char name[256] = "";
//   long error;
//   if (ask_open_name(name, sizeof name, &error) == name_chosen) ...
//   show_message("WARNING", "Box damaged", message_warning);
#pragma once

#include <cstddef>

// How a question for a file name ended.
enum NameAnswer {
  name_chosen,     // the name is in the buffer
  name_cancelled,  // the user said no: the run ends
  name_failed,     // the question failed with an error code, which the loop shows
};

// How a message looks: plain, or with a warning or an error sign.
enum MessageKind { message_plain, message_warning, message_error };

// Asks for an existing file to read. The buffer of size bytes comes empty
// and, on name_chosen, holds the chosen path; on name_failed *error holds
// the code.
NameAnswer ask_open_name(char* name, std::size_t size, long* error);

// Asks where to save, in a folder that exists, suggesting the name that the
// buffer holds on entry; on name_chosen the buffer holds the chosen path. An
// existing file chosen here is overwritten without a question.
NameAnswer ask_save_name(char* name, std::size_t size, long* error);

// Shows a message with the single OK button; the answer is of no use.
void show_message(const char* caption, const char* text, MessageKind kind);

// How the system spells paths: on Windows a folder ends at a backslash or a
// slash, and some names are devices (default_output_name); elsewhere a folder
// ends at a slash. ui_dir_separator is the one the system writes.
enum PathRules { posix_paths, windows_paths };
#ifdef _WIN32
constexpr PathRules ui_path_rules = windows_paths;
constexpr char ui_dir_separator = '\\';
#else
constexpr PathRules ui_path_rules = posix_paths;
constexpr char ui_dir_separator = '/';
#endif
