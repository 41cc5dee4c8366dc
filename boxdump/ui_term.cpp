// ui_term.cpp - boxdump on POSIX systems: its entry point, and its dialogs
// and message boxes on a terminal, prompts on standard error and answers
// read from standard input.
//
// A dialog writes its title (and the Save dialog its suggested name in
// brackets) as one line, then reads one answer line, keeping no more of it
// than the name buffer holds: a longer line fails the dialog with error
// 12291, as the Windows dialogs fail a name that does not fit, and its rest
// is passed over, unkept, when the next answer is read (so that endless
// input, /dev/zero, costs no memory and the run still ends when no question
// is left). End of input cancels; an empty line takes the suggested name, or
// asks again when there is none; a name whose file or folder must exist and
// does not is refused with a notice, and the question comes again. A message
// box writes "caption: text" and does not wait. Standard output is never
// used.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "boxdump.h"
#include "start.h"
#include "ui.h"

// The Windows dialogs' code for a name too long for the buffer (0x3003).
constexpr long name_too_long = 12291;

static bool line_left_over;  // the rest of a line too long to keep is still unread

enum Answer { answer_line, answer_too_long, answer_end };

static void skip_rest_of_line() {
  int c;
  do c = std::fgetc(stdin);
  while (c != EOF && c != '\n');
}

// Reads one line without its LF or CR LF, of at most `most` bytes;
// answer_end at the end of the input when nothing came, and at a read
// error whatever came. A longer line is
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
  // A read error is no end of the line: what came before it is no answer.
  if (c == EOF && (line->empty() || std::ferror(stdin))) return answer_end;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return line->size() > most ? answer_too_long : answer_line;
}

// False for a folder that is missing or not a folder, or that the user may
// not look into. Any other failure to look (a failing disk) is no answer:
// the open of the output then reports it, with the system's reason.
static bool is_folder(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return errno != ENOENT && errno != ENOTDIR && errno != EACCES;
  return S_ISDIR(info.st_mode);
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

// Asks until an answer is taken. suggested is the name an empty line takes,
// none when empty; the answer's folder must exist, and with file_must_exist
// the file too.
static NameAnswer ask_for_name(const char* title, const std::string& suggested, bool file_must_exist,
                               char* name, std::size_t size, long* error) {
  for (;;) {
    if (suggested.empty())
      std::fprintf(stderr, "%s\n", title);
    else
      std::fprintf(stderr, "%s [%s]\n", title, suggested.c_str());
    std::string answer;
    const std::size_t most = size == 0 ? 0 : size - 1;
    Answer read = read_answer(&answer, most);
    if (read == answer_end) return name_cancelled;
    if (read == answer_line && answer.empty()) {
      if (suggested.empty()) continue;
      answer = suggested;
    }
    if (read == answer_too_long || answer.size() > most) {
      *error = name_too_long;
      return name_failed;
    }
    if (!is_folder(folder_of(answer))) {
      std::fprintf(stderr, "No such folder: %s\n", folder_of(answer).c_str());
      continue;
    }
    if (file_must_exist && !is_file(answer)) {
      std::fprintf(stderr, "No such file: %s\n", answer.c_str());
      continue;
    }
    std::memcpy(name, answer.c_str(), answer.size() + 1);
    return name_chosen;
  }
}

NameAnswer ask_open_name(char* name, std::size_t size, long* error) {
  return ask_for_name("File to UnBox", "", true, name, size, error);
}

NameAnswer ask_save_name(char* name, std::size_t size, long* error) {
  return ask_for_name("Save Box As...", name, false, name, size, error);
}

void show_message(const char* caption, const char* text, MessageKind) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
}

// The argument text is the arguments joined by single spaces; like the
// Windows start-up code, it starts at the first character that is not a
// space or tab.
int main(int argc, char** argv) {
  start_program();
  std::string args;
  for (int i = 1; i < argc; i++) {
    if (i > 1) args += ' ';
    args += argv[i];
  }
  std::size_t start = args.find_first_not_of(" \t");
  args.erase(0, start == std::string::npos ? args.size() : start);
  return boxdump_run(args.c_str());
}
