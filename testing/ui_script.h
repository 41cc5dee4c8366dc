// ui_script.h - boxdump's questions and messages played from a script, for
// the tests.
//
// Each question takes the next answer of the script (a name, a cancel or a
// failure with its code); once the answers are used up every question is
// cancelled, so a loop under test always ends. A name that does not fit the
// name buffer fails the question with 12291, as the Windows dialogs do. Every
// call is recorded with what the loop handed to it.
//
//   script_start({choose("in.pdb"), cancel()});
//   boxdump_run(args);
//   EXPECT_EQ(call_open, script_calls()[0].kind);
#pragma once

#include <string>
#include <vector>

#include "ui.h"

struct ScriptAnswer {
  NameAnswer result;
  std::string name;  // the chosen name
  long error;        // the code of a failure
};

inline ScriptAnswer choose(const std::string& name) { return {name_chosen, name, 0}; }
inline ScriptAnswer cancel() { return {name_cancelled, "", 0}; }
inline ScriptAnswer fail(long error) { return {name_failed, "", error}; }

enum UiCallKind { call_open, call_save, call_message };

struct UiCall {
  UiCallKind kind;
  // Questions: the name buffer as handed over, and its text.
  const char* buffer;
  std::size_t size;
  std::string name_on_entry;
  // Messages.
  std::string caption, text;
  MessageKind message_kind;
};

// Starts a new script: clears the record and sets the answers.
void script_start(const std::vector<ScriptAnswer>& answers);

const std::vector<UiCall>& script_calls();
