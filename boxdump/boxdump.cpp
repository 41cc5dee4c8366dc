// boxdump.cpp - the box extractor's loop: take a name, check the box, ask where
// to save it, copy its blocks, and go on until the names or the user are done.
#include "boxdump.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "box_file.h"
#include "platform.h"
#include "ui.h"

static char name[name_buffer_size];        // the current input name, then the output path
static char input_name[name_buffer_size];  // the input name, kept while the Save dialog runs

enum Pass { pass_next, pass_end };

static void warn(const std::string& text) { show_message("WARNING", text.c_str(), message_error); }

// "Cannot open x.pdb: No such file or directory", from the errno of the failure.
static void warn_file(const char* what, const char* file, int error) {
  warn(std::string(what) + " " + file + ": " + std::strerror(error));
}

// Asks for a name in the name buffer; a failure other than a cancel is shown
// with its code.
static NameAnswer ask(NameAnswer (*ask_name)(char*, std::size_t, long*), const char* what) {
  long error = 0;
  NameAnswer answer = ask_name(name, sizeof name, &error);
  if (answer == name_failed) {
    char text[64];
    std::snprintf(text, sizeof text, "File %s returned error %ld", what, error);
    warn(text);
  }
  return answer;
}

// The length of the device word that makes a file name a device on Windows:
// the name up to its first dot, less trailing spaces, in any case, is one of
// the reserved words. 0 for any other name.
static std::size_t device_word_length(const std::string& file) {
  static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  // COM and LPT take a digit, or a superscript 1, 2 or 3 (in the ANSI code page or UTF-8).
  static const char* const port_numbers[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
                                             "\xb9", "\xb2", "\xb3", "\xc2\xb9", "\xc2\xb2", "\xc2\xb3"};
  std::size_t length = std::min(file.find('.'), file.size());
  while (length > 0 && file[length - 1] == ' ') length--;
  std::string word = file.substr(0, length);
  for (char& c : word) c = char(std::toupper(static_cast<unsigned char>(c)));
  for (const char* device : devices)
    if (word == device) return length;
  if (word.rfind("COM", 0) != 0 && word.rfind("LPT", 0) != 0) return 0;
  for (const char* number : port_numbers)
    if (word.compare(3, std::string::npos, number) == 0) return length;
  return 0;
}

// Windows drops a file name's trailing dots and spaces, and opens a device
// for a reserved name: the name keeps its length, with "_" for each
// trailing dot or space and for the device word's last character (its port
// number's bytes).
static void keep_from_windows(std::string& file) {
  for (std::size_t end = file.size(); end > 0 && (file[end - 1] == '.' || file[end - 1] == ' '); end--)
    file[end - 1] = '_';
  std::size_t device = device_word_length(file);
  if (device == 0) return;
  std::size_t last = device - 1;
  while (last > 3 && (static_cast<unsigned char>(file[last]) & 0xc0) == 0x80) last--;  // a UTF-8 number
  file.replace(last, device - last, device - last, '_');
}

void default_output_name(const char* input, const char* db_name, PathRules rules, char* suggestion,
                         std::size_t size) {
  std::string suggested = input;
  std::size_t last = suggested.find_last_of(rules == windows_paths ? "\\/" : "/");
  suggested.erase(last == std::string::npos ? 0 : last + 1);
  const std::size_t folder = suggested.size();
  for (const char* p = db_name; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    bool unsafe = c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f;
    suggested += unsafe ? '_' : *p;
  }
  if (size == 0) return;
  suggested.resize(std::min(suggested.size(), size - 1));
  if (rules == windows_paths && suggested.size() > folder) {
    std::string file = suggested.substr(folder);
    keep_from_windows(file);
    suggested.replace(folder, std::string::npos, file);
  }
  std::memcpy(suggestion, suggested.data(), suggested.size());
  suggestion[suggested.size()] = '\0';
}

// Writes the box, which stands at block 0, to the output path in the name
// buffer, and closes the output.
static void write_box(std::FILE* in, const BoxHeader& header) {
  // Writing there would empty the box before it is read.
  if (same_file(input_name, name)) {
    warn(std::string("Cannot save over the box being read: ") + name);
    return;
  }
  std::FILE* out = std::fopen(name, "wb");
  if (!out) {
    warn_file("Cannot create", name, open_error(name, errno));
    return;
  }
  BoxCopy copy = extract_box(in, header, out);
  int write_error = errno;
  if (copy == box_damaged) show_message("WARNING", "Box damaged", message_warning);
  if (std::fclose(out) != 0 && copy != box_write_failed) {
    copy = box_write_failed;
    write_error = errno;
  }
  if (copy == box_write_failed) warn_file("Cannot write", name, write_error);
}

// Opens the named input for reading; null, with the failure shown, when it
// cannot be opened. A folder opens on POSIX systems, but reads as an error:
// it is refused here, as Windows refuses to open it.
static std::FILE* open_input() {
  std::FILE* in = std::fopen(input_name, "rb");
  int error = in ? 0 : open_error(input_name, errno);
  if (in && stream_is_folder(in)) {
    std::fclose(in);
    in = nullptr;
    error = EISDIR;
  }
  if (!in) warn_file("Cannot open", input_name, error);
  return in;
}

// One box, from opening the named input to closing it.
static Pass extract_named_box() {
  std::memcpy(input_name, name, sizeof name);
  std::FILE* in = open_input();
  if (!in) return pass_next;
  BoxHeader header;
  Pass pass = pass_next;
  errno = 0;
  if (!read_box_header(in, &header)) {
    // A box that fails to read is one that cannot be opened, not one that is no box.
    if (std::ferror(in) || header.seek_error != 0)
      warn_file("Cannot open", input_name, header.seek_error != 0 ? header.seek_error : errno != 0 ? errno : EIO);
    else
      show_message("Not a Box", (std::string(input_name) + " Is not a box").c_str(), message_plain);
  } else {
    default_output_name(input_name, header.db_name, ui_path_rules, name, sizeof name);
    NameAnswer saved = ask(ask_save_name, "Save");
    if (saved == name_cancelled) pass = pass_end;
    if (saved == name_chosen) write_box(in, header);
  }
  std::fclose(in);
  return pass;
}

// Takes the name at the cursor into the name buffer and moves the cursor past
// it and the spaces after it. A name too long for the buffer is shown and
// skipped: false.
static bool take_command_line_name(const char*& cursor) {
  std::size_t length = std::strcspn(cursor, " ");
  std::string taken(cursor, length);
  cursor += length;
  while (*cursor == ' ') cursor++;
  if (length > name_buffer_size - 1) {
    warn("Name longer than 255 bytes: " + taken);
    return false;
  }
  std::memcpy(name, taken.c_str(), length + 1);
  return true;
}

// One pass of the loop: the next name, then its box.
static Pass run_pass(const char*& cursor, bool command_line) {
  name[0] = '\0';
  if (command_line) {
    if (*cursor == '\0') return pass_end;
    if (!take_command_line_name(cursor)) return pass_next;
  } else {
    NameAnswer chosen = ask(ask_open_name, "Open");
    if (chosen == name_cancelled) return pass_end;
    if (chosen == name_failed) return pass_next;
  }
  return extract_named_box();
}

int boxdump_run(const char* args) {
  // An output whose reader has gone (a FIFO) is a write that fails, shown as
  // such; the next box still comes.
  ignore_broken_pipe();
  const char* cursor = args ? args : "";
  bool command_line = *cursor != '\0';
  while (*cursor == ' ') cursor++;  // the start-up code leaves none; a caller might
  while (run_pass(cursor, command_line) == pass_next) {
  }
  return 0;
}
