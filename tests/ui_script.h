// ui_script.h - boxdump's platform calls played from a script, for the tests.
//
// Each dialog takes the next answer of the script (a name, a cancel or a
// failure with its code); once the answers are used up every dialog is
// cancelled, so a loop under test always ends. A name that does not fit the
// name buffer fails the dialog with FNERR_BUFFERTOOSMALL. Every call is recorded with
// what the loop handed to it.
//
//   script_start({choose("in.pdb"), cancel()});
//   WinMain(nullptr, nullptr, args, 0);
//   EXPECT_EQ("File to UnBox", script_calls()[0].title);
#pragma once

#include <string>
#include <vector>

#include "ui.h"

struct ScriptAnswer {
  BOOL result;       // what the dialog returns: 1 for a chosen name
  std::string name;  // the chosen name
  DWORD error;       // what ui_dialog_error reports afterwards
};

inline ScriptAnswer choose(const std::string& name) { return {1, name, 0}; }
inline ScriptAnswer cancel() { return {0, "", 0}; }
inline ScriptAnswer fail(DWORD error) { return {0, "", error}; }

enum UiCallKind { call_open, call_save, call_message };

struct UiCall {
  UiCallKind kind;
  // Dialogs: the structure as handed over, its texts copied out.
  OPENFILENAMEA dialog;
  std::string filter;  // every byte up to and including the closing double NUL
  std::string title;
  bool has_default_extension;
  std::string default_extension;
  std::string name_on_entry;  // the name buffer's text
  // Message boxes.
  std::string text, caption;
  UINT type;
};

// Starts a new script: clears the record and sets the answers.
void script_start(const std::vector<ScriptAnswer>& answers);

const std::vector<UiCall>& script_calls();
