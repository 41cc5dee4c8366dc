// ui_term.cpp - boxdump's dialogs and message boxes on a terminal, for POSIX
// systems: prompts on standard error, answers read from standard input.
//
// A dialog writes its title (and the Save dialog its suggested name in
// brackets) as one line, then reads one answer line, keeping no more of it
// than the name buffer holds: a longer line fails the dialog with
// FNERR_BUFFERTOOSMALL, and its rest is passed over, unkept, when the next
// answer is read (so that endless input, /dev/zero, costs no memory and the
// run still ends when no question is left). End of input cancels;
// an empty line takes the suggested name, or asks again when there is none;
// a name whose file or folder must exist and does not is refused with a
// notice, and the question comes again. A message box writes
// "caption: text" and does not wait. Standard output is never used.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "boxdump.h"

static DWORD last_error;     // what ui_dialog_error reports for the last dialog
static bool line_left_over;  // the rest of a line too long to keep is still unread

enum Answer { answer_line, answer_too_long, answer_end };

static void skip_rest_of_line() {
  int c;
  do c = std::fgetc(stdin);
  while (c != EOF && c != '\n');
}

// Reads one line without its LF or CR LF, of at most `most` bytes;
// answer_end at the end of the input when nothing came. A longer line is
// answer_too_long the moment it passes `most` (and its CR): its rest waits.
static Answer read_answer(std::string* line, std::size_t most) {
  if (line_left_over) skip_rest_of_line();
  line_left_over = false;
  line->clear();
  int c;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
    if (line->size() == most + 1) {  // room for a CR before the LF is full too
      line_left_over = true;
      return answer_too_long;
    }
    line->push_back(char(c));
  }
  if (c == EOF && line->empty()) return answer_end;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return line->size() > most ? answer_too_long : answer_line;
}

static bool is_folder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

static bool is_file(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// The folder a name lies in: up to its last slash, or the current folder.
static std::string folder_of(const std::string& path) {
  std::size_t last = path.rfind('/');
  if (last == std::string::npos) return ".";
  return last == 0 ? "/" : path.substr(0, last);
}

static BOOL ask_for_name(OPENFILENAMEA* dialog, bool save) {
  const std::string suggested = save ? dialog->lpstrFile : "";
  for (;;) {
    if (suggested.empty())
      std::fprintf(stderr, "%s\n", dialog->lpstrTitle);
    else
      std::fprintf(stderr, "%s [%s]\n", dialog->lpstrTitle, suggested.c_str());
    std::string answer;
    const std::size_t most = dialog->nMaxFile == 0 ? 0 : dialog->nMaxFile - 1;
    Answer read = read_answer(&answer, most);
    if (read == answer_end) {
      last_error = 0;  // a cancel
      return 0;
    }
    if (read == answer_line && answer.empty()) {
      if (suggested.empty()) continue;
      answer = suggested;
    }
    if (read == answer_too_long || answer.size() > most) {
      last_error = FNERR_BUFFERTOOSMALL;
      return 0;
    }
    if ((dialog->Flags & OFN_PATHMUSTEXIST) && !is_folder(folder_of(answer))) {
      std::fprintf(stderr, "No such folder: %s\n", folder_of(answer).c_str());
      continue;
    }
    if ((dialog->Flags & OFN_FILEMUSTEXIST) && !is_file(answer)) {
      std::fprintf(stderr, "No such file: %s\n", answer.c_str());
      continue;
    }
    std::memcpy(dialog->lpstrFile, answer.c_str(), answer.size() + 1);
    last_error = 0;
    return 1;
  }
}

BOOL ui_open_dialog(OPENFILENAMEA* dialog) { return ask_for_name(dialog, false); }

BOOL ui_save_dialog(OPENFILENAMEA* dialog) { return ask_for_name(dialog, true); }

DWORD ui_dialog_error() { return last_error; }

int ui_message_box(const char* text, const char* caption, UINT) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
  return 1;  // IDOK
}

// The argument text is the arguments joined by single spaces; like the
// Windows start-up code, it starts at the first character that is not a
// space or tab.
int main(int argc, char** argv) {
  std::string args;
  for (int i = 1; i < argc; i++) {
    if (i > 1) args += ' ';
    args += argv[i];
  }
  std::size_t start = args.find_first_not_of(" \t");
  args.erase(0, start == std::string::npos ? args.size() : start);
  return WinMain(nullptr, nullptr, args.data(), 0);
}
