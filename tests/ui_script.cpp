// ui_script.cpp - boxdump's platform calls answered from a script and recorded.
#include "ui_script.h"

#include <cstring>

// Answers the two file dialogs from a queue and records each call, message boxes included.
// script_start has to come first in a test, as the queue, position, record and last error are
// shared statics. Each dialog call takes the next answer and sets the error that ui_dialog_error
// returns.
static std::vector<ScriptAnswer> answers;
static std::size_t next_answer;
static std::vector<UiCall> calls;
static DWORD last_error;

void script_start(const std::vector<ScriptAnswer>& script) {
  answers = script;
  next_answer = 0;
  calls.clear();
  last_error = 0;
}

const std::vector<UiCall>& script_calls() { return calls; }

static std::string filter_bytes(const char* filter) {
  if (!filter) return "";
  // Two NULs end the list: for A, NUL, *, NUL, NUL the loop stops at 3 and five bytes are kept.
  std::size_t size = 0;
  while (filter[size] != '\0' || filter[size + 1] != '\0') size++;
  return std::string(filter, size + 2);
}

static BOOL play_dialog(UiCallKind kind, OPENFILENAMEA* dialog) {
  UiCall call = {};
  call.kind = kind;
  call.dialog = *dialog;
  call.filter = filter_bytes(dialog->lpstrFilter);
  call.title = dialog->lpstrTitle ? dialog->lpstrTitle : "";
  call.has_default_extension = dialog->lpstrDefExt != nullptr;
  call.default_extension = dialog->lpstrDefExt ? dialog->lpstrDefExt : "";
  call.name_on_entry = dialog->lpstrFile ? dialog->lpstrFile : "";
  // Recorded before the answer overwrites lpstrFile.
  calls.push_back(call);

  // Once the script runs out, further dialogs count as cancelled.
  ScriptAnswer answer = next_answer < answers.size() ? answers[next_answer++] : cancel();
  last_error = answer.error;
  if (answer.result != 1) return answer.result;
  if (answer.name.size() >= dialog->nMaxFile) {  // as the real dialogs refuse it
    last_error = FNERR_BUFFERTOOSMALL;
    return 0;
  }
  std::memcpy(dialog->lpstrFile, answer.name.c_str(), answer.name.size() + 1);
  return 1;
}

BOOL ui_open_dialog(OPENFILENAMEA* dialog) { return play_dialog(call_open, dialog); }

BOOL ui_save_dialog(OPENFILENAMEA* dialog) { return play_dialog(call_save, dialog); }

DWORD ui_dialog_error() { return last_error; }

int ui_message_box(const char* text, const char* caption, UINT type) {
  UiCall call = {};
  call.kind = call_message;
  call.text = text;
  call.caption = caption;
  call.type = type;
  calls.push_back(call);
  return 1;  // IDOK
}
