// SPDX-License-Identifier: MIT
// The editor's main loop and its key commands.
#pragma once

#include <string>

#include "editor/editor.h"

namespace fs2edit {

// A map for a run to start with instead of the fresh one named "noname".
struct StartMap {
  std::string name;
  MapGrid grid;
};

// Starts a fresh map (resetEditor) and draws the whole screen for it
// (drawScreen), as at start-up.
void startFreshMap(Editor& editor);

// Handles one key of the main loop (already upper-cased) and draws what it
// changed; for tests and benchmarks. The loop itself draws the screen of keys
// that arrive together once, before it next waits.
void handleKey(Editor& editor, const KeyText& key);

// Sets up a fresh map and the screen, runs the key loop until the user leaves,
// clears the screen and returns the exit status: 0 after the exit question,
// or the status of a ConsoleClosed that ended the run.
int runEditor(Editor& editor);

// The same, starting with `start`'s grid and name; the state is otherwise that
// of a fresh map.
int runEditor(Editor& editor, const StartMap& start);

}  // namespace fs2edit
