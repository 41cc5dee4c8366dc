// ui_win32.cpp - the platform calls of boxdump on Windows: comdlg32 and user32.
#include "ui.h"

BOOL ui_open_dialog(OPENFILENAMEA* dialog) { return GetOpenFileNameA(dialog); }

BOOL ui_save_dialog(OPENFILENAMEA* dialog) { return GetSaveFileNameA(dialog); }

DWORD ui_dialog_error() { return CommDlgExtendedError(); }

int ui_message_box(const char* text, const char* caption, UINT type) {
  return MessageBoxA(nullptr, text, caption, type);
}
