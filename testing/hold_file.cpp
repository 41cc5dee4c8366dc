// hold_file.cpp - a Windows program that holds a file open as an editor or a
// viewer would: shared for reading and writing, never for deleting or
// replacing, and with `lock` locked whole as well (LockFileEx, which every
// other program must respect). Makes the file `ready` once it holds it, and
// lets it go once `done` exists (after a minute at most).
//
//   hold_file.exe out.xy ready done [lock]
#include <windows.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "lock") == 0)) return 2;
  HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  OVERLAPPED whole = {};
  if (argc == 5 && !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) return 1;
  HANDLE ready = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(ready);
  for (int i = 0; i < 6000 && GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES; i++) Sleep(10);
  CloseHandle(file);
  return 0;
}
