// boxdump.cpp - the box extractor's loop: take a name, check the box, ask where
// to save it, copy its blocks, and go on until the names or the user are done.
#include "boxdump.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "box_file.h"
#include "platform.h"
#include "start.h"

static char name[name_buffer_size];        // the current input name, then the output path
static char input_name[name_buffer_size];  // the input name, kept while the Save dialog runs
static OPENFILENAMEA dialog;               // shared by both dialogs

// Filters: pairs of the text shown and its pattern, each NUL-terminated; the
// literal's own NUL is the one more that ends the list.
static const char open_filter[] = "Tarnix (palmdb) Files (*.pdb)\0*.pdb\0All Files (*.*)\0*.*\0";
static const char save_filter[] = "All Files (*.*)\0*.*\0";

enum Pass { pass_next, pass_end };
enum DialogResult { dialog_chosen, dialog_failed, dialog_cancelled };

static void set_up_dialog() {
  std::memset(&dialog, 0, sizeof dialog);
  // Deliberately 76, the size of the older form of the structure that every
  // version of the dialogs accepts, not sizeof dialog: keep it so.
  dialog.lStructSize = 76;
  dialog.lpstrFile = name;
  dialog.nMaxFile = name_buffer_size;
}

static void set_open_fields() {
  dialog.lpstrFilter = open_filter;
  dialog.nFilterIndex = 1;
  dialog.lpstrTitle = "File to UnBox";
  dialog.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  dialog.lpstrDefExt = "*";
}

static void set_save_fields() {
  dialog.lpstrFilter = save_filter;
  dialog.nFilterIndex = 1;
  dialog.lpstrTitle = "Save Box As...";
  dialog.Flags = OFN_PATHMUSTEXIST;
  dialog.lpstrDefExt = nullptr;
}

static void warn(const std::string& text) { ui_message_box(text.c_str(), "WARNING", MB_ICONERROR); }

// "Cannot open x.pdb: No such file or directory", from the errno of the failure.
static void warn_file(const char* what, const char* file, int error) {
  warn(std::string(what) + " " + file + ": " + std::strerror(error));
}

// Shows a dialog; a failure other than a cancel is shown with its code.
static DialogResult run_dialog(BOOL (*show)(OPENFILENAMEA*), const char* what) {
  if (show(&dialog) == 1) return dialog_chosen;
  DWORD error = ui_dialog_error();
  if (error == 0) return dialog_cancelled;
  char text[64];
  std::snprintf(text, sizeof text, "File %s returned error %ld", what, long(int32_t(error)));
  warn(text);
  return dialog_failed;
}

void default_output_name(const char* input, const char* db_name, char separator, char* suggestion,
                         std::size_t size) {
  std::string suggested = input;
  std::size_t last = suggested.rfind(separator);
  suggested.erase(last == std::string::npos ? 0 : last + 1);
  for (const char* p = db_name; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    bool unsafe = c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f;
    suggested += unsafe ? '_' : *p;
  }
  if (size == 0) return;
  std::size_t length = suggested.size() < size - 1 ? suggested.size() : size - 1;
  std::memcpy(suggestion, suggested.data(), length);
  suggestion[length] = '\0';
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
    warn_file("Cannot create", name, errno);
    return;
  }
  BoxCopy copy = extract_box(in, header, out);
  int write_error = errno;
  if (copy == box_damaged) ui_message_box("Box damaged", "WARNING", MB_ICONWARNING);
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
  int error = errno;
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
    if (std::ferror(in))
      warn_file("Cannot open", input_name, errno != 0 ? errno : EIO);
    else
      ui_message_box((std::string(input_name) + " Is not a box").c_str(), "Not a Box", MB_OK);
  } else {
    default_output_name(input_name, header.db_name, ui_dir_separator, name, sizeof name);
    set_save_fields();
    DialogResult saved = run_dialog(ui_save_dialog, "Save");
    if (saved == dialog_cancelled) pass = pass_end;
    if (saved == dialog_chosen) write_box(in, header);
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
    set_open_fields();
    DialogResult chosen = run_dialog(ui_open_dialog, "Open");
    if (chosen == dialog_cancelled) return pass_end;
    if (chosen == dialog_failed) return pass_next;
  }
  return extract_named_box();
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR args, int) {
  start_program();  // the entry on Windows; on POSIX systems main comes here at once
  // An output whose reader has gone (a FIFO) is a write that fails, shown as
  // such; the next box still comes.
  ignore_broken_pipe();
  set_up_dialog();
  const char* cursor = args ? args : "";
  bool command_line = *cursor != '\0';
  while (*cursor == ' ') cursor++;  // the start-up code leaves none; a caller might
  while (run_pass(cursor, command_line) == pass_next) {
  }
  return 0;
}
