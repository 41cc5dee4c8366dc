// ui_win32.h - the Windows side of boxdump's questions and messages, as far
// as its tests look into it: how the one dialog structure is filled, what a
// dialog's failure means and how a message kind is shown.
//
//   char name[256] = "";
//   GetOpenFileNameA(open_dialog_fields(name, sizeof name));
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commdlg.h>

#include <cstddef>

#include "ui.h"

// The structure shared by both dialogs, filled for the Open or the Save
// dialog around the name buffer of size bytes. Fields that neither dialog
// sets stay zero; the fields that one dialog sets, the other sets again.
OPENFILENAMEA* open_dialog_fields(char* name, std::size_t size);
OPENFILENAMEA* save_dialog_fields(char* name, std::size_t size);

// After a dialog that chose no file: the extended error code in the loop's
// terms. 0 is a cancel; any other code is a failure, *error holding it as a
// signed number.
NameAnswer dialog_failure(DWORD code, long* error);

// The message box type of a kind: the OK button and its sign.
UINT message_box_type(MessageKind kind);
