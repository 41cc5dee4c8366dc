// ui_script.cpp - boxdump's questions and messages answered from a script and
// recorded.
#include "ui_script.h"

#include <cstring>

// Stands in for the user: script_start loads the answers and empties the record, then each
// question logs its call and plays the next answer into the caller's buffer, while messages are
// only logged. The state is shared by the whole process, so a test starts its own script first.
static std::vector<ScriptAnswer> answers;
static std::size_t next_answer;
static std::vector<UiCall> calls;

void script_start(const std::vector<ScriptAnswer>& script) {
  answers = script;
  next_answer = 0;
  calls.clear();
}

const std::vector<UiCall>& script_calls() { return calls; }

static NameAnswer play_question(UiCallKind kind, char* name, std::size_t size, long* error) {
  UiCall call = {};
  call.kind = kind;
  call.buffer = name;
  call.size = size;
  // Copied now, because a chosen name overwrites the buffer below.
  call.name_on_entry = name;
  calls.push_back(call);

  ScriptAnswer answer = next_answer < answers.size() ? answers[next_answer++] : cancel();
  if (answer.result == name_failed) *error = answer.error;
  if (answer.result != name_chosen) return answer.result;
  // The size includes the closing NUL: a buffer of 256 takes 255 characters and refuses 256.
  if (answer.name.size() >= size) {  // as the real dialogs refuse it
    *error = 12291;
    return name_failed;
  }
  std::memcpy(name, answer.name.c_str(), answer.name.size() + 1);
  return name_chosen;
}

NameAnswer ask_open_name(char* name, std::size_t size, long* error) {
  return play_question(call_open, name, size, error);
}

NameAnswer ask_save_name(char* name, std::size_t size, long* error) {
  return play_question(call_save, name, size, error);
}

void show_message(const char* caption, const char* text, MessageKind kind) {
  UiCall call = {};
  call.kind = call_message;
  call.caption = caption;
  call.text = text;
  call.message_kind = kind;
  calls.push_back(call);
}
