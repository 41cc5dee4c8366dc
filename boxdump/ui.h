// ui.h - the few platform calls of boxdump: the Open and Save dialogs, the
// dialog error code and message boxes.
//
// Each call has the shape of the Windows call named beside it, and takes the
// same OPENFILENAMEA structure. On Windows the structure and constants come
// from the system headers and ui_win32.cpp calls comdlg32 and user32. On other
// systems this header defines them itself, and ui_term.cpp plays the dialogs
// on the terminal; the tests link tests/ui_script.cpp, which plays a list of
// answers. Exactly one of the three is linked into a program.
//
//   OPENFILENAMEA dialog = {};
//   dialog.lStructSize = 76; dialog.lpstrFile = name; dialog.nMaxFile = 256;
//   if (ui_open_dialog(&dialog) != 1 && ui_dialog_error() == 0) ...   // cancelled
//   ui_message_box("Box damaged", "WARNING", MB_ICONWARNING);
#pragma once

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <cderr.h>
#include <commdlg.h>

// Directories in a path end at a backslash.
constexpr char ui_dir_separator = '\\';

#else

#include <cstdint>

typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef int BOOL;
typedef unsigned UINT;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* HWND;
typedef void* HINSTANCE;
typedef intptr_t LPARAM;
#define WINAPI

// The dialogs' settings and result. The loop sets the fields named in its
// comments; the others stay zero.
struct OPENFILENAMEA {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCSTR lpstrFilter;        // pairs of NUL-terminated texts (shown, pattern), one more NUL
  LPSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;        // 1: the first filter
  LPSTR lpstrFile;           // the name buffer: in, the suggested name; out, the chosen path
  DWORD nMaxFile;            // its size, the NUL included
  LPSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCSTR lpstrInitialDir;
  LPCSTR lpstrTitle;
  DWORD Flags;               // OFN_ values
  WORD nFileOffset;
  WORD nFileExtension;
  LPCSTR lpstrDefExt;
  LPARAM lCustData;
  void* lpfnHook;
  LPCSTR lpTemplateName;
};

constexpr DWORD OFN_PATHMUSTEXIST = 0x800;   // the chosen name's folder must exist
constexpr DWORD OFN_FILEMUSTEXIST = 0x1000;  // the chosen file must exist
constexpr UINT MB_OK = 0;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;  // the name does not fit lpstrFile

// Directories in a path end at a slash.
constexpr char ui_dir_separator = '/';

#endif

// As GetOpenFileNameA: 1 when a file was chosen, its path now in lpstrFile.
BOOL ui_open_dialog(OPENFILENAMEA* dialog);

// As GetSaveFileNameA: 1 when an output path was chosen, now in lpstrFile.
BOOL ui_save_dialog(OPENFILENAMEA* dialog);

// As CommDlgExtendedError, after a dialog chose nothing: 0 when it was
// cancelled, otherwise the error code.
DWORD ui_dialog_error();

// As MessageBoxA without owner window, with the single OK button.
int ui_message_box(const char* text, const char* caption, UINT type);
