// ui_win32.cpp - boxdump on Windows: its entry point, the Open and Save
// dialogs of comdlg32 around one shared structure, and the message boxes of
// user32, none of them with an owner window.
#include "ui_win32.h"

#include <cstdint>

#include "boxdump.h"
#include "start.h"

static OPENFILENAMEA dialog;  // shared by both dialogs; all zero at start

// Filters: pairs of the text shown and its pattern, each NUL-terminated; the
// literal's own NUL is the one more that ends the list.
static const char open_filter[] = "Tarnix (palmdb) Files (*.pdb)\0*.pdb\0All Files (*.*)\0*.*\0";
static const char save_filter[] = "All Files (*.*)\0*.*\0";

static void set_name_buffer(char* name, std::size_t size) {
  // Deliberately 76, the size of the older form of the structure that every
  // version of the dialogs accepts, not sizeof dialog: keep it so.
  dialog.lStructSize = 76;
  dialog.lpstrFile = name;
  dialog.nMaxFile = DWORD(size);
}

OPENFILENAMEA* open_dialog_fields(char* name, std::size_t size) {
  set_name_buffer(name, size);
  dialog.lpstrFilter = open_filter;
  dialog.nFilterIndex = 1;
  dialog.lpstrTitle = "File to UnBox";
  dialog.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  dialog.lpstrDefExt = "*";
  return &dialog;
}

OPENFILENAMEA* save_dialog_fields(char* name, std::size_t size) {
  set_name_buffer(name, size);
  dialog.lpstrFilter = save_filter;
  dialog.nFilterIndex = 1;
  dialog.lpstrTitle = "Save Box As...";
  dialog.Flags = OFN_PATHMUSTEXIST;  // no OFN_OVERWRITEPROMPT: an existing file is overwritten
  dialog.lpstrDefExt = nullptr;
  return &dialog;
}

NameAnswer dialog_failure(DWORD code, long* error) {
  if (code == 0) return name_cancelled;
  *error = long(int32_t(code));
  return name_failed;
}

UINT message_box_type(MessageKind kind) {
  switch (kind) {
    case message_plain: return MB_OK;
    case message_warning: return MB_ICONWARNING;
    case message_error: return MB_ICONERROR;
  }
  return MB_OK;
}

// Any result but 1 means that no file was chosen; the extended error tells
// a cancel from a failure.
static NameAnswer run_dialog(BOOL(WINAPI* show)(LPOPENFILENAMEA), OPENFILENAMEA* fields, long* error) {
  if (show(fields) == 1) return name_chosen;
  return dialog_failure(CommDlgExtendedError(), error);
}

NameAnswer ask_open_name(char* name, std::size_t size, long* error) {
  return run_dialog(GetOpenFileNameA, open_dialog_fields(name, size), error);
}

NameAnswer ask_save_name(char* name, std::size_t size, long* error) {
  return run_dialog(GetSaveFileNameA, save_dialog_fields(name, size), error);
}

void show_message(const char* caption, const char* text, MessageKind kind) {
  MessageBoxA(nullptr, text, caption, message_box_type(kind));
}

// The start-up code calls this, there being no main, with the command-line
// text after the program name; the handles and the show value play no part.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR args, int) {
  start_program();
  return boxdump_run(args);
}
