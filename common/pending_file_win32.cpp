// pending_file_win32.cpp - the pending temporary file and the console
// interrupts that would leave it behind, on Windows.
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "pending_file.h"

// A file that is open cannot be removed here, so its descriptor is kept
// too and closed first.
static char pending_path[4096];
static int pending_fd = -1;
static bool has_pending = false;

void pending_remove() {
  if (!has_pending) return;
  if (pending_fd >= 0) _close(pending_fd);
  _unlink(pending_path);
}

static void remove_at_exit() { pending_remove(); }

void pending_set(const char* path, int fd) {
  std::strncpy(pending_path, path, sizeof pending_path - 1);
  pending_fd = fd;
  has_pending = true;
}

void pending_closed() { pending_fd = -1; }

void pending_clear() {
  pending_fd = -1;
  has_pending = false;
}

// Held while a temporary file is made, moved or removed and while an output
// is written in place: an interrupt waits for it.
static CRITICAL_SECTION changing_files;

void hold_interrupts() { EnterCriticalSection(&changing_files); }
void release_interrupts() { LeaveCriticalSection(&changing_files); }

// Ctrl-C, Ctrl-Break or a closed console window: the temporary file goes,
// then the default handler ends the run. This runs on a thread of its own.
static BOOL WINAPI on_console_interrupt(DWORD) {
  hold_interrupts();
  pending_remove();
  return FALSE;  // the lock stays taken: nothing changes files any more
}

void pending_guard() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(remove_at_exit);
  SetConsoleCtrlHandler(on_console_interrupt, TRUE);
}

// The critical section exists before any caller can hold it.
[[maybe_unused]] static const bool initialized = (InitializeCriticalSection(&changing_files), true);
